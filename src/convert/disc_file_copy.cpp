/*
 * Copies a file's run of consecutive sectors from the data track to the file system, one bounded
 * piece at a time. An entry of size 0 skips the loop and yields an empty file.
 */
#include "convert/disc_file_copy.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace brackwind {
namespace fs = std::filesystem;

std::optional<std::string> CopyDiscFile(DataTrackReader& reader, const DiscEntry& entry, const fs::path& target) {
  constexpr std::uint64_t kUserBytes = 2048;
  constexpr std::uint64_t kPieceBytes = kDiscCopySectors * kUserBytes;
  // A folder that could not be made shows up as a failed open just below.
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return fmt::format("{} cannot be written.", target.string());
  const auto cutShort = [&] { return fmt::format("{} is cut short on the disc.", entry.relativePath.string()); };
  const auto writeFailed = [&] { return fmt::format("Cannot write {}.", target.string()); };

  std::vector<std::uint8_t> user;
  std::uint64_t written = 0;
  std::uint64_t sector = entry.firstSector;
  while (written < entry.size) {
    const std::uint64_t piece = std::min<std::uint64_t>(entry.size - written, kPieceBytes);
    // Rounds up to whole sectors: 600000 bytes are read as 256 sectors, then 37 for the remaining
    // 75712 bytes.
    const auto sectors = static_cast<std::uint32_t>((piece + kUserBytes - 1) / kUserBytes);
    // The sum is taken in 64 bits, so a sector number too large for the reader is caught before
    // the cast would wrap it.
    if (sector + sectors > 0xFFFFFFFFu) return cutShort();
    if (!reader.ReadUserData(static_cast<std::uint32_t>(sector), sectors, user) || user.size() < piece) {
      return cutShort();
    }
    // Each write is checked, so a full disk stops the copy at once rather
    // than after the whole file has been read.
    if (!out.write(reinterpret_cast<const char*>(user.data()), static_cast<std::streamsize>(piece))) {
      return writeFailed();
    }
    written += piece;
    sector += kDiscCopySectors;
  }
  // Closing flushes the stream's buffer, so a late write error shows only after it.
  out.close();
  if (!out) return writeFailed();
  return std::nullopt;
}

}  // namespace brackwind
