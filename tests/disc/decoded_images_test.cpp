// The compressed and scrambled formats, decoded into temporary discs.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "disc/disc_image.h"
#include "disc/isz_decoder.h"
#include "disc/pdi_decoder.h"
#include "disc/sector_reader.h"
#include "disc_test_util.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;

// Turns the char text into unsigned bytes, so that a decoded file compares with == against the
// vectors the test writers take.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  const std::string text = test::ReadFile(path);
  return {text.begin(), text.end()};
}

// Points the system's temporary directory at a folder of the test's own, so
// that what a decode leaves behind can be counted.
class PrivateTemp {
 public:
  // getenv gives null for an unset variable, and a std::string must not be built from null, hence
  // the empty fallback. From then on an unset TMPDIR and an empty one look alike. Both members are
  // initialised before the body runs, so dir_ exists by the time the variable is pointed into it.
  PrivateTemp() : old_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    std::filesystem::create_directories(dir_ / "tmp");
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  // Runs before dir_ is destroyed, so TMPDIR no longer names the private folder when that member
  // goes.
  ~PrivateTemp() {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
  }
  // The decoded discs that still exist.
  std::size_t Entries() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp")) {
      // The iterator does not descend, so a decoded disc counts once however many files its folder
      // holds, and entries with other names are passed over.
      n += entry.path().filename().string().starts_with("brackwind-disc-") ? 1 : 0;
    }
    return n;
  }

 private:
  std::string old_;
  TempDir dir_{"privtmp"};
};

TEST(DecodeIsz, AllChunkKindsAcrossThreeSegmentsGiveThePlainBin) {
  PrivateTemp temp;
  TempDir dir("isz");
  const auto bin = test::PlainBin(test::ReferenceDisc());
  test::IszOptions options;
  // The reference disc has 75 sectors, an odd number, so with chunks of two sectors (4704 bytes)
  // the last chunk holds a single sector.
  options.chunkSectors = 2;
  options.segmentTableCapacity = 26 * 2352;  // three files, chunks cut between them
  const auto written = test::WriteIsz(dir / "Disc.isz", bin, options);
  ASSERT_EQ(written.size(), 3u);

  std::vector<std::pair<std::string, double>> reports;
  // Returning true lets the decode go on; false is the cancel signal, as the later tests use it.
  const ImportProgress progress = [&](std::string_view label, double f) {
    reports.emplace_back(label, f);
    return true;
  };
  auto decoded = DecodeIsz(dir / "Disc.isz", progress);
  // The streamed operands are evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sources, written);
  EXPECT_EQ(decoded->image.filename(), "disc.bin");
  EXPECT_TRUE(FileBytes(decoded->image) == bin);
  // front(), back() and begin() + 1 below are not allowed on an empty vector, so this check has to
  // end the test.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (std::pair<std::string, double>{"Reading ISZ metadata", 0}));
  EXPECT_EQ(reports.back(), (std::pair<std::string, double>{"Decoding ISZ image", 1}));
  // The first report belongs to the metadata stage, so the order is checked from the second one
  // on. Equal neighbours pass; a fraction that falls back fails.
  EXPECT_TRUE(std::is_sorted(reports.begin() + 1, reports.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
  // Assigning an error destroys the held result, and with it the decoded image, without waiting
  // for the end of the scope.
  decoded = std::unexpected(std::string());
  EXPECT_EQ(temp.Entries(), 0u);

  // Through the dispatch: the tracks share the decoded image, the file list
  // holds the image's own files, and the image goes with the last reader.
  std::vector<std::filesystem::path> files;
  auto tracks = ReadDiscImage(dir / "Disc.isz", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(files, written);
  ASSERT_EQ(tracks->size(), 1u);
  ASSERT_TRUE((*tracks)[0].storage);
  // The reader has to hold its own share of the storage, because clearing the tracks would
  // otherwise delete the image it reads from. One entry after the clear and none after the reset
  // pin down that lifetime.
  auto reader = std::make_unique<DiscSectorReader>((*tracks)[0]);
  tracks->clear();
  EXPECT_EQ(temp.Entries(), 1u);
  std::vector<std::uint8_t> sector(2352);
  ASSERT_TRUE(reader->ReadSectors(16, 1, sector));
  // Sector 16 starts at byte 16 * 2352 = 37632 of the plain BIN. Reading it after the tracks are
  // gone shows that the image is still usable, not merely present.
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bin.begin() + 16 * 2352));
  reader.reset();
  EXPECT_EQ(temp.Entries(), 0u);
}

TEST(DecodeIsz, OtherLayoutsDecodeToo) {
  PrivateTemp temp;
  const auto disc = test::ReferenceDisc();
  const auto bin = test::PlainBin(disc);
  std::vector<std::uint8_t> cooked(bin.size() / 2352 * 2048);
  for (std::size_t s = 0; s < bin.size() / 2352; ++s) {
    // The copy starts at byte 0 of the raw sector, not at its user data. That is enough here: the
    // test compares bytes and opens no volume.
    std::copy_n(bin.begin() + static_cast<std::ptrdiff_t>(s * 2352), 2048, cooked.begin() + static_cast<std::ptrdiff_t>(s * 2048));
  }
  struct Case {
    const char* what;
    test::IszOptions options;
    bool raw;
    std::size_t files;
  };
  // The options are positional: sector size and sectors per chunk come first, the fixed segment
  // size last. 40000 is not a whole number of sectors (17 of them are 39984 bytes), so segment
  // ends do not line up with sector ends.
  const Case cases[] = {
      {"one file, short header", {2352, 4, false, true, 0, 0}, true, 1},
      {"no pointer table", {2352, 3, true, false, 0, 0}, true, 1},
      {"fixed-size segments", {2352, 2, true, true, 0, 40000}, true, 0},
      {"cooked sectors", {2048, 8, true, true, 0, 0}, false, 1},
  };
  for (const Case& c : cases) {
    TempDir dir("iszlayout");
    const auto& image = c.raw ? bin : cooked;
    const auto written = test::WriteIsz(dir / "d.isz", image, c.options);
    // A count of 0 marks a case that does not pin down its number of files; the comparison of
    // sources below still covers the whole list.
    if (c.files != 0) {
      EXPECT_EQ(written.size(), c.files) << c.what;
    }
    const auto decoded = DecodeIsz(dir / "d.isz", {});
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
    EXPECT_EQ(decoded->sources, written) << c.what;
    EXPECT_EQ(decoded->image.filename(), c.raw ? "disc.bin" : "disc.iso") << c.what;
    EXPECT_TRUE(FileBytes(decoded->image) == image) << c.what;
  }
  // Each result lives inside the loop body, so every turn must have dropped its own disc by now.
  EXPECT_EQ(temp.Entries(), 0u);
}

TEST(DecodeIsz, RefusesDamagedImagesAndCleansUp) {
  PrivateTemp temp;
  const auto bin = test::PlainBin(test::ReferenceDisc());
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    std::string error;
  };
  // Overwrites one byte. Opening for both reading and writing matters: std::ios::out alone would
  // empty the file first.
  const auto patch = [](const std::filesystem::path& path, std::uint64_t at, std::uint8_t value) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(value));
  };
  const std::string invalid = "Invalid or unsupported ISZ image.";
  // Segments are counted from 0 and the first file is d.isz, so the third file is d.i02 and the
  // message speaks of segment 2. Apart from the missing file and the shortened one, each case
  // changes a few bytes and leaves the file sizes alone.
  const Case cases[] = {
      {"stored-data checksum", [&](const auto& d) { patch(d / "d.isz", 60, 0x5A); }, "ISZ image checksum mismatch."},
      {"image checksum", [&](const auto& d) { patch(d / "d.isz", 48, 0x5A); }, "ISZ image checksum mismatch."},
      {"encrypted", [&](const auto& d) { patch(d / "d.isz", 16, 1); }, "Encrypted ISZ images are not supported."},
      {"third file missing", [](const auto& d) { std::filesystem::remove(d / "d.i02"); }, "Missing or invalid ISZ segment 2."},
      {"segment of another image", [&](const auto& d) { patch(d / "d.i01", 6, 0x77); }, invalid},
      {"segment number", [&](const auto& d) { patch(d / "d.i01", 34, 2); }, invalid},
      {"version", [&](const auto& d) { patch(d / "d.isz", 5, 2); }, invalid},
      {"sector size", [&](const auto& d) { patch(d / "d.isz", 10, 0); }, invalid},
      {"chunk count", [&](const auto& d) { patch(d / "d.isz", 25, 1); }, invalid},
      {"zero pointer length", [&](const auto& d) {
         // The first pointer, unmasked to 0: a length of 0.
         const auto table = 64 + 5 * 24;
         // The table starts at 64 + 5 * 24 = 184, so the three writes land on bytes 184, 185 and
         // 186, which together make up the first pointer.
         patch(d / "d.isz", table, 0xB6);
         patch(d / "d.isz", table + 1, 0x8C);
         patch(d / "d.isz", table + 2, 0xA5);
       }, invalid},
      {"a compressed byte", [&](const auto& d) {
         // The last file of the set loses its final byte; the other two stay whole.
         std::filesystem::resize_file(d / "d.i02", std::filesystem::file_size(d / "d.i02") - 1);
       }, invalid},
  };
  for (const Case& c : cases) {
    TempDir dir("iszbad");
    test::IszOptions options;
    // The same options as in the first test, because the cases rely on the three files d.isz,
    // d.i01 and d.i02: resize_file throws if its file is absent.
    options.chunkSectors = 2;
    options.segmentTableCapacity = 26 * 2352;
    test::WriteIsz(dir / "d.isz", bin, options);
    c.damage(dir.path());
    const auto decoded = DecodeIsz(dir / "d.isz", {});
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error(), c.error) << c.what;
    // The result holds only an error here, so an entry left in the folder would be a partly
    // decoded disc.
    EXPECT_EQ(temp.Entries(), 0u) << c.what;
  }

  // Fixed-size segments: a file before the last that is not exactly the
  // segment size.
  {
    TempDir fixed("iszfixed");
    test::IszOptions options;
    options.chunkSectors = 2;
    options.fixedSegmentSize = 40000;
    const auto written = test::WriteIsz(fixed / "d.isz", bin, options);
    // With three files or more, written[1] is neither the first nor the last, which is the
    // position the size rule is about.
    ASSERT_GE(written.size(), 3u);
    std::filesystem::resize_file(written[1], 39999);
    const auto decoded = DecodeIsz(fixed / "d.isz", {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), invalid);
  }

  TempDir dir("iszcancel");
  test::WriteIsz(dir / "d.isz", bin, {});
  int calls = 0;
  // The twentieth report is the first to be refused, so the image has to be large enough to give
  // that many.
  const auto cancelled = DecodeIsz(dir / "d.isz", [&](std::string_view, double) { return ++calls < 20; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Import cancelled.");
  EXPECT_EQ(temp.Entries(), 0u);
}

TEST(IszSegmentPath, FollowsTheFirstFilesNaming) {
  TempDir dir("iszname");
  test::WriteFile(dir / "Game.I01", "x");
  test::WriteFile(dir / "set.PART02.isz", "x");
  // Segment 0 is the chosen path itself, returned as given although no such file exists here.
  EXPECT_EQ(IszSegmentPath(dir / "game.isz", 0), dir / "game.isz");
  EXPECT_EQ(IszSegmentPath(dir / "Game.isz", 1), dir / "Game.I01");  // found under another case
  // Nothing on disk matches, so the name is built from the first file's: the segment number in two
  // digits after the letter i.
  EXPECT_EQ(IszSegmentPath(dir / "disc.isz", 12), dir / "disc.i12");
  // Part names count from 1 while segments count from 0, so segment 1 is part 02 and segment 2 is
  // part 03. The last check shows that the number of digits is kept: part001 leads to part002.
  EXPECT_EQ(IszSegmentPath(dir / "set.part01.isz", 1), dir / "set.PART02.isz");
  EXPECT_EQ(IszSegmentPath(dir / "set.part01.isz", 2), dir / "set.part03.isz");
  EXPECT_EQ(IszSegmentPath(dir / "big.part001.isz", 1), dir / "big.part002.isz");
}

TEST(DecodePdi, DescramblesRawSectorsAndDropsTheirSubchannel) {
  PrivateTemp temp;
  const auto disc = test::ReferenceDisc();
  const auto bin = test::PlainBin(disc);
  // 2448 is a raw sector with 96 further bytes, 2368 one with 16, and 2352 one with none. The same
  // BIN must come out of all three.
  for (const std::size_t size : {std::size_t{2448}, std::size_t{2368}, std::size_t{2352}}) {
    TempDir dir("pdi");
    test::WritePdi(dir / "disc.pdi", bin, size);
    std::vector<double> fractions;
    auto decoded = DecodePdi(dir / "disc.pdi", [&](std::string_view label, double f) {
      EXPECT_EQ(label, "Decoding PDI image");
      fractions.push_back(f);
      return true;
    });
    ASSERT_TRUE(decoded) << size << ": " << decoded.error();
    EXPECT_EQ(decoded->image.filename(), "disc.bin");
    EXPECT_EQ(decoded->sources, std::vector<std::filesystem::path>{dir / "disc.pdi"});
    EXPECT_TRUE(FileBytes(decoded->image) == bin) << size;
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
  }
  // The scrambled form really differs from the plain one where it should.
  TempDir dir("pdiscr");
  test::WritePdi(dir / "disc.pdi", bin, 2352);
  const auto stored = FileBytes(dir / "disc.pdi");
  // Byte 15 of a raw sector is its mode, 1 for this data sector. Scrambling starts at byte 12, so
  // the mode meets table[3], which is 0x60, and is stored as 1 ^ 0x60 = 0x61. The 304 bytes in
  // front are the PDI header.
  EXPECT_EQ(stored[304 + 16 * 2352 + 15], 0x61);
  EXPECT_FALSE(std::equal(bin.begin(), bin.end(), stored.begin() + 304));

  // Cooked sectors give an ISO image of the same bytes, read through the
  // dispatch with every track holding the decoded disc.
  auto volume = std::vector<std::uint8_t>();
  for (std::size_t s = 0; s < 20; ++s) {
    // The user data of a mode 1 sector follows 12 sync and 4 header bytes, hence the 16. Twenty
    // sectors reach past the volume descriptor in sector 16.
    volume.insert(volume.end(), bin.begin() + static_cast<std::ptrdiff_t>(s * 2352 + 16),
                  bin.begin() + static_cast<std::ptrdiff_t>(s * 2352 + 16 + 2048));
  }
  test::WritePdi(dir / "cooked.pdi", volume, 2048);
  std::vector<std::filesystem::path> files;
  auto tracks = ReadDiscImage(dir / "cooked.pdi", {}, files);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(files, std::vector<std::filesystem::path>{dir / "cooked.pdi"});
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ((*tracks)[0].path.filename(), "disc.iso");
  EXPECT_TRUE(FileBytes((*tracks)[0].path) == volume);
  tracks->clear();
  EXPECT_EQ(temp.Entries(), 0u);
}

// Some images keep the 150 sectors before the first track: the volume is
// then looked for behind them, in raw and in cooked sectors alike.
TEST(DecodePdi, FindsTheVolumeBehindA150SectorLeadIn) {
  PrivateTemp temp;
  const auto bin = test::PlainBin(test::ReferenceDisc());
  std::vector<std::uint8_t> cooked;
  for (std::size_t s = 0; s < 20; ++s) {
    cooked.insert(cooked.end(), bin.begin() + static_cast<std::ptrdiff_t>(s * 2352 + 16),
                  bin.begin() + static_cast<std::ptrdiff_t>(s * 2352 + 16 + 2048));
  }
  for (const std::size_t size : {std::size_t{2352}, std::size_t{2048}}) {
    SCOPED_TRACE(size);
    const auto& body = size == 2048 ? cooked : bin;
    // With 150 empty sectors in front, the volume descriptor moves from sector 16 to sector 166.
    std::vector<std::uint8_t> image(150 * size, 0);
    image.insert(image.end(), body.begin(), body.end());
    TempDir dir("pdi-lead-in");
    test::WritePdi(dir / "disc.pdi", image, size);
    const auto decoded = DecodePdi(dir / "disc.pdi", {});
    ASSERT_TRUE(decoded) << decoded.error();
    const auto bytes = FileBytes(decoded->image);
    // The lead-in is kept in the output, so the sizes agree. This also guards the comparison
    // below, which would read past the end of a shorter result.
    ASSERT_EQ(bytes.size(), image.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(150 * size)));
  }
}

TEST(DecodePdi, RefusesWhatItCannotDecode) {
  PrivateTemp temp;
  TempDir dir("pdibad");
  const auto bin = test::PlainBin(test::ReferenceDisc());
  test::WritePdi(dir / "ok.pdi", bin, 2448);
  const std::string invalid = "Invalid or unsupported PDI image.";
  const auto header = test::ReadFile(dir / "ok.pdi").substr(0, 304);
  // A bare header describes no sectors at all, and short.pdi, at 303 bytes, lacks even the last
  // byte of it.
  test::WriteFile(dir / "empty.pdi", header);
  test::WriteFile(dir / "short.pdi", header.substr(0, 303));
  std::string wrong = test::ReadFile(dir / "ok.pdi");
  wrong[3] = 'x';
  test::WriteFile(dir / "signature.pdi", wrong);
  std::string odd = test::ReadFile(dir / "ok.pdi");
  // The body length becomes odd, so it cannot be a multiple of 2448, 2368, 2352 or 2048, which are
  // all even.
  odd.push_back('\0');
  test::WriteFile(dir / "odd.pdi", odd);
  // A descriptor sector whose mode byte is not 1 after descrambling.
  std::string mode = test::ReadFile(dir / "ok.pdi");
  // The stride is 2448 because the subchannel is stored too. 0x62 ^ 0x60 gives mode 2, where the
  // valid file has 0x61.
  mode[304 + 16 * 2448 + 15] = 0x62;
  test::WriteFile(dir / "mode.pdi", mode);
  for (const char* name : {"empty.pdi", "short.pdi", "signature.pdi", "odd.pdi", "mode.pdi", "missing.pdi"}) {
    const auto decoded = DecodePdi(dir / name, {});
    ASSERT_FALSE(decoded) << name;
    EXPECT_EQ(decoded.error(), invalid) << name;
  }
  // Only the closing report of 1 is refused: a cancel that comes this late must still discard the
  // disc.
  const auto cancelled = DecodePdi(dir / "ok.pdi", [](std::string_view, double f) { return f < 1; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Import cancelled.");
  EXPECT_EQ(temp.Entries(), 0u);
}

// Images of several batches: the sectors are read ahead of the writing, so
// the order of reports, the bytes and the way out on a failure are checked
// where the read-ahead has gone round its buffers more than once.
std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& bytes, std::size_t times) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < times; ++i) test::Append(out, bytes);
  return out;
}

TEST(DecodePdi, ImagesOfManyBatchesKeepTheirBytesAndReportEachBatch) {
  PrivateTemp temp;
  TempDir dir("pdimany");
  const auto raw = Repeated(test::PlainBin(test::ReferenceDisc()), 9);  // 675 sectors: mixed data and audio
  auto volume = test::MinimalVolume(20);
  // The big-endian field takes bytes 84 to 87 of the descriptor in sector 16, so its lowest byte
  // is the last one and 20 fits in it.
  volume[16 * 2048 + 87] = 20;  // the big-endian copy of the volume's size
  const auto cooked = Repeated(volume, 34);  // 680 sectors
  for (const std::size_t size : {std::size_t{2448}, std::size_t{2368}, std::size_t{2352}, std::size_t{2048}}) {
    const auto& plain = size == 2048 ? cooked : raw;
    const std::size_t sectors = plain.size() / (size == 2048 ? 2048 : 2352);
    test::WritePdi(dir / "many.pdi", plain, size);
    std::vector<double> fractions;
    auto decoded = DecodePdi(dir / "many.pdi", [&](std::string_view, double f) {
      fractions.push_back(f);
      return true;
    });
    ASSERT_TRUE(decoded) << size << ": " << decoded.error();
    EXPECT_TRUE(FileBytes(decoded->image) == plain) << size;
    std::vector<double> expected;
    // One report for each batch of 128 sectors, with the share done so far. For 675 sectors that
    // is 0, 128, 256, 384, 512 and 640 over 675; the last batch has only 35 sectors, and the 1.0
    // follows it.
    for (std::size_t done = 0; done < sectors; done += 128) {
      expected.push_back(static_cast<double>(done) / static_cast<double>(sectors));
    }
    expected.push_back(1.0);
    // The doubles are compared exactly, which works only while the decoder divides the same two
    // numbers.
    EXPECT_EQ(fractions, expected) << size;
  }
  EXPECT_EQ(temp.Entries(), 0u);
}

TEST(DecodePdi, StopsReadingAheadOnCancelAndOnFailures) {
  PrivateTemp temp;
  TempDir dir("pdistop");
  const auto bin = Repeated(test::PlainBin(test::ReferenceDisc()), 16);  // 1200 sectors, ten batches
  test::WritePdi(dir / "big.pdi", bin, 2448);

  // Cancelled in the middle, while later batches are being read.
  int calls = 0;
  auto result = DecodePdi(dir / "big.pdi", [&](std::string_view, double) { return ++calls < 3; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Import cancelled.");
  // No report may follow the refused one.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(temp.Entries(), 0u);

  // The image shrinks once decoding has begun: the batches beyond the few
  // read ahead can no longer be read.
  test::WritePdi(dir / "shrinks.pdi", bin, 2448);
  result = DecodePdi(dir / "shrinks.pdi", [&](std::string_view, double f) {
    // The first report has the fraction 0. Cutting the file back to its header at that point
    // leaves no sector data to read.
    if (f == 0) std::filesystem::resize_file(dir / "shrinks.pdi", kPdiHeaderBytes);
    return true;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid or unsupported PDI image.");
  EXPECT_EQ(temp.Entries(), 0u);

  // A write that fails (the process may not write files past 64 KiB).
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with an
  // error that the decoder can report.
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again. 64 KiB hold 27 whole raw
  // sectors, so the limit is hit within the first batch of 128.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  result = DecodePdi(dir / "big.pdi", {});
  // Limit and signal handler are restored before the checks, because a failing ASSERT leaves the
  // test at once and would keep the limit on for the whole process.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot write decoded disc image.");
  EXPECT_EQ(temp.Entries(), 0u);
}

TEST(EcmaScramblerTable, MatchesAnIndependentlyComputedSequence) {
  const auto table = EcmaScramblerTable();
  const auto sequence = test::ScramblingSequence();
  // The form with four iterators also compares the lengths, so a table that is too short or too
  // long fails.
  EXPECT_TRUE(std::equal(table.begin(), table.end(), sequence.begin(), sequence.end()));
  EXPECT_EQ(table[0], 0x01);
  EXPECT_EQ(table[1], 0x80);
  EXPECT_EQ(table[2], 0x00);
  EXPECT_EQ(table[3], 0x60);
}

}  // namespace
}  // namespace brackwind
