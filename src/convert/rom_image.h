#pragma once
// Cartridge images: byte order, identification of the release, and the
// extraction of the main segment and the manifest's assets.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/cartridge_tables.h"
#include "convert/import_progress.h"

namespace brackwind {

// Puts an image into the console's big-endian order, told by its first
// word: 0x80371240 as it is, 0x37804012 with every 16-bit pair swapped,
// 0x40123780 with every 32-bit word reversed. False (nothing changed) for a
// span shorter than 4 bytes, not a multiple of 4, or with another first word.
bool NormalizeN64ByteOrder(std::span<uint8_t> image);

// The release whose digest the normalised image has, in table order.
std::expected<RomRelease, std::string> IdentifyRomRelease(std::span<const uint8_t> image);

// Reads, normalises and identifies an image file.
std::expected<RomRelease, std::string> ProbeRomImage(const std::filesystem::path& path);

// Writes segment.bin (the segment from image byte 0x1000) and every asset of
// the manifest as <name>.bin under the directory, zlib assets inflated. The
// messages are lower-case fragments for the caller's sentence.
std::optional<std::string> ExtractRomImage(std::span<const uint8_t> image, std::string_view manifest,
                                           uint64_t segmentLength, const std::filesystem::path& directory,
                                           const ImportProgress& progress);

// The content of a chunked zlib asset at the start of the span (which may
// run past the asset): stored length, unpacked length, then chunks of a
// length word and one zlib stream, each padded to an even length.
std::expected<std::vector<uint8_t>, std::string> DecodeChunkedAsset(std::span<const uint8_t> bytes);

// Inflates one whole zlib stream onto the end of `out`; the stream must end
// exactly at the end of the span.
std::optional<std::string> InflateZlibChunk(std::span<const uint8_t> stream, std::vector<uint8_t>& out);

}  // namespace brackwind
