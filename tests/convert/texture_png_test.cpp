/*
 * Checks the PNG writers and readers for RGBA pictures and for textures with 16 colours, whose
 * texels are packed two to a byte with each row starting on a new byte. Files from the writers are
 * judged by a separate decoder and then read back. Files assembled by hand give the reader forms
 * that the writers do not produce. Palettes are 32 bytes, two for each entry with the high byte
 * first.
 */
#include <gtest/gtest.h>

#include "convert/texture_png.h"

#include <zlib.h>

#include "convert/import_files.h"
#include "pil_reader.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

TEST(TexturePngTest, RgbaPicturesReadBackWithAnotherDecoder) {
  test::TempDir dir("rgba");
  // Alpha 0 with colour must survive as it is.
  const std::vector<uint8_t> pixels = {255, 0,  0,  255, 0,  255, 0,  128, 12, 34,  56,  0,
                                       1,   2,  3,  4,   250, 251, 252, 253, 0, 0, 0, 0};
  ASSERT_TRUE(SaveRgbaPng(dir / "a.png", pixels, 3, 2));
  // Compares the decoded bytes with the input, so a decoder or writer that cleared the colour of
  // transparent pixels would be noticed.
  EXPECT_EQ(test::PilDescribe(dir / "a.png"), "RGBA 3x2 " + test::Hex(pixels.data(), pixels.size()));
}

TEST(TexturePngTest, WritersRefuseBadSizesWithoutWriting) {
  test::TempDir dir("refuse");
  const std::vector<uint8_t> rgba(3 * 2 * 4, 7);
  const std::array<uint8_t, 32> palette{};
  const std::vector<uint8_t> texels(4, 0x12);
  EXPECT_FALSE(SaveRgbaPng(dir / "w0.png", rgba, 0, 2));
  EXPECT_FALSE(SaveRgbaPng(dir / "h0.png", rgba, 3, 0));
  // A 3 x 2 picture needs 24 bytes and gets 23.
  EXPECT_FALSE(SaveRgbaPng(dir / "short.png", std::span(rgba).first(rgba.size() - 1), 3, 2));
  EXPECT_FALSE(SaveIndexedPng(dir / "iw0.png", texels, palette, 0, 2));
  // Three texels take two bytes a row, so two rows need 4 bytes and 3 are too few.
  EXPECT_FALSE(SaveIndexedPng(dir / "ishort.png", std::span(texels).first(3), palette, 3, 2));
  // A refusal must not leave an empty or partial file behind either.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

std::array<uint8_t, 32> TestPalette() {
  std::array<uint8_t, 32> palette{};
  const uint16_t entries[16] = {0x0000, 0x07C0, 0xFFFF, 0xF801, 0x003F, 0x8421, 0x1234, 0xABCD,
                                0x5555, 0xAAAA, 0x0001, 0xFFFE, 0x7BDF, 0x07C1, 0xC003, 0x3FFF};
  // Stores each entry with its high byte first, so 0x07C0 becomes the bytes 07 and C0.
  for (size_t i = 0; i < 16; ++i) {
    palette[i * 2] = static_cast<uint8_t>(entries[i] >> 8);
    palette[i * 2 + 1] = static_cast<uint8_t>(entries[i]);
  }
  return palette;
}

TEST(TexturePngTest, IndexedTexturesKeepIndicesAndPalette) {
  test::TempDir dir("indexed");
  const std::array<uint8_t, 32> palette = TestPalette();
  // 3 x 2 texels, two bytes a row; the unused low nibbles are 0.
  const std::vector<uint8_t> texels = {0x12, 0x30, 0x45, 0xF0};
  // The rows unpack to the indices 1, 2, 3 and 4, 5, 15. Entry 5 is 0x8421, which holds 16 in each
  // colour and a set alpha bit. Five bits widen to eight by repeating the top bits, so 16 becomes
  // 128 + 4 = 132, or 84 in hex, which gives the 848484ff expected below.
  ASSERT_TRUE(SaveIndexedPng(dir / "t.png", texels, palette, 3, 2));
  // 0x07C0 is full green but transparent: its colour bits survive.
  EXPECT_EQ(test::PilDescribe(dir / "t.png"),
            "P 3x2 1,2,3,4,5,15 1=00ff0000,2=ffffffff,3=ff0000ff,4=0000ffff,5=848484ff,15=39ffffff");
  // Filled with a value that differs from every expected byte, so a byte the reader failed to
  // write would show.
  std::vector<uint8_t> read(4, 0xAA);
  std::array<uint8_t, 32> readPalette{};
  ASSERT_TRUE(ReadIndexedPng(dir / "t.png", read, readPalette));
  EXPECT_EQ(read, texels);
  EXPECT_EQ(readPalette, palette);
  // A non-zero unused nibble cannot come back.
  const std::vector<uint8_t> dirty = {0x12, 0x31, 0x45, 0xF0};
  EXPECT_FALSE(SaveIndexedPng(dir / "dirty.png", dirty, palette, 3, 2));
}

TEST(TexturePngTest, Rgba5551RoundTripsEveryEntry) {
  // The counter is wider than the entries, because a 16-bit one would wrap to 0 and never reach
  // the limit.
  for (uint32_t entry = 0; entry < 0x10000; ++entry) {
    const auto c = ExpandRgba5551(static_cast<uint16_t>(entry));
    ASSERT_EQ(ReduceToRgba5551(c[0], c[1], c[2], c[3]), entry);
  }
  EXPECT_EQ(ExpandRgba5551(0xFFFF), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// A palette PNG built by hand, so that the reader meets bit depths and
// palette sizes that our writer never makes.
std::vector<uint8_t> HandMadePng(int width, int height, int depth, const std::vector<std::array<uint8_t, 4>>& colours,
                                 const std::vector<uint8_t>& indices, int colourType = 3) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends one chunk. The length counts the data alone, while the checksum covers the type and
  // the data, and both numbers are stored with the high byte first.
  const auto chunk = [&png](const char* type, const std::vector<uint8_t>& data) {
    const auto n = static_cast<uint32_t>(data.size());
    for (int k = 3; k >= 0; --k) png.push_back(static_cast<uint8_t>(n >> (8 * k)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int k = 3; k >= 0; --k) png.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  };
  // Width and height are four-byte numbers of which only the lowest byte is set, so pictures made
  // here can be at most 255 on a side. The fields left at 0 select the standard compression and
  // filtering without interlacing.
  std::vector<uint8_t> header(13, 0);
  header[3] = static_cast<uint8_t>(width);
  header[7] = static_cast<uint8_t>(height);
  header[8] = static_cast<uint8_t>(depth);
  header[9] = static_cast<uint8_t>(colourType);
  chunk("IHDR", header);
  // The palette is split in two, as PNG keeps the colours and their alpha values in separate
  // chunks.
  if (colourType == 3) {
    std::vector<uint8_t> plte, trns;
    for (const auto& c : colours) {
      plte.insert(plte.end(), {c[0], c[1], c[2]});
      trns.push_back(c[3]);
    }
    chunk("PLTE", plte);
    chunk("tRNS", trns);
  }
  std::vector<uint8_t> raw;
  const int samples = colourType == 3 ? 1 : 3;
  for (int y = 0; y < height; ++y) {
    // Every row starts with its filter type, and 0 means that the bytes are stored unfiltered.
    raw.push_back(0);
    // Rounds the row up to whole bytes: three pixels of 4 bits are 12 bits, and (12 + 7) / 8 gives
    // 2.
    std::vector<uint8_t> row((static_cast<size_t>(width * samples * depth) + 7) / 8, 0);
    for (int x = 0; x < width * samples; ++x) {
      const uint8_t v = indices[static_cast<size_t>(y * width * samples + x)];
      if (depth == 8) {
        row[static_cast<size_t>(x)] = v;
      } else {
        // Puts the first of two pixels into the high half of the byte. This branch packs two
        // samples to a byte and so fits a depth of 4 only.
        row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // The bound is the worst case for the buffer. compress2 then sets size to the length really
  // used, and the buffer is cut to that before it becomes a chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

TEST(TexturePngTest, ReaderAcceptsFourAndEightBitPalettes) {
  std::vector<std::array<uint8_t, 4>> colours;
  for (int i = 0; i < 16; ++i) {
    colours.push_back({static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i), 8, i % 2 == 0 ? uint8_t{255} : uint8_t{0}});
  }
  const std::vector<uint8_t> indices = {0, 15, 7, 3, 9, 1};
  // The rows 0, 15, 7 and 3, 9, 1 pack to 0F 70 and 39 10, with the unused last half of each row
  // at 0. Both depths must give this same result.
  const std::vector<uint8_t> expected = {0x0F, 0x70, 0x39, 0x10};
  std::array<uint8_t, 32> palette4{}, palette8{};
  std::vector<uint8_t> texels4(4), texels8(4);
  ASSERT_TRUE(ReadIndexedPngFromMemory(HandMadePng(3, 2, 4, colours, indices), texels4, palette4));
  ASSERT_TRUE(ReadIndexedPngFromMemory(HandMadePng(3, 2, 8, colours, indices), texels8, palette8));
  EXPECT_EQ(texels4, expected);
  EXPECT_EQ(texels8, expected);
  EXPECT_EQ(palette4, palette8);
  // Byte 2 is the high byte of entry 1, whose colour in the loop above is 16, 254, 8 with alpha 0.
  EXPECT_EQ(palette4[2], ReduceToRgba5551(16, 254, 8, 0) >> 8);

  // 256 colours, pixels within 0 to 15: the first 16 colours are taken.
  std::vector<std::array<uint8_t, 4>> many = colours;
  many.resize(256, {1, 2, 3, 255});
  std::array<uint8_t, 32> palette256{};
  std::vector<uint8_t> texels256(4);
  ASSERT_TRUE(ReadIndexedPngFromMemory(HandMadePng(3, 2, 8, many, indices), texels256, palette256));
  EXPECT_EQ(palette256, palette8);
  // A single pixel using colour 16 is enough for a refusal, since an index above 15 does not fit
  // into half a byte.
  std::vector<uint8_t> beyond = indices;
  beyond[4] = 16;
  EXPECT_FALSE(ReadIndexedPngFromMemory(HandMadePng(3, 2, 8, many, beyond), texels256, palette256));

  // A picture of the wrong size or without palette is refused.
  std::vector<uint8_t> wrongSize(5);
  EXPECT_FALSE(ReadIndexedPngFromMemory(HandMadePng(3, 2, 8, colours, indices), wrongSize, palette8));
  // Six pixels of three samples each make the 18 values of a picture without a palette.
  const std::vector<uint8_t> rgb(18, 100);
  EXPECT_FALSE(ReadIndexedPngFromMemory(HandMadePng(3, 2, 8, {}, rgb, 2), texels8, palette8));

  // Nothing to read leaves the outputs alone.
  std::vector<uint8_t> untouched(4, 0x5A);
  std::array<uint8_t, 32> untouchedPalette;
  untouchedPalette.fill(0xA5);
  EXPECT_FALSE(ReadIndexedPngFromMemory({}, untouched, untouchedPalette));
  EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0x5A));
  EXPECT_EQ(untouchedPalette[31], 0xA5);
}

TEST(TexturePngTest, TrueColourFileIsNoIndexedTexture) {
  test::TempDir dir("truecolour");
  const std::vector<uint8_t> pixels(2 * 2 * 4, 200);
  ASSERT_TRUE(SaveRgbaPng(dir / "rgba.png", pixels, 2, 2));
  // Two bytes are the right size for 2 x 2 texels, so the refusal comes from the kind of picture
  // and not from the buffer.
  std::vector<uint8_t> texels(2);
  std::array<uint8_t, 32> palette{};
  EXPECT_FALSE(ReadIndexedPng(dir / "rgba.png", texels, palette));
}

}  // namespace
}  // namespace brackwind
