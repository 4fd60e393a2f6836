#pragma once
// Disc images of a fixed header followed by raw (possibly still scrambled)
// or cooked sectors, decoded into a plain image in a temporary disc.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "sdl/import_progress.h"
#include "disc/temporary_disc.h"

namespace brackwind {

inline constexpr std::size_t kPdiHeaderBytes = 304;

std::expected<DecodedDisc, std::string> DecodePdi(const std::filesystem::path& path, const ImportProgress& progress);

struct PdiSectorSize {
  std::uint64_t size = 0;
  bool raw = false;
};
// The stored sector size, found by looking for the primary volume
// descriptor at sector 16 (or 166 after a lead-in) of the data.
std::optional<PdiSectorSize> FindPdiSectorSize(std::istream& in, std::uint64_t dataBytes);

bool HasSectorSync(std::span<const std::uint8_t> sector);
// Undoes the scrambling of a raw sector that still carries it (sync
// pattern intact, mode byte 0x61 or 0x62); leaves any other sector alone.
void DescrambleSector(std::span<std::uint8_t> sector);
bool IsPrimaryVolumeDescriptor(std::span<const std::uint8_t> user, std::uint64_t sectorsAvailable);

// The 2340-byte sequence that scrambles bytes 12 to 2351 of a raw sector.
std::span<const std::uint8_t, 2340> EcmaScramblerTable();

}  // namespace brackwind
