/*
 * Reads two unrelated binary descriptor layouts into the same kind of track list. The older one is
 * a run of variable-length records, taken in file order through a cursor, kept with their session
 * and disc range, then sorted and checked as a sequence. The stream form is cut into blocks by
 * lengths in its header: a file block gives sorted sector ranges, and a session block gives tracks
 * that are laid over those ranges to find their pieces. Both readers insist that their blocks are
 * used up to the last byte, and both end with the overlap check.
 */
#include "disc/blindwrite.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace brackwind {
namespace {

constexpr const char* kInvalid4 = "Invalid or unsupported BlindWrite 4 metadata.";
constexpr const char* kInvalid5 = "Invalid or unsupported BlindWrite 5/6 metadata.";

// Yields nothing when the size cannot be had or exceeds kMaxFileRange, so the limit is applied
// before the bytes are read.
std::optional<std::vector<std::uint8_t>> ReadWholeDescriptor(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileRange) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return ReadFileRange(in, 0, size);
}

// Takes the low 32 bits as a signed number, so 0xFFFFFF6A becomes -150. Sector addresses can be
// negative, and the result is widened so that later sums do not overflow.
std::int64_t Signed32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// An error while asking counts as no, and nothing is thrown.
bool IsPlainFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The view shares the memory of the bytes, so it must not outlive them.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Reads header, records and files in one pass, then orders the tracks. Records are stepped over by
// their own lengths, so the reads must follow the exact order of the fields, including those that
// are not used.
std::expected<DiscTrackList, std::string> ReadBlindWrite4(const std::filesystem::path& descriptorPath) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalid4)); };
  const auto bytes = ReadWholeDescriptor(descriptorPath);
  if (!bytes) return invalid();
  ByteCursor c(*bytes);
  if (AsText(c.Take(19)) != "BLINDWRITE TOC FILE") return invalid();
  c.Take(12);
  for (int i = 0; i < 3; ++i) c.TakeLengthPrefixed();
  const std::uint64_t records = c.ReadLittleEndian(4);
  const auto headerName = c.TakeLengthPrefixed();
  c.TakeLengthPrefixed();
  c.Take(4);
  // A one-byte count says how many further bytes to skip before the records begin.
  c.Take(static_cast<std::size_t>(c.ReadLittleEndian(1)));
  // Each record takes at least a name length, its fixed part and 15 empty blobs.
  if (!c.ok() || records < 1 || records > 396 || c.remaining() / 123 < records) return invalid();

  // The fallback for records whose own name does not lead to a regular file.
  const std::optional<std::filesystem::path> headerFile =
      ResolveNarrowDataFileName(descriptorPath, AsText(headerName));
  // Carries the session and disc range beside the track, because the order checks need them after
  // sorting and the finished track does not hold them.
  struct Kept {
    DiscTrack track;
    std::uint64_t session;
    std::int64_t start;
    std::int64_t end;
  };
  std::vector<Kept> kept;
  for (std::uint64_t r = 0; r < records; ++r) {
    const auto ownName = c.TakeLengthPrefixed();
    const auto fixed = c.Take(59);
    // These blobs are skipped before the lead-in test, so that the cursor stands at the next
    // record whichever way the loop goes on.
    for (int i = 0; i < 15; ++i) c.TakeLengthPrefixed();
    if (!c.ok()) return invalid();
    const std::uint8_t point = fixed[19];
    if (point >= 0xA0) continue;  // lead-in entries
    const std::uint8_t session = fixed[13];
    const std::uint8_t mode = fixed[17];
    const std::int64_t start = Signed32(ReadLittleEndian(fixed, 47, 4));
    const std::int64_t pregap = Signed32(ReadLittleEndian(fixed, 43, 4));
    const auto end = static_cast<std::int64_t>(ReadLittleEndian(fixed, 38, 4));
    // The sector field is counted against 150: a value of 150 leaves the base offset as it is, 0
    // adds 150 raw sectors (352800 bytes), and 151 takes one sector away. The result can therefore
    // be negative, which the next check refuses.
    const std::int64_t offset = static_cast<std::int64_t>(ReadLittleEndian(fixed, 0, 4)) +
                                (150 - Signed32(ReadLittleEndian(fixed, 28, 4))) * std::int64_t{kRawSector};
    if (point < 1 || point > 99 || session < 1 || session > 99 || mode > 2 || start < 0 || pregap > start ||
        end <= start || offset < 0) {
      return invalid();
    }
    std::optional<std::filesystem::path> file = ResolveNarrowDataFileName(descriptorPath, AsText(ownName));
    if (!file || !IsPlainFile(*file)) file = headerFile;
    if (!file) return std::unexpected("Missing BlindWrite 4 data file.");
    const std::int64_t count = end - start;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(*file, ec);
    // The offset is compared with the size before it is subtracted, and the division counts whole
    // raw sectors, so a range running past the end of the file is refused without an overflowing
    // product.
    if (ec || size < static_cast<std::uint64_t>(offset) ||
        (size - static_cast<std::uint64_t>(offset)) / kRawSector < static_cast<std::uint64_t>(count)) {
      return invalid();
    }
    DiscTrack track;
    track.number = point;
    track.audio = mode == 0;
    track.sectorSize = kRawSector;
    track.path = *file;
    track.sectorCount = count;
    track.pieces.push_back({*file, static_cast<std::uint64_t>(offset), count});
    // Mode 2 has an 8-byte subheader after the 16 bytes of sync and header.
    track.userDataOffset = mode == 2 ? 24u : 16u;
    kept.push_back({std::move(track), session, start, end});
  }
  if (c.remaining() != 0 || kept.empty()) return invalid();

  // Records may be stored in any order. After sorting, the loop below wants the numbers 1, 2, 3
  // and so on, so a repeat or a gap fails: with 1, 2, 2 the third entry is not 3.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.track.number < b.track.number; });
  DiscTrackList tracks;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Kept& k = kept[i];
    if (k.track.number != static_cast<std::int32_t>(i + 1)) return invalid();
    // The first track must be in session 1. A later one stays in the session of the track before
    // it or moves up by one, and may not start before that track ends.
    if (i == 0 ? k.session != 1
               : (k.session != kept[i - 1].session && k.session != kept[i - 1].session + 1) || k.start < kept[i - 1].end) {
      return invalid();
    }
    tracks.push_back(k.track);
  }
  if (!CheckTrackOverlap(tracks)) return invalid();
  return tracks;
}

// Splits the descriptor by its header lengths, reads the file block first, then matches the tracks
// of the session block against it. The matching depends on the file records being sorted and free
// of overlap.
std::expected<DiscTrackList, std::string> ReadBlindWrite5(const std::filesystem::path& descriptorPath) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalid5)); };
  const auto bytes = ReadWholeDescriptor(descriptorPath);
  // 280 bytes cover the 260-byte header and the 20 closing bytes, so the fixed-offset reads below
  // stay inside the data.
  if (!bytes || bytes->size() < 280) return invalid();
  const std::span<const std::uint8_t> d(*bytes);
  if (AsText(d.first(16)) != "BWT5 STREAM SIGN") return invalid();
  const std::uint64_t layout = ReadLittleEndian(d, 48, 2);
  const std::uint64_t sessions = ReadLittleEndian(d, 50, 2);
  if ((layout != 8 && layout != 9 && layout != 10 && layout != 16) || sessions < 1 || sessions > 99) return invalid();
  // The total length of the blocks between the header and the file block. Layout 16 keeps one of
  // the lengths in four bytes at 124 instead of two at 102.
  const std::uint64_t skipped = ReadLittleEndian(d, 96, 2) + ReadLittleEndian(d, 98, 2) + ReadLittleEndian(d, 100, 2) +
                                (layout == 16 ? ReadLittleEndian(d, 124, 4) : ReadLittleEndian(d, 102, 2)) +
                                ReadLittleEndian(d, 104, 4) + ReadLittleEndian(d, 120, 4) +
                                ReadLittleEndian(d, 240, 4) + ReadLittleEndian(d, 244, 4);
  const std::uint64_t fileBlock = ReadLittleEndian(d, 248, 4);
  const std::uint64_t sessionBlock = ReadLittleEndian(d, 252, 4);
  const std::uint64_t closingBlock = ReadLittleEndian(d, 256, 4);
  // Every length is below 2^32, so the sum cannot wrap.
  if (260 + skipped + fileBlock + sessionBlock + closingBlock + 20 != d.size() ||
      AsText(d.last(16)) != "BWT5 STREAM FOOT") {
    return invalid();
  }
  const std::size_t fileStart = static_cast<std::size_t>(260 + skipped);

  // One data file as a half-open range of disc sectors, from first up to but not including end,
  // with the byte offset where sector first is stored.
  struct FileRecord {
    std::filesystem::path path;
    std::int64_t first;
    std::int64_t end;
    std::uint64_t offset;
    std::uint32_t sectorSize;
    bool audio;
  };
  std::vector<FileRecord> files;
  {
    ByteCursor c(d.subspan(fileStart, static_cast<std::size_t>(fileBlock)));
    const std::uint64_t count = c.ReadLittleEndian(4);
    c.TakeLengthPrefixed();
    // A record takes at least 58 bytes: 52 fixed, a name of 2 and 4 more after it. Dividing by
    // that bounds the count before the loop.
    if (!c.ok() || count < 1 || count > c.remaining() / 58) return invalid();
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto fixed = c.Take(52);
      if (!c.ok()) return invalid();
      const std::uint64_t nameBytes = ReadLittleEndian(fixed, 48, 4);
      if (nameBytes < 1 || nameBytes > 4094 || nameBytes % 2 != 0) return invalid();
      const auto name = c.Take(static_cast<std::size_t>(nameBytes));
      c.Take(4);
      if (!c.ok()) return invalid();
      // Two zero bytes are added so that the wide name has a terminator inside its own buffer.
      std::vector<std::uint8_t> terminated(name.begin(), name.end());
      terminated.push_back(0);
      terminated.push_back(0);
      const auto path = ResolveDataFileName(terminated, 0, true, descriptorPath);
      if (!path) return invalid();
      const std::int64_t sectors = Signed32(ReadLittleEndian(fixed, 44, 4));
      const std::uint64_t dataBytes = ReadLittleEndian(fixed, 4, 4);
      // The sector size is not stored but derived: 235200 bytes in 100 sectors give 2352. Testing
      // sectors first keeps the remainder from dividing by zero.
      if (sectors < 1 || dataBytes % static_cast<std::uint64_t>(sectors) != 0) return invalid();
      const std::uint64_t sectorSize = dataBytes / static_cast<std::uint64_t>(sectors);
      if (sectorSize != 2048 && sectorSize != 2336 && sectorSize != 2352 && sectorSize != 2368 && sectorSize != 2448) {
        return invalid();
      }
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(*path, ec);
      if (ec) return std::unexpected(fmt::format("Missing BlindWrite data file {}.", NarrowPath(*path)));
      const std::uint64_t offset = ReadLittleEndian(fixed, 24, 4);
      if (offset > size || dataBytes > size - offset) return invalid();
      const std::int64_t first = Signed32(ReadLittleEndian(fixed, 40, 4));
      files.push_back({*path, first, first + sectors, offset, static_cast<std::uint32_t>(sectorSize),
                       (ReadLittleEndian(fixed, 0, 2) & 0x8000u) != 0});
    }
    if (c.remaining() != 0) return invalid();
  }
  std::stable_sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    // Ranges may leave gaps between them but may not overlap, so a disc sector belongs to at most
    // one file.
    if (files[i].first < files[i - 1].end) return invalid();
  }

  DiscTrackList tracks;
  ByteCursor c(d.subspan(fileStart + static_cast<std::size_t>(fileBlock), static_cast<std::size_t>(sessionBlock)));
  std::optional<std::int64_t> previousEnd;
  for (std::uint64_t s = 1; s <= sessions; ++s) {
    const auto header = c.Take(16);
    if (!c.ok()) return invalid();
    const std::uint64_t entries = header[2];
    const std::int64_t sessionFirst = Signed32(ReadLittleEndian(header, 4, 4));
    const std::int64_t sessionEnd = Signed32(ReadLittleEndian(header, 8, 4));
    const std::uint64_t firstTrack = ReadLittleEndian(header, 12, 2);
    const std::uint64_t lastTrack = ReadLittleEndian(header, 14, 2);
    // Sessions are numbered from 1 and track numbers run on across them. There may be more entries
    // than tracks, as type 0 entries are skipped.
    if (ReadLittleEndian(header, 0, 2) != s || sessionEnd <= sessionFirst || firstTrack != tracks.size() + 1 ||
        lastTrack < firstTrack || lastTrack >= 100 || lastTrack - firstTrack + 1 > entries ||
        (previousEnd && sessionFirst < *previousEnd)) {
      return invalid();
    }
    // The lowest sector where the next track may begin; it moves up to the end of each accepted
    // track.
    std::int64_t trackFloor = sessionFirst;
    for (std::uint64_t e = 0; e < entries; ++e) {
      const auto entry = c.Take(64);
      if (!c.ok()) return invalid();
      const std::uint8_t type = entry[0];
      if (type > 6) return invalid();
      // Types 1 to 5 are followed by 8 more bytes, which must be taken to reach the next entry.
      if (type != 0 && type != 6) c.Take(8);
      if (!c.ok()) return invalid();
      if (type == 0) continue;
      const std::uint64_t pregap = ReadLittleEndian(entry, 22, 4);
      const std::int64_t pregapStart = Signed32(ReadLittleEndian(entry, 42, 4));
      const std::int64_t length = Signed32(ReadLittleEndian(entry, 46, 4));
      if (entry[12] != tracks.size() + 1 || entry[12] > lastTrack || length < 1 ||
          static_cast<std::uint64_t>(length) <= pregap || ReadLittleEndian(entry, 58, 4) != s ||
          pregapStart < trackFloor || pregapStart + length > sessionEnd) {
        return invalid();
      }
      DiscTrack track;
      track.number = entry[12];
      track.audio = type == 1;
      // The length includes the pregap. With pregapStart 1000, pregap 150 and length 1150 the
      // track has 1000 sectors, from 1150 up to 2150.
      track.sectorCount = length - static_cast<std::int64_t>(pregap);
      std::int64_t position = pregapStart + static_cast<std::int64_t>(pregap);
      const std::int64_t end = pregapStart + length;
      for (const FileRecord& file : files) {
        if (position >= end) break;
        // One pass is enough because the files are sorted: each piece moves position to the end of
        // its file or of the track. For sectors 1150 to 2150 over files 0 to 1500 and 1500 to
        // 3000, the pieces are 350 and 650 sectors.
        if (position < file.first || position >= file.end) continue;
        if (track.pieces.empty()) track.sectorSize = file.sectorSize;
        if (file.sectorSize != track.sectorSize || file.audio != track.audio) return invalid();
        const std::int64_t n = std::min(file.end, end) - position;
        track.pieces.push_back({file.path, file.offset + static_cast<std::uint64_t>(position - file.first) * file.sectorSize, n});
        position += n;
      }
      // A gap between files leaves position short of the end. Since the track has at least one
      // sector, passing this test also means there is a piece for front() below.
      if (position != end) return invalid();
      if ((track.audio && track.sectorSize < 2352) || (type == 2 && track.sectorSize == 2336)) return invalid();
      track.path = track.pieces.front().path;
      if (track.sectorSize == 2048) {
        track.userDataOffset = 0;
      } else if (track.sectorSize == 2336) {
        track.userDataOffset = 8;
      } else {
        track.userDataOffset = (type == 2 || type == 6) ? 16u : 24u;
      }
      tracks.push_back(std::move(track));
      trackFloor = end;
    }
    if (tracks.size() != lastTrack) return invalid();
    // The next session may not start before this sector.
    previousEnd = sessionEnd;
  }
  if (c.remaining() != 0 || !CheckTrackOverlap(tracks)) return invalid();
  return tracks;
}

}  // namespace brackwind
