/*
 * Assembles a console model image in memory. Each Add call appends a block and returns its console
 * address, which later blocks and commands can point at, so data normally goes in before whatever
 * refers to it. The gbi helpers encode commands as pairs of words, and AddList stores a sequence
 * of them as one block. Set32 and Set16 patch bytes that already exist, such as pointers in a
 * header reserved by the constructor. They take offsets into the bytes, while Add returns
 * addresses that include the base; Offset turns one into the other.
 */
#pragma once
// Builds synthetic console model images in code: vertex records, display
// lists, texels and palettes laid out big-endian at a base address.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brackwind::test {

using Command = std::pair<uint32_t, uint32_t>;

// Takes 16 bytes in the image. AddVertices writes it field by field, so the host's byte order and
// padding do not matter.
struct ConsoleVertex {
  int16_t x = 0, y = 0, z = 0;
  uint16_t flag = 0;
  int16_t s = 0, t = 0;
  uint8_t c[4] = {0, 0, 0, 255};
};

class ModelImage {
 public:
  // The header bytes start as zeros and push the first block behind them: with 284 header bytes
  // the first Add lands at offset 288.
  explicit ModelImage(uint32_t base = 0, size_t headerBytes = 0) : base_(base), bytes_(headerBytes, 0) {}

  uint32_t base() const { return base_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // The view is good only until the next Add, which may move the bytes.
  std::span<const uint8_t> span() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  // Appends raw bytes at the next multiple of 8 and returns their console address.
  uint32_t Add(std::span<const uint8_t> data) {
    // Rounds the size up to a multiple of 8 with zeros: 13 becomes 16, and 16 stays. The data must
    // not view this image's own bytes, because the resize can move them.
    bytes_.resize((bytes_.size() + 7) & ~size_t{7}, 0);
    const auto at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return base_ + at;
  }
  uint32_t AddVertices(const std::vector<ConsoleVertex>& vertices) {
    std::vector<uint8_t> data;
    for (const ConsoleVertex& v : vertices) {
      Put16(data, static_cast<uint16_t>(v.x));
      Put16(data, static_cast<uint16_t>(v.y));
      Put16(data, static_cast<uint16_t>(v.z));
      Put16(data, v.flag);
      Put16(data, static_cast<uint16_t>(v.s));
      Put16(data, static_cast<uint16_t>(v.t));
      data.insert(data.end(), v.c, v.c + 4);
    }
    return Add(data);
  }
  // Stores the commands exactly as given; the caller supplies the End or Branch that closes the
  // list.
  uint32_t AddList(const std::vector<Command>& commands) {
    std::vector<uint8_t> data;
    for (const auto& [w0, w1] : commands) {
      Put32(data, w0);
      Put32(data, w1);
    }
    return Add(data);
  }
  uint32_t Add16(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> data;
    for (uint16_t v : values) Put16(data, v);
    return Add(data);
  }
  // The address must not lie below the base, or the unsigned subtraction wraps.
  uint32_t Offset(uint32_t address) const { return address - base_; }
  // Overwrites four bytes in place and never grows the image, so they must exist already.
  void Set32(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void Set16(size_t offset, uint16_t v) {
    bytes_[offset] = static_cast<uint8_t>(v >> 8);
    bytes_[offset + 1] = static_cast<uint8_t>(v);
  }

  static void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  static void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v));
  }

 private:
  uint32_t base_;
  std::vector<uint8_t> bytes_;
};

// Display-list commands of the console's geometry microcode.
namespace gbi {
// Loading 4 vertices from slot 2 gives the first word 0x04041000; the low ten bits stay zero.
inline Command Vertices(uint32_t address, uint32_t n, uint32_t first = 0) {
  return {(0x04u << 24) | (first << 17) | (n << 10), address};
}
// Indices are stored doubled, one to a byte: 1, 2, 3 give 0x020406. An index above 127 would spill
// into the byte beside it.
inline uint32_t TriangleWord(uint32_t a, uint32_t b, uint32_t c) { return (a * 2) << 16 | (b * 2) << 8 | (c * 2); }
inline Command Triangle(uint32_t a, uint32_t b, uint32_t c) { return {0xBF000000u, TriangleWord(a, b, c)}; }
inline Command Triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  return {0xB1000000u | TriangleWord(a, b, c), TriangleWord(d, e, f)};
}
inline Command Call(uint32_t address) { return {0x06000000u, address}; }
inline Command Branch(uint32_t address) { return {0x06010000u, address}; }
inline Command End() { return {0xB8000000u, 0}; }
inline Command SetGeometry(uint32_t bits) { return {0xB7000000u, bits}; }
inline Command ClearGeometry(uint32_t bits) { return {0xB6000000u, bits}; }
// The data word is passed through unshifted, so its bits must already stand at the position that
// shift names.
inline Command OtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
  return {0xB9000000u | (shift << 8) | length, data};
}
inline Command OtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
  return {0xBA000000u | (shift << 8) | length, data};
}
inline Command Texture(bool on, uint32_t tile, uint32_t scaleS = 0xFFFF, uint32_t scaleT = 0xFFFF) {
  return {0xBB000000u | (tile << 8) | (on ? 1u : 0u), (scaleS << 16) | scaleT};
}
inline Command Combine(uint32_t w0, uint32_t w1) { return {0xFC000000u | (w0 & 0xFFFFFF), w1}; }
inline Command PrimColor(uint32_t rgba) { return {0xFA000000u, rgba}; }
inline Command EnvColor(uint32_t rgba) { return {0xFB000000u, rgba}; }
inline Command SetImage(uint32_t address) { return {0xFD000000u, address}; }
inline Command SetTile(uint32_t tile, uint32_t format, uint32_t size, uint32_t line, uint32_t tmem,
                       uint32_t palette = 0, uint32_t cmT = 0, uint32_t maskT = 0, uint32_t shiftT = 0,
                       uint32_t cmS = 0, uint32_t maskS = 0, uint32_t shiftS = 0) {
  // No field is masked, so a value too wide for its place would corrupt its neighbour.
  return {0xF5000000u | (format << 21) | (size << 19) | (line << 9) | tmem,
          (tile << 24) | (palette << 20) | (cmT << 18) | (maskT << 14) | (shiftT << 10) | (cmS << 8) |
              (maskS << 4) | shiftS};
}
// Tile size in texels (converted to 10.2 fixed point).
inline Command TileSize(uint32_t tile, uint32_t width, uint32_t height, uint32_t uls = 0, uint32_t ult = 0) {
  // Width and height are in texels, but uls and ult are already in quarter texels. A 16x8 tile at
  // the origin gives 60 and 28, packed as 0x03C01C below the tile number.
  return {0xF2000000u | (uls << 12) | ult, (tile << 24) | (((width - 1) * 4 + uls) << 12) | ((height - 1) * 4 + ult)};
}
inline Command LoadBlock(uint32_t tile) { return {0xF3000000u, tile << 24}; }
inline Command LoadPalette(uint32_t tile) { return {0xF0000000u, tile << 24}; }
inline Command Sync() { return {0xE7000000u, 0}; }
// No-op commands that carry text six bytes at a time.
inline std::vector<Command> Label(const std::string& text) {
  std::vector<Command> out;
  std::string t = text;
  // The terminator goes in before the padding, so text of exactly six characters takes two
  // commands, while five characters still fit in one.
  t.push_back('\0');
  while (t.size() % 6) t.push_back('\0');
  for (size_t i = 0; i < t.size(); i += 6) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(t[i + k])); };
    out.push_back({0xC0000000u | (b(0) << 8) | b(1), (b(2) << 24) | (b(3) << 16) | (b(4) << 8) | b(5)});
  }
  return out;
}
}  // namespace gbi

}  // namespace brackwind::test
