/*
 * Checks the import of a Nintendo 64 cartridge image on synthetic cartridges, so no real image is
 * needed. An image passes through three stages: its byte order is normalized in place, its release
 * is identified by SHA-1, and its segment and assets are extracted along a manifest that has to
 * account for every byte. ScopedCartridgeTables supplies the release row that ProbeRomImage
 * matches and FindRomReleaseInfo returns. Extraction works on normalized bytes, so normalization
 * has to come first. The later tests take the chunked asset decoder and the shared import helpers
 * on their own.
 */
#include <gtest/gtest.h>

#include "convert/rom_image.h"

#include <fmt/format.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "cartridge_test_tables.h"
#include "convert/import_files.h"
#include "support/cartridge_fixture.h"
#include "support/temp_dir.h"
#include "sdl/file_system.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::PutBigEndian32;

// Built from iterators, so zero bytes are kept; it serves both to write images and to compare file
// contents.
std::string ImageText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A small cartridge with every kind of line: zlib assets of one and of many
// chunks, raw assets, padding between assets and at the end.
test::SyntheticCartridge SmallCartridge() {
  // Each pattern has its own seed, so an asset extracted from the wrong place cannot pass for
  // another.
  std::vector<uint8_t> segment = test::PatternBytes(0x2000, 1);
  std::vector<test::SyntheticAsset> assets;
  assets.push_back({"segments/ghostRecording", test::PatternBytes(900, 2), true, 4096, 6, 4});
  // 20000 bytes in pieces of 3000 make seven chunks, the last of 2000; the 900 bytes above fit
  // into one chunk of 4096.
  assets.push_back({"cars/type-ce/model", test::PatternBytes(20000, 3), true, 3000, 9, 0});
  assets.push_back({"cars/type-ce/dashboard", test::PatternBytes(1234, 4), false, 0, 0, 2});
  assets.push_back({"sounds/beep", std::vector<uint8_t>(4000, 0x11), true, 1000, 1, 0});
  assets.push_back({"data/g_texLogo", test::PatternBytes(64, 5), false, 0, 0, 0});
  // The contents add up to 26198 bytes before compression, well below the 48 KiB reserved behind
  // the segment, so the image ends in a long run of padding.
  return test::BuildSyntheticCartridge(segment, assets, 0x1000 + 0x2000 + 48 * 1024);
}

TEST(RomImageTest, NormalizesEachByteOrder) {
  const test::SyntheticCartridge cartridge = SmallCartridge();
  for (test::N64ByteOrder order : test::kAllByteOrders) {
    std::vector<uint8_t> image = test::ToByteOrder(cartridge.image, order);
    EXPECT_TRUE(NormalizeN64ByteOrder(image)) << test::ByteOrderExtension(order);
    EXPECT_EQ(image, cartridge.image) << test::ByteOrderExtension(order);
  }
}

// A refusal must also leave the buffer as it was, which is why each case is copied and compared
// afterwards.
TEST(RomImageTest, RefusesWhatIsNoImage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> longOdd = SmallCartridge().image;
  // Two more bytes keep the length even, so whole byte pairs alone are not enough; the length has
  // to divide by 4.
  longOdd.resize(longOdd.size() + 2);
  // The last case is the word 80 37 12 40 with its halves exchanged, which is none of the accepted
  // byte orders.
  const Case cases[] = {
      {"empty", {}},
      {"three bytes", {0x80, 0x37, 0x12}},
      {"a length that is no multiple of 4", longOdd},
      {"another first word", {0x12, 0x40, 0x80, 0x37, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    EXPECT_FALSE(NormalizeN64ByteOrder(bytes)) << c.what;
    EXPECT_EQ(bytes, c.bytes) << c.what;
  }
}

TEST(RomImageTest, ProbeIdentifiesEveryByteOrderWithTheInjectedTable) {
  const test::SyntheticCartridge cartridge = SmallCartridge();
  const ScopedCartridgeTables tables(test::TablesFor(RomRelease::Eur, cartridge));
  test::TempDir dir("probe");
  for (test::N64ByteOrder order : test::kAllByteOrders) {
    const fs::path path = dir / fmt::format("image{}", test::ByteOrderExtension(order));
    // The file on disk is in the foreign order while the table was made from the normalized
    // cartridge, so the probe has to normalize before it hashes.
    test::WriteFile(path, ImageText(test::ToByteOrder(cartridge.image, order)));
    const auto release = ProbeRomImage(path);
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(*release, RomRelease::Eur);
  }
}

TEST(RomImageTest, ProbeFailures) {
  const test::SyntheticCartridge cartridge = SmallCartridge();
  const ScopedCartridgeTables tables(test::TablesFor(RomRelease::Usa, cartridge));
  test::TempDir dir("probe-fail");
  std::vector<uint8_t> changed = cartridge.image;
  // Offset 0x1800 lies in the segment (0x1000 to 0x2FFF). The first word stays intact, so the
  // image is accepted as one and only its digest differs.
  changed[0x1800] ^= 1;
  test::WriteFile(dir / "changed.z64", ImageText(changed));
  test::WriteFile(dir / "empty.z64", "");
  // The explicit length keeps this at exactly four bytes: the smallest input that normalizes, so
  // it gets past the format check and fails on the digest.
  test::WriteFile(dir / "word.z64", std::string("\x80\x37\x12\x40", 4));
  const std::string word = "\x80\x37\x12\x40";
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"missing.z64", (dir / "missing.z64").string() + " cannot be read."},
      {"empty.z64", (dir / "empty.z64").string() + " is not a Nintendo 64 image."},
      {"word.z64", "The image is not an unmodified release of Hexfield Vavaz (SHA-1 " + Sha1Hex(word) + ")."},
      {"changed.z64", "The image is not an unmodified release of Hexfield Vavaz (SHA-1 " + Sha1Hex(changed) + ")."},
  };
  for (const auto& c : cases) {
    const auto release = ProbeRomImage(dir / c.name);
    ASSERT_FALSE(release.has_value()) << c.name;
    EXPECT_EQ(release.error(), c.message);
  }
}

TEST(RomImageTest, BuiltInTableIdentifiesNothingUntilItsDigestsAreKnown) {
  const test::SyntheticCartridge cartridge = SmallCartridge();
  // No table is injected here, so the lookup runs on the built-in rows, and the synthetic image
  // matches none of them.
  EXPECT_FALSE(IdentifyRomRelease(cartridge.image).has_value());
  const CartridgeTables& builtIn = BuiltInCartridgeTables();
  const char* regions[] = {"usa", "jpn", "eur", "asia"};
  const char* languages[] = {"en-us", "ja", "en-gb", "en-us"};
  const uint64_t lengths[] = {0xAC400, 0xACB30, 0xAE0F0, 0xABEC0};
  // The three arrays run in step with kRomReleases, so a reordered release or table row fails
  // here. Two releases share en-us, so the language does not tell them apart.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(builtIn.releases[i].release, kRomReleases[i]);
    EXPECT_EQ(builtIn.releases[i].region, regions[i]);
    EXPECT_EQ(builtIn.releases[i].language, languages[i]);
    EXPECT_EQ(builtIn.releases[i].segmentLength, lengths[i]);
  }
}

TEST(RomImageTest, ManifestNamesOfEachRelease) {
  const size_t counts[] = {188, 180, 184, 188};
  for (size_t i = 0; i < 4; ++i) {
    const auto names = ManifestAssetNames(kRomReleases[i]);
    EXPECT_EQ(names.size(), counts[i]);
    // A set drops repeated names, so equal sizes mean that no name occurs twice; two assets of one
    // name would be extracted to the same file.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size()) << "duplicates";
    EXPECT_EQ(names.front(), "segments/ghostRecording");
  }
  // The lists differ by more than their length: the Japanese one has g_SplashTitleLogoTexture and
  // no g_texLogo, and the European one lacks the producer logo.
  const auto jpn = ManifestAssetNames(RomRelease::Jpn);
  EXPECT_NE(std::ranges::find(jpn, "segments/cachedGlyphs"), jpn.end());
  EXPECT_NE(std::ranges::find(jpn, "data/g_SplashTitleLogoTexture"), jpn.end());
  EXPECT_EQ(std::ranges::find(jpn, "data/g_texLogo"), jpn.end());
  const auto eur = ManifestAssetNames(RomRelease::Eur);
  EXPECT_EQ(std::ranges::find(eur, "constants/splash_producer_logo"), eur.end());
  EXPECT_EQ(ManifestAssetNames(RomRelease::Usa).back(), "tracks/load-and-gamewin/textures");
}

// The image goes the whole way: each byte order identified with the
// injected table, extracted by its manifest, every file byte for byte.
TEST(RomImageTest, ExtractsEveryAssetOfEachByteOrder) {
  std::vector<uint8_t> segment = test::PatternBytes(0x3000, 11);
  std::vector<test::SyntheticAsset> assets;
  // Chunks of 777 bytes split the 5000 into seven, the last of 338. Neither that chunk size nor
  // the padding of 6 is a round number, so a reader that assumes alignment to 4 is caught.
  assets.push_back({"segments/ghostRecording", test::PatternBytes(5000, 12), true, 777, 6, 6});
  assets.push_back({"cars/type-ce/dashboard", test::PatternBytes(301, 13), false, 0, 0, 3});
  assets.push_back({"music/track-0", test::PatternBytes(70000, 14), true, 16384, 9, 0});
  assets.push_back({"tracks/desert/textures", test::PatternBytes(77, 15), false, 0, 0, 0});
  const test::SyntheticCartridge cartridge = test::BuildSyntheticCartridge(segment, assets);
  const ScopedCartridgeTables tables(test::TablesFor(RomRelease::Jpn, cartridge));
  for (test::N64ByteOrder order : test::kAllByteOrders) {
    // A new folder for each byte order, so files from the previous round cannot satisfy the
    // checks.
    test::TempDir dir("extract");
    const fs::path imagePath = dir / fmt::format("image{}", test::ByteOrderExtension(order));
    test::WriteFile(imagePath, ImageText(test::ToByteOrder(cartridge.image, order)));
    const auto release = ProbeRomImage(imagePath);
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_EQ(*release, RomRelease::Jpn);
    std::vector<uint8_t> image = *LoadFileBytes(imagePath);
    ASSERT_TRUE(NormalizeN64ByteOrder(image));
    const RomReleaseInfo* row = FindRomReleaseInfo(*release);
    const fs::path region = dir / "n64" / row->region;
    int reports = 0;
    // The callback's return value decides whether extraction goes on; false would cancel it, as a
    // later test shows.
    const auto error = ExtractRomImage(image, row->manifest, row->segmentLength, region,
                                       [&](std::string_view label, double fraction) {
                                         EXPECT_EQ(label, "Extracting the ROM image");
                                         EXPECT_EQ(fraction, 0.0);
                                         ++reports;
                                         return true;
                                       });
    ASSERT_EQ(error, std::nullopt) << *error;
    // One report a manifest line, padding included.
    EXPECT_EQ(reports, std::ranges::count(row->manifest, '\n'));
    // Four assets and the two paddings after them give at least six lines, so a count above five
    // proves that padding is reported too.
    EXPECT_GT(reports, static_cast<int>(assets.size()) + 1);
    EXPECT_EQ(test::ReadFile(region / "segment.bin"), ImageText(segment));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(region)) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, assets.size() + 1);  // no file for padding
    for (const test::SyntheticAsset& asset : assets) {
      // The slashes in an asset's name become folders below the region, and .bin is added to the
      // last part.
      EXPECT_EQ(test::ReadFile(region / (asset.name + ".bin")), ImageText(asset.content)) << asset.name;
    }
  }
}

TEST(RomImageTest, ExtractionErrors) {
  const test::SyntheticCartridge good = SmallCartridge();
  // Splits the good manifest into lines so that single ones can be replaced and joined again. The
  // cases rely on its order: ghostRecording, its padding, then the model.
  const auto lines = [&] {
    std::vector<std::string> out;
    ForEachManifestLine(good.manifest, [&](std::string_view line) {
      out.emplace_back(line);
      return true;
    });
    return out;
  }();
  const ManifestLine first = *ParseManifestLine(lines[0]);
  const ManifestLine padding = *ParseManifestLine(lines[1]);
  const ManifestLine model = *ParseManifestLine(lines[2]);
  // The cases below edit lines by index; if the fixture's layout changed, they would damage the
  // wrong line, so the test stops here.
  ASSERT_EQ(padding.name, "padding");
  const auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& line : parts) {
      text += line + "\n";
    }
    return text;
  };
  struct Case {
    std::string what;
    std::vector<uint8_t> image;
    std::string manifest;
    uint64_t segmentLength;
    std::string message;
    // The segment is written before the manifest is walked, so it exists after every failure but
    // that of an image too short to hold it.
    bool segmentWritten;
  };
  std::vector<Case> cases;
  {
    // One byte less than header area and segment need together: 0x2FFF instead of 0x3000.
    std::vector<uint8_t> shortImage(good.image.begin(), good.image.begin() + 0x1000 + 0x2000 - 1);
    cases.push_back({"short image", shortImage, good.manifest, 0x2000, "the image is too short", false});
  }
  {
    std::vector<std::string> shifted = lines;
    // The start moves up by one and the size shrinks by one, so the end still fits the next line
    // and the single uncovered byte is the only error.
    shifted[1] = fmt::format("{:06X} {} raw padding", padding.offset + 1, padding.size - 1);
    cases.push_back({"gap", good.image, join(shifted), 0x2000,
                     "the manifest does not fit the image at '" + shifted[1] + "'", true});
  }
  {
    std::vector<std::string> broken = lines;
    broken[0] = "nonsense";
    cases.push_back({"no parse", good.image, join(broken), 0x2000, "the manifest does not fit the image at 'nonsense'", true});
    broken[0] = fmt::format("{:06X} {} zlib ../{}", first.offset, first.size, first.name);
    cases.push_back({"escaping name", good.image, join(broken), 0x2000,
                     "the manifest does not fit the image at '" + broken[0] + "'", true});
    broken[0] = fmt::format("{:06X} {} zlib {}", good.image.size() + 1, 4, first.name);
    cases.push_back({"beyond", good.image, join(broken), 0x2000,
                     "the manifest does not fit the image at '" + broken[0] + "'", true});
    // A size equal to the whole image, counted from an offset above zero, ends beyond the image
    // although the offset itself is valid.
    broken[0] = fmt::format("{:06X} {} zlib {}", first.offset, good.image.size(), first.name);
    cases.push_back({"too long", good.image, join(broken), 0x2000,
                     "the manifest does not fit the image at '" + broken[0] + "'", true});
  }
  {
    std::vector<uint8_t> dirty = good.image;
    // The last byte of the padding, so a check that looks only at its start would miss it.
    dirty[padding.offset + padding.size - 1] = 1;
    cases.push_back({"padding", dirty, good.manifest, 0x2000, fmt::format("the padding at {:#x} is not zero", padding.offset), true});
  }
  {
    std::vector<uint8_t> lying = good.image;
    // The asset's first word holds its own total size. One more than the manifest says is enough
    // for a refusal before anything is decompressed.
    PutBigEndian32(lying, model.offset, model.size + 1);
    cases.push_back({"size word", lying, good.manifest, 0x2000,
                     fmt::format("cars/type-ce/model at {:#x} is not an asset of {} bytes", model.offset, model.size), true});
    std::vector<uint8_t> broken = good.image;
    // Skips the 8-byte asset header, the 4-byte chunk length and five bytes of the stream, so both
    // lengths and the zlib header stay valid and the inflating itself fails.
    broken[model.offset + 8 + 4 + 5] ^= 0xFF;  // inside the first chunk's stream
    cases.push_back({"inflate", broken, good.manifest, 0x2000,
                     fmt::format("cars/type-ce/model at {:#x} does not inflate", model.offset), true});
  }
  {
    // Without its last line the manifest fits the image as far as it goes; the error is found only
    // when the lines run out.
    std::vector<std::string> shorter(lines.begin(), lines.end() - 1);
    cases.push_back({"ends early", good.image, join(shorter), 0x2000, "the manifest ends before the end of the image", true});
    cases.push_back({"empty", good.image, "", 0x2000, "the manifest ends before the end of the image", true});
  }
  for (const Case& c : cases) {
    test::TempDir dir("extract-error");
    // An empty function stands for no progress reports, and extraction runs without them.
    const auto error = ExtractRomImage(c.image, c.manifest, c.segmentLength, dir / "usa", {});
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_EQ(fs::exists(dir / "usa" / "segment.bin"), c.segmentWritten) << c.what;
  }
}

TEST(RomImageTest, RefusedFirstReportLeavesOnlyTheSegment) {
  const test::SyntheticCartridge cartridge = SmallCartridge();
  test::TempDir dir("extract-cancel");
  const auto error = ExtractRomImage(cartridge.image, cartridge.manifest, cartridge.segmentLength, dir / "r",
                                     [](std::string_view, double) { return false; });
  EXPECT_EQ(error, "Import cancelled.");
  // The recursive iterator counts folders too, so 1 means that not even an asset's folder was
  // made.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "r"), fs::recursive_directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(dir / "r" / "segment.bin"));
}

TEST(RomImageTest, UnwritableAssetFailsWithItsPath) {
  const test::SyntheticCartridge cartridge = SmallCartridge();
  test::TempDir dir("extract-write");
  // The blocked asset is not the first one, so the error has to name the file that failed.
  fs::create_directories(dir / "r" / "sounds" / "beep.bin");  // a directory where the file goes
  const auto error = ExtractRomImage(cartridge.image, cartridge.manifest, cartridge.segmentLength, dir / "r", {});
  EXPECT_EQ(error, (dir / "r" / "sounds" / "beep.bin").string() + " cannot be written");
}

// --- chunked assets

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  // On input size is the room in the buffer, on return the length of the stream; the resize below
  // cuts the unused rest off.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

// Lays out a chunked asset: total length and unpacked length as big-endian words, then each chunk
// as a length word, its stream and a pad byte if the stream is odd. The unpacked length is the
// caller's, so a test can announce a wrong one.
std::vector<uint8_t> Asset(uint32_t unpacked, const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> asset(8);
  for (const auto& chunk : chunks) {
    const size_t at = asset.size();
    asset.resize(at + 4);
    // The length is that of the stream without its pad byte, so a reader has to round up to find
    // the next chunk. A stream of 5 bytes takes 4 + 6.
    PutBigEndian32(asset, at, static_cast<uint32_t>(chunk.size()));
    asset.insert(asset.end(), chunk.begin(), chunk.end());
    if (chunk.size() % 2 != 0) {
      asset.push_back(0xEE);  // the pad byte's value does not matter
    }
  }
  // Written last, because the total includes the header, the length words and the pad bytes.
  PutBigEndian32(asset, 0, static_cast<uint32_t>(asset.size()));
  PutBigEndian32(asset, 4, unpacked);
  return asset;
}

TEST(ChunkedAssetTest, DecodesOddChunksAndRunsPastTheAsset) {
  // Find contents whose streams have odd lengths, so the pad byte matters.
  std::vector<uint8_t> a, b;
  // Each round tries a new length and seed until two contents with odd streams are found. The
  // first goes to a, the second to b.
  for (uint32_t seed = 1; a.empty() || b.empty(); ++seed) {
    std::vector<uint8_t> data = test::PatternBytes(300 + seed, seed);
    if (Compress(data).size() % 2 == 1) {
      (a.empty() ? a : b) = data;
    }
  }
  std::vector<uint8_t> asset = Asset(static_cast<uint32_t>(a.size() + b.size()), {Compress(a), Compress(b)});
  // The length word was set before these five bytes were added, so the decoder has to stop there
  // and not at the end of the span.
  asset.insert(asset.end(), {1, 2, 3, 4, 5});  // the span may run past the asset
  const auto decoded = DecodeChunkedAsset(asset);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(*decoded, expected);
}

TEST(ChunkedAssetTest, Errors) {
  const std::vector<uint8_t> data = test::PatternBytes(1000, 7);
  const std::vector<uint8_t> stream = Compress(data);
  const auto withWord = [](std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    PutBigEndian32(bytes, at, value);
    return bytes;
  };
  const std::vector<uint8_t> good = Asset(1000, {stream});
  std::vector<uint8_t> trailing = stream;
  trailing.push_back(0);  // a stream that leaves a byte unused
  std::vector<uint8_t> badHeader = stream;
  // The two zlib header bytes, read as one big-endian number, must divide by 31; changing one bit
  // breaks that.
  badHeader[1] ^= 1;
  // A 5-byte chunk: the next position is 8 + 4 + 6 = 18, the end of an
  // 18-byte asset, so the chunk itself is what fails.
  const std::vector<uint8_t> five = Asset(10, {{0x78, 0x9C, 0x01, 0x02, 0x03}});
  // The two extra bytes are counted in the asset's length, so a further chunk seems to follow, but
  // its length word needs four.
  std::vector<uint8_t> cutHeader = good;
  cutHeader.insert(cutHeader.end(), {0, 0});
  PutBigEndian32(cutHeader, 0, static_cast<uint32_t>(cutHeader.size()));
  // A length of 11 is refused because header and first chunk length alone take 12. The chunk that
  // reaches too far is two bytes longer than the stream, since with an odd stream one more byte
  // would still fit into the padding.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), "The asset has no chunk."},
      {"length below 12", withWord(good, 0, 11), "The asset length is wrong."},
      {"length beyond", withWord(good, 0, static_cast<uint32_t>(good.size() + 1)), "The asset length is wrong."},
      {"chunk length 0", withWord(good, 8, 0), "A chunk is malformed."},
      {"chunk beyond", withWord(good, 8, static_cast<uint32_t>(stream.size() + 2)), "A chunk is malformed."},
      {"no zlib header", Asset(1000, {badHeader}), "A chunk is malformed."},
      {"unused input", Asset(1000, {trailing}), "A zlib chunk is malformed."},
      {"five bytes", five, "A zlib chunk is malformed."},
      {"header cut off", cutHeader, "A chunk header is cut off."},
      {"more than announced", withWord(good, 4, 999), "The decompressed length does not match the header."},
      {"less than announced", withWord(good, 4, 1001), "The decompressed length does not match the header."},
  };
  for (const auto& c : cases) {
    const auto decoded = DecodeChunkedAsset(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error(), c.message) << c.what;
  }
}

// --- shared helpers

TEST(ImportFilesTest, ManifestEntriesCoverThePaddingAfterThem) {
  const std::string manifest =
      "0AD400 828 zlib segments/ghostRecording\n"
      "0AD73C 4 raw padding\n"
      "broken line\n"
      "0AD740 16 raw cars/type-ce/dashboard   extra words\n"
      "0AD750 8 raw padding\n";
  // The first entry runs to 0x0AD740, its 828 bytes and the 4 of padding. The broken line is
  // skipped, and so are words behind a name. The last entry ends with its own 16 bytes at
  // 0x0AD750.
  const std::vector<ManifestEntry> entries = ReadManifestEntries(manifest);
  const std::vector<ManifestEntry> expected = {{0x0AD400, 0x0AD740, "segments/ghostRecording"},
                                               {0x0AD740, 0x0AD750, "cars/type-ce/dashboard"}};
  EXPECT_EQ(entries, expected);
}

TEST(ImportFilesTest, FindBigEndianPattern) {
  std::vector<uint8_t> bytes(64, 0);
  PutBigEndian32(bytes, 44, 0x11223344);
  PutBigEndian32(bytes, 48, 0x55667788);
  // The last two numbers are the pattern's offset in the record and the record's size. A record of
  // 20 bytes can start no later than 64 - 20 = 44; with the pattern 12 bytes in, the result is the
  // record's start, 44 - 12 = 32.
  EXPECT_EQ(FindBigEndianPattern(bytes, 0x11223344, 0x55667788, 0, 20), (std::vector<size_t>{44}));  // last start
  EXPECT_EQ(FindBigEndianPattern(bytes, 0x11223344, 0x55667788, 12, 20), (std::vector<size_t>{32}));
  EXPECT_TRUE(FindBigEndianPattern(bytes, 0x11223344, 0x55667788, 0, 65).empty());
  std::vector<uint8_t> unaligned(64, 0);
  // 42 + 20 still fits into the 64 bytes, so only the start not being a multiple of 4 rules this
  // match out.
  PutBigEndian32(unaligned, 42, 0x11223344);
  PutBigEndian32(unaligned, 46, 0x55667788);
  EXPECT_TRUE(FindBigEndianPattern(unaligned, 0x11223344, 0x55667788, 0, 20).empty());
}

TEST(ImportFilesTest, ExpandChannelTo8) {
  // The largest value of each width must reach 255. 16 of 31 is 131.6 and expects 132, so plain
  // truncation would fail; repeating the bits, 10000 to 10000100, gives 132 too.
  const struct {
    int value, bits, expected;
  } cases[] = {{31, 5, 255}, {1, 5, 8}, {16, 5, 132}, {15, 4, 255}, {3, 4, 51}, {7, 3, 255}, {5, 3, 182},
               {1, 1, 255},  {0, 1, 0}, {200, 8, 200}, {2, 2, 170}};
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandChannelTo8(c.value, c.bits), c.expected) << c.value << "/" << c.bits;
  }
}

TEST(ImportFilesTest, CheckedWritesNoticeAFullDisk) {
  // /dev/full takes every buffered write and fails the flush at the close.
  if (!fs::exists("/dev/full")) {
    // A failure and not a skip, so a machine without the device cannot pass the test unnoticed.
    GTEST_FAIL() << "/dev/full is missing";
  }
  EXPECT_FALSE(WriteFileChecked("/dev/full", std::string_view("some bytes")));
  EXPECT_EQ(WriteJsonFile("/dev/full", nlohmann::ordered_json{{"a", 1}}, 1), "/dev/full cannot be written.");
  test::TempDir dir("checked");
  EXPECT_TRUE(WriteFileChecked(dir / "ok.bin", std::string_view("abc")));
  EXPECT_EQ(test::ReadFile(dir / "ok.bin"), "abc");
  // The parent folder does not exist, and the write reports that instead of creating it.
  EXPECT_FALSE(WriteFileChecked(dir / "missing" / "x.bin", std::string_view("abc")));
  // Only A to Z change; the two bytes of a UTF-8 letter pass through untouched, whatever the
  // locale.
  EXPECT_EQ(LowerAscii("AbC-\xC3\x84Z"), "abc-\xC3\x84z");
}

}  // namespace
}  // namespace brackwind
