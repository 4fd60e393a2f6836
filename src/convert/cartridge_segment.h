#pragma once
// The main segment of an installed cartridge import, read by cartridge RAM
// address (segment byte k is address 0x80200000 + k), with the manifest
// names of the assets that the segment's tables point at by image offset.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/cartridge_tables.h"
#include "sdl/pack_file.h"
#include "sdl/settings.h"

namespace brackwind {

inline constexpr uint32_t kSegmentBaseAddress = 0x80200000u;

// The key of cartridge.ini's [Cartridge] section that names the release
// itself ("usa", "jpn", "eur" or "asia") beside Region, which records the
// asia release as "usa".
inline constexpr std::string_view kCartridgeReleaseKey = "Release";

struct CartridgeSegment {
  std::vector<uint8_t> bytes;
  std::map<uint32_t, std::string> names;

  uint8_t ReadByte(uint32_t address) const;
  // Big-endian; bytes past the end read as 0.
  uint32_t ReadWord(uint32_t address) const;
  // Up to the first zero byte or the end of the segment.
  std::string ReadString(uint32_t address) const;
  bool Contains(uint32_t address, uint64_t length) const;
  // The manifest name of the asset that starts exactly at this image offset.
  std::optional<std::string> NameAt(uint32_t imageOffset) const;
};

uint32_t SegmentWordAt(const CartridgeSegment* segment, uint32_t address);
float SegmentFloatAt(const CartridgeSegment* segment, uint32_t address);

// The release of a cartridge import directory: its cartridge.ini's Region,
// made asia when the release record says so. Nothing for a directory
// without a known region.
std::optional<RomRelease> ReadCartridgeRelease(const PackEntry& directory);

// Loads segment.bin of a cartridge import directory with the names of its
// release's manifest. Failures are logged and give nothing.
std::optional<CartridgeSegment> LoadCartridgeSegments(const PackEntry& directory);

// Records the release in a cartridge.ini document: Region as the packs know
// it (asia as "usa") and the release under kCartridgeReleaseKey.
void RecordCartridgeRelease(GameConfig& ini, RomRelease release);

}  // namespace brackwind
