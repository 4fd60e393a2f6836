/*
 * Reads the last 8 bytes of an image for a version and a distance, loads the descriptor they lead
 * to, and walks it session by session into a track list. One forward cursor serves the whole walk,
 * so fields must be consumed in exactly their stored order. Where a track lies in the file is not
 * read but summed: each track starts where the stored sectors of the one before it end, beginning
 * at byte 0. Every failure gives the same message.
 */
#include "disc/disc_juggler.h"

#include <array>
#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace brackwind {
namespace {

constexpr const char* kInvalidJuggler = "Invalid or unsupported DiscJuggler CDI metadata.";
constexpr std::uint32_t kVersion4 = 0x80000004;
constexpr std::uint32_t kVersion5 = 0x80000005;
constexpr std::uint32_t kVersion6 = 0x80000006;

constexpr std::array<std::uint8_t, 10> kTrackStart{0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::array<std::uint8_t, 12> kCompactTrackStart{0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

bool Equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Keeps only a reference to the path and views into the descriptor bytes, so both must outlive it.
// position is the file offset of the next track's first stored sector, pregap included.
struct Parser {
  ByteCursor c;
  const std::filesystem::path& path;
  std::uint32_t version;
  std::uint64_t descriptorOffset;
  bool compact;  // the second form of the newest version
  std::uint64_t position = 0;
  DiscTrackList tracks;

  // The header of a track in the compact form; false when it does not hold.
  bool CompactTrackHeader() {
    // A failed Take returns an empty span, so ok must be tested before the span is indexed, here
    // and below. Byte 16 is the length of a variable field that is skipped.
    const auto start = c.Take(17);
    if (!c.ok() || !Equal(start.first(12), kCompactTrackStart) || start[15] > 99) return false;
    c.Take(start[16]);
    const auto rest = c.Take(31);
    return c.ok() && ReadLittleEndian(rest, 29, 2) == 0x98;
  }

  bool Track(std::uint64_t session) {
    if (compact) {
      if (!CompactTrackHeader()) return false;
    } else {
      if (c.ReadLittleEndian(4) != 0) c.Take(8);
      const auto start = c.Take(20);
      if (!c.ok() || !Equal(start.first(10), kTrackStart) || !Equal(start.subspan(10), kTrackStart)) return false;
      c.Take(4);
      c.Take(static_cast<std::size_t>(c.ReadLittleEndian(1)));
      c.Take(19);
      if (c.ReadLittleEndian(4) == 0x80000000) c.Take(8);
    }
    const std::uint64_t indexes = c.ReadLittleEndian(2);
    // Every length takes 4 bytes, so a count the remaining bytes cannot hold is refused before the
    // loop.
    if (!c.ok() || indexes < 2 || indexes > 100 || indexes > c.remaining() / 4) return false;
    std::uint64_t total = 0;
    std::uint64_t pregap = 0;
    for (std::uint64_t i = 0; i < indexes; ++i) {
      const std::uint64_t length = c.ReadLittleEndian(4);
      // The first length is the pregap: lengths 150 and 1000 give a pregap of 150, a total of 1150
      // and 1000 sectors for the track.
      if (i == 0) pregap = length;
      total += length;
    }
    const std::uint64_t texts = c.ReadLittleEndian(4);
    // A text group is 18 strings, each with at least its length byte, which bounds the count and
    // keeps texts * 18 from overflowing.
    if (!c.ok() || texts > c.remaining() / 18) return false;
    for (std::uint64_t i = 0; i < texts * 18 && c.ok(); ++i) c.Take(static_cast<std::size_t>(c.ReadLittleEndian(1)));
    const auto data = c.Take(compact ? 174 : 75);
    if (!compact && version != kVersion4) {
      c.Take(5);
      if (c.ReadLittleEndian(4) == 0xFFFFFFFF) c.Take(78);
    }
    if (!c.ok() || total <= pregap || total > 0xFFFFFFFFu) return false;

    const std::uint64_t mode = ReadLittleEndian(data, 2, 4);
    const std::uint64_t trackIndex = ReadLittleEndian(data, 14, 4);
    const std::uint64_t code = ReadLittleEndian(data, 42, 4);
    // The record repeats the session number and total length; a mismatch shows that the cursor has
    // lost its place.
    if (mode > 2 || ReadLittleEndian(data, 10, 4) != session || ReadLittleEndian(data, 22, 4) != total || code > 4 ||
        (code == 0 && mode != 1) || (code == 1 && mode != 2)) {
      return false;
    }
    (void)trackIndex;  // the place on the disc or in the session: both are written
    static constexpr std::array<std::uint32_t, 5> kSizes{2048, 2336, 2352, 2368, 2448};
    const std::uint32_t size = kSizes[code];
    // The pregap counts too, since it is stored. Testing position first keeps the subtraction from
    // wrapping.
    if (position > descriptorOffset || total > (descriptorOffset - position) / size) return false;
    DiscTrack track;
    track.number = static_cast<std::int32_t>(tracks.size() + 1);
    track.audio = mode == 0;
    track.sectorSize = size;
    track.path = path;
    track.sectorCount = static_cast<std::int64_t>(total - pregap);
    // The piece skips the stored pregap: at position 0 with 2352-byte sectors and a pregap of 150
    // it begins at byte 352800.
    track.pieces.push_back({path, position + pregap * size, track.sectorCount});
    // 2336-byte sectors begin with an 8-byte subheader; full Mode 2 sectors have the 16-byte sync
    // and header before it, hence 24.
    track.userDataOffset = code == 0 ? 0u : code == 1 ? 8u : mode == 2 ? 24u : 16u;
    tracks.push_back(std::move(track));
    position += total * size;
    return true;
  }

  bool Parse() {
    const std::uint64_t sessions = c.ReadLittleEndian(compact ? 1 : 2);
    if (!c.ok() || sessions < 1 || sessions > 99) return false;
    for (std::uint64_t s = 0; s < sessions; ++s) {
      std::uint64_t count = 0;
      if (compact) {
        const auto header = c.Take(15);
        if (!c.ok() || header[0] != 0) return false;
        count = header[1];
      } else {
        count = c.ReadLittleEndian(2);
      }
      // The limit of 99 tracks holds for the disc as a whole, not for each session.
      if (!c.ok() || count < 1 || tracks.size() + count > 99) return false;
      for (std::uint64_t t = 0; t < count; ++t) {
        if (!Track(s)) return false;
      }
      if (!compact) c.Take(version == kVersion4 ? 12 : 13);
    }
    if (compact) {
      // The compact form closes with a session header of zero tracks and one more track header,
      // and must end exactly at the end of the file.
      const auto closing = c.Take(15);
      if (!c.ok() || closing[1] != 0 || !CompactTrackHeader()) return false;
      c.Take(4);
      c.Take(static_cast<std::size_t>(c.ReadLittleEndian(1)));
      const auto lengths = c.Take(30);
      if (!c.ok()) return false;
      c.Take(static_cast<std::size_t>(ReadLittleEndian(lengths, 26, 4)));
      const auto footer = c.Take(16);
      if (!c.ok() || c.remaining() != 0 || ReadLittleEndian(footer, 8, 4) != kVersion6) return false;
    }
    return c.ok();
  }
};

}  // namespace

std::expected<DiscTrackList, std::string> ReadDiscJugglerCdi(const std::filesystem::path& imagePath) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalidJuggler)); };
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(imagePath, ec);
  // Smaller files would make size - 8 wrap around.
  if (ec || size < 8) return invalid();
  std::ifstream in(imagePath, std::ios::binary);
  const auto footer = ReadFileRange(in, static_cast<std::int64_t>(size - 8), 8);
  if (!footer) return invalid();
  const auto version = static_cast<std::uint32_t>(ReadLittleEndian(*footer, 0, 4));
  const std::uint64_t value = ReadLittleEndian(*footer, 4, 4);
  if ((version != kVersion4 && version != kVersion5 && version != kVersion6) || value == 0 || value > size) {
    return invalid();
  }
  // The newest version counts back from the end of the file, the others from its start: in a file
  // of 1000000 bytes a value of 5000 means offset 995000 or 5000.
  const std::uint64_t offset = version == kVersion6 ? size - value : value;
  if (offset >= size - 8) return invalid();
  const auto descriptor = ReadFileRange(in, static_cast<std::int64_t>(offset), size - offset);
  if (!descriptor) return invalid();
  const std::span<const std::uint8_t> d(*descriptor);

  bool compact = false;
  // Looks ahead at the first track header, which in the compact form follows a 1-byte session
  // count and a 15-byte session header, so at byte 16. Byte 32 is then the length of its variable
  // field.
  if (version == kVersion6 && d.size() >= 33 && d[16] == 0xFF && d[17] == 0xFF) {
    const std::size_t at = std::size_t{d[32]} + 52;
    compact = at + 4 <= d.size() && ReadLittleEndian(d, at, 4) == 0x80000000;
  }
  Parser parser{ByteCursor(d), imagePath, version, offset, compact, 0, {}};
  if (!parser.Parse() || !CheckTrackOverlap(parser.tracks)) return invalid();
  return std::move(parser.tracks);
}

}  // namespace brackwind
