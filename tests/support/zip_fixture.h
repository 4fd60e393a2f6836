#pragma once
// ZIP archives built in memory for the scanner's tests and fuzz seeds, with
// switches for the damage a user's archive may carry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brackwind::test {

struct ZipFixtureEntry {
  std::string name = {};
  std::vector<uint8_t> data = {};
  bool deflate = false;
  // Damage: values written in place of the true ones.
  std::optional<uint32_t> crc = std::nullopt;
  std::optional<uint32_t> compressedSize = std::nullopt;
  std::optional<uint32_t> uncompressedSize = std::nullopt;
  uint16_t flags = 0;
  uint16_t localMethod = 0xFFFF;  // 0xFFFF: the same as the central header's
};

struct ZipFixtureOptions {
  std::string comment = {};
  std::vector<uint8_t> trailing = {};  // bytes after the end record
  std::optional<uint16_t> entriesOnDisk = std::nullopt;
};

std::vector<uint8_t> BuildZipFixture(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureOptions& options = {});

// Raw deflate of the bytes (no zlib header).
std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& bytes);

}  // namespace brackwind::test
