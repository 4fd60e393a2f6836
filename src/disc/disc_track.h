#pragma once
// The common description of a disc image: one record per track saying where
// its stored sectors lie, plus the small helpers that the format readers
// share (companion-file lookup, data-file names stored in descriptors, the
// overlap check of file pieces, byte readers).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disc/temporary_disc.h"

namespace brackwind {

// Bytes of a raw (full) CD sector and of a sector's user data.
inline constexpr std::uint32_t kRawSector = 2352;
inline constexpr std::uint32_t kCookedSector = 2048;

// One contiguous run of a track's sectors inside one file.
struct DiscTrackPiece {
  std::filesystem::path path;
  std::uint64_t offset = 0;      // byte position of the piece's first sector
  std::int64_t sectorCount = 0;  // sectors of the owning track's sector size
};

struct DiscTrack {
  std::int32_t number = 0;  // from 1
  bool audio = false;
  std::uint32_t sectorSize = 0;  // 2048 to 2448 bytes per stored sector
  std::filesystem::path path;    // the file of the track (or of its first piece)
  std::int64_t firstSector = 0;  // used only when pieces is empty
  std::int64_t sectorCount = 0;
  std::vector<DiscTrackPiece> pieces;
  // Where the 2048 user bytes sit inside a stored data sector; absent means
  // 0 below 2352-byte sectors and 16 (after the Mode 1 header) from 2352 on.
  std::optional<std::uint32_t> userDataOffset;
  // Keeps a decoded image alive while any track refers to it.
  std::shared_ptr<TemporaryDisc> storage;
};

using DiscTrackList = std::vector<DiscTrack>;

// The narrow (UTF-8 on this platform) form of a path, used in messages,
// extension tests and the case-insensitive comparisons.
std::string NarrowPath(const std::filesystem::path& path);

// The file itself when it is a regular file, else a regular file of the same
// name compared case-insensitively in the same folder, else path unchanged.
std::filesystem::path FindCompanionFile(const std::filesystem::path& path);

// Turns a name stored inside a descriptor (8-bit UTF-8, or UTF-16LE when
// wide) into the path of a data file beside the descriptor. Nothing when no
// name can be decoded; a decoded name always gives a path, existing or not.
std::optional<std::filesystem::path> ResolveDataFileName(std::span<const std::uint8_t> bytes,
                                                         std::size_t offset, bool wide,
                                                         const std::filesystem::path& descriptorPath);
// The same for an 8-bit name of unknown encoding: UTF-8 first, then
// Windows-1252.
std::optional<std::filesystem::path> ResolveNarrowDataFileName(
    const std::filesystem::path& descriptorPath, std::string_view name);

// False when a piece is malformed or two pieces of the list share bytes of
// one file.
bool CheckTrackOverlap(std::span<const DiscTrack> tracks);

// Unsigned numbers of width 0 to 8 bytes; callers check the bounds first.
std::uint64_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width);
std::uint64_t ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width);

// Bytes [offset, offset + length) of an open binary stream; nothing beyond
// 16 MiB, for a negative offset or when the seek or read fails.
inline constexpr std::uint64_t kMaxFileRange = 16u * 1024u * 1024u;
std::optional<std::vector<std::uint8_t>> ReadFileRange(std::istream& stream, std::int64_t offset,
                                                       std::uint64_t length);

// A bounds-checked reader over a byte buffer; any short read empties it and
// clears ok, so a parser can read a whole record and test ok once.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  std::uint64_t ReadLittleEndian(std::size_t n);
  std::span<const std::uint8_t> Take(std::size_t n);
  std::span<const std::uint8_t> TakeLengthPrefixed();

  std::size_t remaining() const { return rest_.size(); }
  bool ok() const { return ok_; }

 private:
  void Fail();

  std::span<const std::uint8_t> rest_;
  bool ok_ = true;
};

}  // namespace brackwind
