#pragma once
// The ISO 9660 file system on a disc's data track: the volume descriptors
// (Joliet preferred to the primary one) and a flat list of the files of the
// directory tree, depth first in record order.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "disc/sector_reader.h"

namespace brackwind {

// One file of the disc source.
struct DiscEntry {
  std::filesystem::path relativePath;  // below the disc's root
  std::uint32_t firstSector = 0;       // first logical sector of the extent (images)
  std::uint32_t size = 0;              // length in bytes (images)
  std::filesystem::path sourcePath;    // full path for a directory source; empty inside an image
};

// Directories more than this many levels below the root fail the volume.
inline constexpr int kMaxIsoDepth = 8;

std::expected<std::vector<DiscEntry>, std::string> ReadIsoVolume(DataTrackReader& reader);

// Appends the files of one directory and everything below it. visited holds
// the extents of the directories walked so far: a record that leads back to
// one of them fails the walk, so that no crafted tree is walked more than
// once per directory.
bool WalkIsoDirectory(DataTrackReader& reader, std::uint32_t firstSector, std::uint32_t dataLength,
                      const std::filesystem::path& relativePath, bool joliet, int depth,
                      std::vector<DiscEntry>& entries, std::set<std::uint32_t>& visited);

// A file identifier as UTF-8 without its version (";1") and without a
// trailing dot of a name recorded without extension.
std::string ReadIsoName(std::span<const std::uint8_t> identifier, bool joliet);

}  // namespace brackwind
