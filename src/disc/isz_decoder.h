#pragma once
// Compressed disc images in one file or split over segment files, decoded
// into a plain image in a temporary disc.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "sdl/import_progress.h"
#include "disc/temporary_disc.h"

namespace brackwind {

std::expected<DecodedDisc, std::string> DecodeIsz(const std::filesystem::path& path, const ImportProgress& progress);

// The path of segment file n of the image whose first file is firstPath
// (n = 0 is the first file itself).
std::filesystem::path IszSegmentPath(const std::filesystem::path& firstPath, unsigned n);

// XORs bytes with the fixed mask of the image's tables; tableOffset is the
// position of bytes[0] within its table.
void UnmaskIszBytes(std::span<std::uint8_t> bytes, std::uint64_t tableOffset);

}  // namespace brackwind
