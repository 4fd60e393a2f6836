/*
 * Grows one byte vector that represents memory from kBase upwards, so an address is kBase plus an
 * offset into it. New pieces are reserved at the end as zeroed space and then filled, while single
 * words and bytes can be rewritten later by address.
 */
#pragma once
// Builds a synthetic main segment piece by piece: each Put returns the
// cartridge RAM address of what it placed.
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/cartridge_fixture.h"

namespace brackwind::test {

class SegmentBuilder {
 public:
  static constexpr uint32_t kBase = 0x80200000u;

  uint32_t Reserve(size_t size) {
    const auto address = static_cast<uint32_t>(kBase + bytes.size());
    // Rounds the new end up to a multiple of four, so the next address is aligned: 5 bytes in an
    // empty segment give (0 + 5 + 3) / 4 * 4 = 8.
    bytes.resize((bytes.size() + size + 3) / 4 * 4, 0);
    return address;
  }
  uint32_t String(std::string_view text) {
    const uint32_t address = Reserve(text.size() + 1);
    std::copy(text.begin(), text.end(), bytes.begin() + (address - kBase));
    return address;
  }
  uint32_t Words(std::initializer_list<uint32_t> words) {
    const uint32_t address = Reserve(words.size() * 4);
    size_t i = 0;
    for (uint32_t word : words) {
      Word(address + static_cast<uint32_t>(4 * i++), word);
    }
    return address;
  }
  void Word(uint32_t address, uint32_t value) { PutBigEndian32(bytes, address - kBase, value); }
  void Byte(uint32_t address, uint8_t value) { bytes.at(address - kBase) = value; }

  std::vector<uint8_t> bytes;
};

}  // namespace brackwind::test
