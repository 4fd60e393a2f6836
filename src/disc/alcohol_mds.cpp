/*
 * Turns a binary MDS descriptor into a list of tracks whose pieces point at byte ranges of the
 * data files. The whole descriptor is read into memory, then walked from header to sessions, from
 * a session to its track blocks, and from a block to its extra record and file names. The offsets
 * of these tables are tested with Fits before their records are read. Tracks are appended in
 * number order, so the size of the list doubles as the number of the last track read.
 */
#include "disc/alcohol_mds.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace brackwind {
namespace {

constexpr const char* kInvalidMds = "Invalid or unsupported Alcohol MDS metadata.";
constexpr std::size_t kHeaderBytes = 88;
constexpr std::size_t kSessionBytes = 24;
constexpr std::size_t kTrackBytes = 80;
constexpr std::size_t kExtraBytes = 8;
constexpr std::size_t kFileNameBytes = 16;

// Whether count records of size bytes at offset lie inside the descriptor.
bool Fits(std::size_t total, std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping, and dividing avoids a product that could
  // overflow. With total 100, offset 40 and size 24, 60 / 24 gives 2, so two records fit and three
  // do not.
  return offset <= total && count <= (total - offset) / size;
}

// The user-data offset of a data track, by its mode bits and its sector
// size without subchannel; nothing for a combination that is refused.
std::optional<std::uint32_t> UserDataOffset(unsigned modeBits, std::uint64_t size) {
  if (modeBits == 1) return size == 2352 ? std::optional<std::uint32_t>(0) : std::nullopt;
  if (modeBits == 2) {
    if (size == 2048) return 0;
    // A raw sector has 12 sync bytes and a 4-byte header before its data.
    if (size == 2352) return 16;
    return std::nullopt;
  }
  if (modeBits == 5 || modeBits == 6) return std::nullopt;
  if (size == 2048) return 0;
  if (size == 2336) return 8;
  // 12 sync bytes, a 4-byte header and an 8-byte subheader come before the data.
  if (size == 2352) return 24;
  return std::nullopt;
}

}  // namespace

std::expected<DiscTrackList, std::string> ReadAlcoholMds(const std::filesystem::path& mdsPath) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(mdsPath, ec);
  if (ec || size > kMaxFileRange) return std::unexpected(kInvalidMds);
  std::ifstream in(mdsPath, std::ios::binary);
  const auto read = ReadFileRange(in, 0, size);
  if (!read) return std::unexpected(kInvalidMds);
  const std::span<const std::uint8_t> d(*read);
  const std::size_t total = d.size();

  // The length is tested first, as the header reads here and below use fixed offsets.
  if (total < kHeaderBytes || std::string_view(reinterpret_cast<const char*>(d.data()), 16) != "MEDIA DESCRIPTOR" ||
      d[16] != 1 || ReadLittleEndian(d, 18, 2) > 2) {
    return std::unexpected(kInvalidMds);
  }
  const std::uint64_t sessions = ReadLittleEndian(d, 20, 2);
  const std::uint64_t sessionOffset = ReadLittleEndian(d, 80, 4);
  if (sessions < 1 || sessions > 99 || !Fits(total, sessionOffset, sessions, kSessionBytes)) {
    return std::unexpected(kInvalidMds);
  }

  DiscTrackList tracks;
  for (std::uint64_t s = 0; s < sessions; ++s) {
    const auto session = d.subspan(static_cast<std::size_t>(sessionOffset + s * kSessionBytes), kSessionBytes);
    const std::uint64_t blocks = session[10];
    const std::uint64_t firstTrack = ReadLittleEndian(session, 12, 2);
    const std::uint64_t lastTrack = ReadLittleEndian(session, 14, 2);
    const std::uint64_t trackOffset = ReadLittleEndian(session, 20, 4);
    // Track numbers run on across sessions, and lastTrack is known to be no smaller than
    // firstTrack before the two are subtracted. There may be more blocks than tracks, since
    // lead-in entries take blocks too.
    if (ReadLittleEndian(session, 8, 2) != s + 1 || firstTrack != tracks.size() + 1 || lastTrack < firstTrack ||
        lastTrack > 99 || blocks < lastTrack - firstTrack + 1 || !Fits(total, trackOffset, blocks, kTrackBytes)) {
      return std::unexpected(kInvalidMds);
    }
    for (std::uint64_t b = 0; b < blocks; ++b) {
      const auto block = d.subspan(static_cast<std::size_t>(trackOffset + b * kTrackBytes), kTrackBytes);
      const std::uint8_t point = block[4];
      if (point >= 0xA0 && point <= 0xA2) continue;  // lead-in entries
      const std::uint64_t extraOffset = ReadLittleEndian(block, 12, 4);
      const std::uint64_t names = ReadLittleEndian(block, 48, 4);
      const std::uint64_t namesOffset = ReadLittleEndian(block, 52, 4);
      const std::uint8_t subchannel = block[1];
      // Blocks must come in track order without gaps or repeats: after two tracks only point 3
      // passes.
      if (point != tracks.size() + 1 || point > lastTrack || names < 1 || names > 99 ||
          !Fits(total, namesOffset, names, kFileNameBytes) || extraOffset == 0 ||
          !Fits(total, extraOffset, 1, kExtraBytes) || (subchannel != 0 && subchannel != 8)) {
        return std::unexpected(kInvalidMds);
      }
      const auto storedSize = static_cast<std::uint32_t>(ReadLittleEndian(block, 16, 2));
      // Without this test the subtraction of 96 below could wrap. A stored size of 2448 with
      // subchannel leaves 2352.
      if (subchannel == 8 && storedSize < 96) return std::unexpected(kInvalidMds);
      const unsigned modeBits = block[0] & 7u;
      const auto userData = UserDataOffset(modeBits, storedSize - (subchannel == 8 ? 96u : 0u));
      if (!userData || storedSize == 0) return std::unexpected(kInvalidMds);

      std::int64_t remaining = static_cast<std::int64_t>(ReadLittleEndian(d, static_cast<std::size_t>(extraOffset) + 4, 4));
      if (remaining == 0) return std::unexpected(kInvalidMds);
      // A byte position counted through the named files as if they were joined. With position 5000
      // and a first file of 3000 bytes, that file is passed over and the track starts at byte 2000
      // of the second.
      std::uint64_t position = ReadLittleEndian(block, 40, 8);

      DiscTrack track;
      track.number = point;
      track.audio = modeBits == 1;
      track.sectorSize = storedSize;
      if (!track.audio) track.userDataOffset = *userData;
      std::set<std::filesystem::path> named;
      for (std::uint64_t n = 0; n < names; ++n) {
        const auto nameBlock = d.subspan(static_cast<std::size_t>(namesOffset + n * kFileNameBytes), kFileNameBytes);
        const std::uint64_t wide = ReadLittleEndian(nameBlock, 4, 4);
        if (wide > 1) return std::unexpected(kInvalidMds);
        const auto file =
            ResolveDataFileName(d, static_cast<std::size_t>(ReadLittleEndian(nameBlock, 0, 4)), wide == 1, mdsPath);
        if (!file || !named.insert(*file).second) return std::unexpected(kInvalidMds);
        const std::uintmax_t fileSize = std::filesystem::file_size(*file, ec);
        if (ec) return std::unexpected(fmt::format("Missing MDS data file {}.", NarrowPath(*file)));
        if (position < fileSize) {
          const std::uint64_t available = fileSize - position;
          // Whole sectors only, and no more than the track still needs: with 100 available and 150
          // remaining this is 100, and later files must supply the other 50.
          const auto n2 = static_cast<std::int64_t>(
              std::min<std::uint64_t>(available / storedSize, static_cast<std::uint64_t>(remaining)));
          if (n2 != 0) {
            track.pieces.push_back({*file, position, n2});
            remaining -= n2;
          }
          // A sector may not be split between two files, so a partial tail is refused while
          // sectors are still owed.
          if (remaining > 0 && available % storedSize != 0) return std::unexpected(kInvalidMds);
          // Once a file has been used, the next one is read from its first byte.
          position = 0;
        } else {
          position -= fileSize;
        }
      }
      if (remaining != 0 || track.pieces.empty()) return std::unexpected(kInvalidMds);
      track.path = track.pieces.front().path;
      track.sectorCount = 0;
      for (const DiscTrackPiece& piece : track.pieces) track.sectorCount += piece.sectorCount;
      tracks.push_back(std::move(track));
    }
    if (lastTrack != tracks.size()) return std::unexpected(kInvalidMds);
  }
  if (!CheckTrackOverlap(tracks)) return std::unexpected(kInvalidMds);
  return tracks;
}

}  // namespace brackwind
