#pragma once
// The main segment as the menu converters read it during an import: the
// image bytes from 0x1000, addressed by cartridge RAM address.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "convert/import_files.h"

namespace brackwind {

struct SegmentView {
  std::span<const uint8_t> bytes;

  static constexpr uint32_t kBase = 0x80200000u;

  bool HasRange(uint32_t address, uint64_t size) const {
    return address >= kBase && uint64_t{address - kBase} + size <= bytes.size();
  }
  // No bounds test: callers test HasRange first.
  uint32_t Word(uint32_t address) const { return LoadBigEndian32(bytes.data() + (address - kBase)); }
  uint8_t Byte(uint32_t address) const { return bytes[address - kBase]; }
  // The raw bytes up to the next NUL; nothing when the address is outside
  // or no NUL follows before the end.
  std::optional<std::string> String(uint32_t address) const {
    if (!HasRange(address, 1)) {
      return std::nullopt;
    }
    const size_t start = address - kBase;
    for (size_t i = start; i < bytes.size(); ++i) {
      if (bytes[i] == 0) {
        return std::string(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(i));
      }
    }
    return std::nullopt;
  }
};

}  // namespace brackwind
