/*
 * Draws small patterned pictures in code and lays them out, with their headers, rectangles,
 * letters and label texts, in a big-endian memory image at the usa release's addresses.
 * LayOutPaintShop does the layout and hands each picture's texels to a callback, whose returned
 * offset goes into that picture's header. WritePaintShopCartridge supplies a callback that saves
 * the texels as files and counts offsets up, then pads and saves the segment beside them.
 * PaintShopCartridgeTables builds the manifest text with a counter of its own, so names and
 * offsets are kept in two places.
 */
#include "support/paint_shop_fixture.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/cartridge_segment.h"
#include "paintshop/paint_shop_addresses.h"
#include "sdl/settings.h"
#include "support/gltf_fixture.h"
#include "support/temp_dir.h"

namespace brackwind::test {

namespace {

constexpr uint32_t kExtraHeaders = 0x80292000u;  // beyond every release's tables
constexpr uint32_t kStrings = 0x80294000u;
// Both offset counters start here and step by 0x1000: the background is at 0x100000 and the panel
// at 0x101000 in the manifest and in the written headers. A fixed picture added to one list needs
// the same place in the other.
constexpr uint32_t kFirstRom = 0x100000u;

std::string Numbered(const char* stem, uint32_t n) { return stem + std::to_string(n); }

// A picture's texel size and the place and size its header gives for drawing. The format is the
// number of bits per texel: 4, 8 or 16. The id stays 0 for the pictures made here.
struct Picture {
  std::string name;
  uint8_t format;
  int32_t width, height, x, y, drawWidth, drawHeight;
  uint8_t id = 0;
};

// A memory image that grows as it is written, so tables can be filled in any order and the gaps
// between them read as zero. Addresses must not lie below kSegmentBaseAddress, or the unsigned
// subtraction wraps round to a huge offset.
class SegmentWriter {
 public:
  void Word(uint32_t address, uint32_t v) {
    Grow(address, 4);
    // Most significant byte first: 0x80294000 is stored as 80 29 40 00.
    for (uint32_t i = 0; i < 4; ++i) bytes[address - kSegmentBaseAddress + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void Byte(uint32_t address, uint8_t v) {
    Grow(address, 1);
    bytes[address - kSegmentBaseAddress] = v;
  }
  void Text(uint32_t address, const std::string& s) {
    // The loop runs one step past the text to write the closing zero, so "RED" takes four bytes.
    for (size_t i = 0; i <= s.size(); ++i) Byte(address + static_cast<uint32_t>(i), i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void Rect(uint32_t address, int32_t x, int32_t y, int32_t w, int32_t h) {
    Word(address, static_cast<uint32_t>(x));
    Word(address + 4, static_cast<uint32_t>(y));
    Word(address + 8, static_cast<uint32_t>(w));
    Word(address + 12, static_cast<uint32_t>(h));
  }
  std::vector<uint8_t> bytes;

 private:
  void Grow(uint32_t address, uint32_t n) {
    const size_t end = address - kSegmentBaseAddress + n;
    if (bytes.size() < end) bytes.resize(end, 0);
  }
};

// Texels of a picture, bottom row first, from a pattern of (x, y) with y
// counted from the top; `value` gives a nibble (formats 4 and 8: intensity;
// the alpha of format 8 is 15 where the value is not 0) or, for format 16,
// an RGBA5551 word.
template <typename F>
std::vector<uint8_t> Texels(const Picture& p, F value) {
  const auto w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
  // Rows are packed without padding: the glyph sheet, 800 x 16 at 4 bits, takes 6400 bytes.
  std::vector<uint8_t> t(static_cast<size_t>(p.format) * w * h / 8, 0);
  for (size_t row = 0; row < h; ++row) {
    // Turns the stored row into the pattern's y: in a picture 16 rows high, stored row 0 asks for
    // y = 15.
    const size_t fromTop = h - 1 - row;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t v = value(static_cast<int32_t>(x), static_cast<int32_t>(fromTop));
      const size_t at = row * w + x;
      if (p.format == 4) {
        // Two texels share a byte, the even one in the high nibble. The OR relies on the buffer
        // having been zeroed.
        t[at / 2] |= static_cast<uint8_t>(at % 2 == 0 ? (v & 15) << 4 : v & 15);
      } else if (p.format == 8) {
        // Intensity goes in the high nibble and alpha in the low one: 9 becomes 0x9F, while 0
        // stays 0x00 and is fully transparent.
        t[at] = static_cast<uint8_t>((v & 15) << 4 | (v != 0 ? 15 : 0));
      } else {
        t[2 * at] = static_cast<uint8_t>(v >> 8);
        t[2 * at + 1] = static_cast<uint8_t>(v);
      }
    }
  }
  return t;
}

// Keeps the top five bits of each channel and sets the alpha bit, so the result is opaque: (0,
// 160, 0) gives 20 << 6 | 1, or 0x0501. Black gives 1, which keeps it distinct from the
// transparent word 0.
constexpr uint32_t Rgba5551(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint32_t>((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1);
}

// The letter cells' characters; 47 deletes, 49 ends.
constexpr std::string_view kGlyphCodes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?-'&+ /:\x7F#\x0D";
// The layout writes 50 glyph records and the glyph sheet is 50 cells of 16 texels wide, so the
// string's length must change together with both.
static_assert(kGlyphCodes.size() == 50);

}  // namespace

// Starts from the built-in tables and replaces the manifest of the usa release alone. Each picture
// adds one line, the first being "00100000 16 bin data/ps-background".
CartridgeTables PaintShopCartridgeTables() {
  CartridgeTables tables = BuiltInCartridgeTables();
  std::string manifest;
  const std::vector<std::string> names = {
      "background", "panel", "all-decals", "slot8-mark", "slot9-mark", "pen-size", "pen-size-square", "cursor",
      "tool-cursor-1", "tool-cursor-2", "tool-cursor-3", "tool-cursor-4", "tool-cursor-5", "letter-panel", "letters",
      "letter-highlight", "select", "cancel", "glyph-sheet", "style"};
  uint32_t rom = kFirstRom;
  auto add = [&](const std::string& name) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08X", rom);
    manifest += std::string(offset) + " 16 bin data/ps-" + name + "\n";
    rom += 0x1000;
  };
  for (const std::string& name : names) add(name);
  for (uint32_t i = 0; i < 10; ++i) add(Numbered("slot", i));
  for (uint32_t i = 0; i < 13; ++i) add(Numbered("icon", i));
  for (uint32_t i = 0; i < 4; ++i) add(Numbered("rectangle-style", i));
  for (uint32_t i = 0; i < 4; ++i) add(Numbered("ellipse-style", i));
  for (RomReleaseInfo& row : tables.releases) {
    if (row.release == RomRelease::Usa) row.manifest = manifest;
  }
  return tables;
}

namespace {

// Lays the paint shop's tables out in `s`; `place` takes each picture's
// texels and gives the image offset its header records.
void LayOutPaintShop(SegmentWriter& s, const PaintShopPicturePlacer& place) {
  const PaintShopAddresses& a = *PaintShopAddressesOf(RomRelease::Usa);
  uint32_t extra = kExtraHeaders;
  // Writes a header and places the picture's texels; the header address is
  // the table's (fixed pictures) or a new one (listed pictures).
  auto picture = [&](uint32_t header, const Picture& p, const std::vector<uint8_t>& texels) {
    // The callback runs here, once per picture, so the order of the picture calls is the order in
    // which offsets are given out. The name gets its "ps-" prefix here, as it does in the
    // manifest.
    s.Word(header + 4, place("ps-" + p.name, texels));
    s.Byte(header + 12, p.format);
    s.Word(header + 16, static_cast<uint32_t>(p.width));
    s.Word(header + 20, static_cast<uint32_t>(p.height));
    s.Word(header + 28, static_cast<uint32_t>(p.x));
    s.Word(header + 32, static_cast<uint32_t>(p.y));
    s.Word(header + 36, static_cast<uint32_t>(p.drawWidth));
    s.Word(header + 40, static_cast<uint32_t>(p.drawHeight));
    s.Byte(header + 44, p.id);
  };
  auto listed = [&](uint32_t list, uint32_t index, const Picture& p, const std::vector<uint8_t>& texels) {
    const uint32_t header = extra;
    // A header's last field is the byte at 44, so 0x30 bytes hold one. The 31 listed pictures end
    // at 0x802925D0, well short of the label texts at kStrings.
    extra += 0x30;
    s.Word(list + 4 * index, header);
    picture(header, p, texels);
  };

  // The fixed pictures, in the manifest's order.
  const Picture background{"background", 4, 32, 24, 0, 0, 640, 480};
  // A checkerboard of squares 4 texels wide; drawn at 640 x 480 the picture is enlarged 20 times,
  // so a square covers 80 x 80.
  picture(a.backgroundImage, background, Texels(background, [](int32_t x, int32_t y) { return ((x / 4 + y / 4) % 2) != 0 ? 9u : 5u; }));
  const Picture panel{"panel", 16, 8, 8, 16, 56, 608, 412};
  picture(a.panelImage, panel, Texels(panel, [](int32_t, int32_t) { return 0x30A0u; }));  // intensity 48, alpha 160
  const Picture all{"all-decals", 8, 24, 24, 0, 0, 24, 24};
  // Sixteen opaque blocks of 4 x 4 with gaps of two texels.
  picture(a.allDecalsImage, all, Texels(all, [](int32_t x, int32_t y) { return (x % 6 < 4 && y % 6 < 4) ? 15u : 0u; }));
  const Picture mark8{"slot8-mark", 8, 8, 8, 0, 0, 8, 8};
  picture(a.slot8MarkImage, mark8, Texels(mark8, [](int32_t, int32_t) { return 15u; }));
  const Picture mark9{"slot9-mark", 8, 8, 8, 0, 0, 8, 8};
  picture(a.slot9MarkImage, mark9, Texels(mark9, [](int32_t, int32_t) { return 15u; }));
  // Five bands of 17 rows, the pen's size drawn in each.
  auto penBands = [](bool square) {
    return [square](int32_t x, int32_t y) {
      // The radius grows by one per band: y = 50 falls in band 2, with radius 3 around row 42. The
      // 86th row counts as band 5, but its centre would be at row 93, so no ink reaches it.
      const int32_t band = y / 17, r = band + 1, cx = 12, cy = band * 17 + 8;
      const int32_t dx = x - cx, dy = y - cy;
      const bool ink = square ? (std::abs(dx) <= r && std::abs(dy) <= r) : (dx * dx + dy * dy <= r * r);
      return ink ? 15u : 3u;
    };
  };
  const Picture pen{"pen-size", 8, 24, 86, 0, 0, 24, 86};
  picture(a.penSizeImage, pen, Texels(pen, penBands(false)));
  const Picture penSquare{"pen-size-square", 8, 24, 86, 0, 0, 24, 86};
  picture(a.penSizeSquareImage, penSquare, Texels(penSquare, penBands(true)));
  // An arrow pointer: white with a black edge, transparent elsewhere.
  auto arrow = [](int32_t x, int32_t y) -> uint32_t {
    // Keeps a triangle against the left side, widest at row 10 with columns 0 to 10; row 15 has
    // columns 0 to 5. Its borders are the same three lines, tested for equality below.
    if (x > y || x + y > 20) return 0;
    return (x == 0 || x == y || x + y == 20) ? Rgba5551(0, 0, 0) : Rgba5551(255, 255, 255);
  };
  const Picture cursor{"cursor", 16, 16, 16, 0, 0, 16, 16};
  picture(a.cursorImage, cursor, Texels(cursor, arrow));
  for (uint32_t i = 0; i < 5; ++i) {
    const Picture tc{Numbered("tool-cursor-", i + 1), 16, 16, 16, 0, 0, 16, 16};
    picture(a.toolCursorImages[i], tc, Texels(tc, [i](int32_t x, int32_t y) -> uint32_t {
              // A cross through column 8 and row 8. Its green part runs 0, 60, 120, 180, 240,
              // which stay different after the cut to five bits, so the five cursors can be told
              // apart.
              return (x == 8 || y == 8) ? Rgba5551(255, static_cast<uint8_t>(60 * i), 0) : 0u;
            }));
  }
  const Picture letterPanel{"letter-panel", 8, 32, 32, 80, 240, 280, 140};
  picture(a.letterPanelImage, letterPanel, Texels(letterPanel, [](int32_t x, int32_t y) {
            return (x == 0 || y == 0 || x == 31 || y == 31) ? 12u : 0u;  // a frame, open in the middle
          }));
  const Picture letters{"letters", 4, 100, 50, 0, 0, 100, 50};
  // Ten by five cells of 10 x 10, one for each of the 50 glyph codes.
  picture(a.lettersImage, letters, Texels(letters, [](int32_t x, int32_t y) { return (x % 10 < 8 && y % 10 < 8) ? 10u : 2u; }));
  const Picture highlight{"letter-highlight", 8, 8, 8, 0, 0, 22, 20};
  picture(a.letterHighlightImage, highlight, Texels(highlight, [](int32_t, int32_t) { return 15u; }));
  const Picture select{"select", 16, 16, 16, 0, 0, 16, 16};
  picture(a.selectButtonImage, select, Texels(select, [](int32_t, int32_t) { return Rgba5551(0, 160, 0); }));
  const Picture cancel{"cancel", 16, 16, 16, 0, 0, 16, 16};
  picture(a.cancelButtonImage, cancel, Texels(cancel, [](int32_t, int32_t) { return Rgba5551(200, 0, 0); }));
  // Letter cells of 16 x 16: ink (15) is a 6 x 8 box outline from column 2,
  // with a bar whose row tells the letters apart.
  const Picture sheet{"glyph-sheet", 4, 800, 16, 0, 0, 800, 16};
  picture(a.glyphSheetImage, sheet, Texels(sheet, [](int32_t x, int32_t y) -> uint32_t {
            // The subtraction undoes the flip in Texels, so the shape is described in stored rows.
            // The bar's row repeats after six cells: A and G both have it at row 3, H at row 4.
            const int32_t c = x / 16, u = x % 16, row = 15 - y;  // row 0 is the sheet's first (bottom) row
            if (u < 2 || u > 7 || row < 2 || row > 9) return 0;
            const bool edge = u == 2 || u == 7 || row == 2 || row == 9 || row == 3 + c % 6;
            return edge ? 15u : 0u;
          }));
  const Picture style{"style", 8, 16, 16, 0, 0, 40, 40};
  // A disc of radius just over 6 around (8, 8), enlarged two and a half times when drawn at 40 x
  // 40.
  picture(a.styleImage, style, Texels(style, [](int32_t x, int32_t y) { return ((x - 8) * (x - 8) + (y - 8) * (y - 8) < 40) ? 15u : 0u; }));

  // Slot thumbnails in two columns; icons, style pictures.
  for (uint32_t i = 0; i < 10; ++i) {
    // Even slots go in the left column and odd ones in the right: slot 7 is at x = 170, y = 162.
    // Rows are 30 apart for pictures 28 high, which leaves a gap of 2.
    const Picture slot{Numbered("slot", i), 8, 40, 28, 40 + 130 * static_cast<int32_t>(i % 2),
                       72 + 30 * static_cast<int32_t>(i / 2), 40, 28};
    listed(a.slotImages, i, slot, Texels(slot, [i](int32_t x, int32_t y) {
             // Diagonal stripes cut through the block, shifted by the slot's number. The shift
             // repeats after seven, so slot 7 has the same picture as slot 0.
             return (x >= 5 && x < 35 && y >= 2 && y < 24 && (x + y + static_cast<int32_t>(i)) % 7 != 0) ? 12u : 0u;
           }));
  }
  for (uint32_t i = 0; i < 13; ++i) {
    const Picture icon{Numbered("icon", i), 4, 64, 14, 0, 0, 64, 14};
    // As many bars as the tool's number.
    listed(a.toolIcons, i, icon, Texels(icon, [i](int32_t x, int32_t y) {
             // Bars are 3 wide and 5 apart: icon 0 is empty, and the twelfth bar of icon 12 ends
             // at column 57, inside the 64.
             return (y >= 3 && y < 11 && x % 5 < 3 && x / 5 < static_cast<int32_t>(i)) ? 15u : 0u;
           }));
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const Picture rect{Numbered("rectangle-style", i), 4, 64, 42, 0, 0, 64, 42};
    listed(a.rectangleStyleImages, i, rect, Texels(rect, [i](int32_t x, int32_t y) {
             const bool inside = x >= 12 && x < 52 && y >= 8 && y < 34;
             const bool edge = x == 12 || x == 51 || y == 8 || y == 33;
             // Even styles are filled and odd ones are a one-texel outline; styles 2 and 3 repeat
             // the pictures of 0 and 1.
             return inside && ((i % 2 == 0) || edge) ? 15u : 0u;
           }));
    const Picture ellipse{Numbered("ellipse-style", i), 4, 64, 42, 0, 0, 64, 42};
    listed(a.ellipseStyleImages, i, ellipse, Texels(ellipse, [i](int32_t x, int32_t y) {
             // Half-widths of 20 make the first two styles ellipses; 13, equal to the half-height,
             // makes the last two circles. Odd styles keep only the rim, where d is 0.7 to 1.
             const float dx = static_cast<float>(x - 32) / (i < 2 ? 20.0f : 13.0f), dy = static_cast<float>(y - 21) / 13.0f;
             const float d = dx * dx + dy * dy;
             return (i % 2 == 0 ? d <= 1.0f : (d <= 1.0f && d >= 0.7f)) ? 15u : 0u;
           }));
  }

  // Layout: canvas area, the two palette rows (moved under the canvas when
  // a car opens), pen diameters 1, 3, 5, 7, 9 and five bands of 17 rows.
  s.Rect(a.layoutRects[0], 300, 70, 256, 200);
  s.Rect(a.layoutRects[1], 0, 0, 48, 22);
  s.Rect(a.layoutRects[2], 0, 0, 232, 22);
  for (uint32_t k = 0; k < 5; ++k) {
    // A rectangle takes four words, 16 bytes, so the five for the pens follow one another without
    // gaps.
    s.Rect(a.layoutRects[3] + 16 * k, 0, 0, static_cast<int32_t>(2 * k + 1), 8);
    s.Rect(a.layoutRects[4] + 16 * k, 0, 0, 24, 17);
  }
  for (uint32_t g = 0; g < 50; ++g) {
    // Records are 28 bytes apart, and record g describes cell g of the glyph sheet. The left edge
    // and width must follow the box drawn there if its columns change.
    const uint32_t at = a.glyphs + 28 * g;
    s.Byte(at + 8, static_cast<uint8_t>(kGlyphCodes[g]));
    s.Word(at + 12, 2);  // left
    s.Word(at + 16, 5);  // width: columns 2 to 7
    s.Word(at + 20, 1);
    s.Word(at + 24, 1);
  }
  const uint8_t bars[9] = {220, 40, 40, 40, 200, 40, 40, 80, 230};
  for (uint32_t i = 0; i < 9; ++i) s.Byte(a.barColours + i, bars[i]);
  uint32_t text = kStrings;
  auto texts = [&](uint32_t list, std::initializer_list<const char*> values) {
    uint32_t i = 0;
    for (const char* v : values) {
      s.Text(text, v);
      s.Word(list + 4 * i++, text);
      // Each text gets 0x40 bytes, room for 63 characters and the closing zero. The address runs
      // on across the calls, so no list overwrites another's texts.
      text += 0x40;
    }
  };
  texts(a.channelLabels, {"RED", "GREEN", "BLUE"});
  texts(a.penStyleTexts, {"ROUND PEN", "SQUARE PEN"});
  texts(a.stampStyleTexts, {"PLAIN TEXT", "TEXT WITH SHADOW"});
  texts(a.rectangleStyleTexts, {"FILLED", "OUTLINE", "ROUNDED", "ROUNDED OUTLINE"});
  texts(a.ellipseStyleTexts, {"FILLED ELLIPSE", "ELLIPSE OUTLINE", "FILLED CIRCLE", "CIRCLE OUTLINE"});
  for (uint32_t v = 0; v < 10; ++v) {
    // A tenth of a full turn per step, so the ten directions stand 36 degrees apart; number 5
    // points at about (-1, 0, 0.3). They are not of unit length.
    const float angle = 0.6283185f * static_cast<float>(v);
    const float d[3] = {std::cos(angle), std::sin(angle), 0.3f};
    // Floats are stored as their bit patterns, so they get the same byte order as the integer
    // words.
    for (uint32_t k = 0; k < 3; ++k) s.Word(a.viewDirections + 12 * v + 4 * k, std::bit_cast<uint32_t>(d[k]));
  }
  s.Byte(a.outlineShades, 64);
  s.Byte(a.outlineShades + 4, 192);
  s.Byte(a.outlineShades + 8, 2);
  s.bytes.resize(s.bytes.size() + 64, 0);
}

}  // namespace

std::vector<uint8_t> PaintShopSegment(const PaintShopPicturePlacer& place) {
  SegmentWriter s;
  LayOutPaintShop(s, place);
  // A member of a local object is not moved implicitly on return; without the move the whole
  // segment would be copied.
  return std::move(s.bytes);
}

void WritePaintShopCartridge(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory / "data");
  uint32_t rom = kFirstRom;
  // The callback also creates the texel files, so the data directory has to exist before the
  // segment is built.
  std::vector<uint8_t> segment = PaintShopSegment([&](const std::string& name, const std::vector<uint8_t>& texels) {
    WriteFile(directory / "data" / (name + ".bin"), std::string(texels.begin(), texels.end()));
    const uint32_t at = rom;
    rom += 0x1000;
    return at;
  });
  // The release's whole length, as the import writes it: a shorter segment
  // is refused as cut.
  const uint64_t length = FindRomReleaseInfo(RomRelease::Usa)->segmentLength;
  // Pads with zeros and never cuts: a segment already long enough stays as it is.
  if (segment.size() < length) segment.resize(length, 0);
  WriteFile(directory / "segment.bin", std::string(segment.begin(), segment.end()));

  GameConfig ini;
  RecordCartridgeRelease(ini, RomRelease::Usa);
  SaveIni(ini, directory / "cartridge.ini");

  PngImage reflection;
  reflection.width = reflection.height = 8;
  // One colour for all 64 pixels, four bytes each, which matches the 8 x 8 size set above.
  for (uint32_t i = 0; i < 64; ++i) reflection.pixels.insert(reflection.pixels.end(), {180, 190, 200, 255});
  const std::vector<uint8_t> png = EncodePng(reflection);
  WriteFile(directory / "data" / "menu-reflection.png", std::string(png.begin(), png.end()));
}

}  // namespace brackwind::test
