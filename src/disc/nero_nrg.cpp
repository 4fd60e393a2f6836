/*
 * Reads the track list of a single-file disc image from the chunks at its end. A footer gives the
 * position of the chunk list, which ReadNeroNrg loads whole and walks in order. Track lists wait
 * in a pending list per kind until a session chunk or the end chunk closes the session and appends
 * one of them to the result. Nothing is returned unless the end chunk is reached and the tracks
 * pass the overlap check.
 */
#include "disc/nero_nrg.h"

#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace brackwind {
namespace {

constexpr const char* kInvalid = "Invalid or unsupported Nero NRG metadata.";

// An empty userDataOffset marks audio, whose sectors have no separate user data.
struct NeroMode {
  std::uint32_t sectorSize;
  std::optional<std::uint32_t> userDataOffset;
  bool audio;
};

// User data starts behind what the sector keeps of sync, header and subheader: 12 + 4 = 16, 12 + 4
// + 8 = 24, or 8 where only the subheader is present. Unknown modes fail the image.
std::optional<NeroMode> LookUpMode(std::uint64_t mode) {
  switch (mode) {
    case 0:
    case 2: return NeroMode{2048, 0, false};
    case 3: return NeroMode{2336, 8, false};
    case 5: return NeroMode{2352, 16, false};
    case 15: return NeroMode{2448, 16, false};
    case 6: return NeroMode{2352, 24, false};
    case 17: return NeroMode{2448, 24, false};
    case 7: return NeroMode{2352, std::nullopt, true};
    case 16: return NeroMode{2448, std::nullopt, true};
    default: return std::nullopt;
  }
}

// The caller must make sure that four bytes exist at offset; the view points into bytes and lives
// no longer than they do.
std::string_view Id(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return {reinterpret_cast<const char*>(bytes.data()) + offset, 4};
}

}  // namespace

std::expected<DiscTrackList, std::string> ReadNeroNrg(const std::filesystem::path& nrgPath) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalid)); };
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(nrgPath, ec);
  if (ec || size < 12) return invalid();
  std::ifstream in(nrgPath, std::ios::binary);
  const auto footer = ReadFileRange(in, static_cast<std::int64_t>(size - 12), 12);
  if (!footer) return invalid();
  std::uint64_t chunkOffset = 0;
  std::uint64_t footerBytes = 0;
  // The long footer fills all 12 bytes read; the short one is the last 8, so its identifier is at
  // offset 4.
  if (Id(*footer, 0) == "NER5") {
    chunkOffset = ReadBigEndian(*footer, 4, 8);
    footerBytes = 12;
  } else if (Id(*footer, 4) == "NERO") {
    chunkOffset = ReadBigEndian(*footer, 8, 4);
    footerBytes = 8;
  } else {
    return invalid();
  }
  // Rejects an offset at or behind the footer, which also keeps the length computed for the next
  // read from wrapping.
  if (chunkOffset >= size - footerBytes) return invalid();
  const auto area = ReadFileRange(in, static_cast<std::int64_t>(chunkOffset), size - footerBytes - chunkOffset);
  if (!area) return invalid();
  const std::span<const std::uint8_t> a(*area);

  DiscTrackList daoPending;
  DiscTrackList etnPending;
  DiscTrackList tracks;
  // Closes a session: the DAO list wins over the ETN list of the same session.
  const auto closeSession = [&](std::optional<std::uint64_t> expected) {
    // On failure the result may be partly extended, so callers must drop everything.
    DiscTrackList& taken = !daoPending.empty() ? daoPending : etnPending;
    if (taken.empty()) return false;
    if (expected && taken.size() != *expected) return false;
    if (tracks.size() + taken.size() > 99) return false;
    for (DiscTrack& track : taken) {
      const auto next = static_cast<std::int32_t>(tracks.size() + 1);
      // Numbers run on across sessions: after tracks 1 to 3 a numbered list must go on with 4.
      // Number 0 means the list had none, and the next one is assigned.
      if (track.number != 0 && track.number != next) return false;
      track.number = next;
      tracks.push_back(std::move(track));
    }
    daoPending.clear();
    etnPending.clear();
    return true;
  };

  std::size_t pos = 0;
  while (true) {
    // pos never passes the end, so the subtraction holds. A list without an end chunk runs out of
    // bytes and fails here.
    if (a.size() - pos < 8) return invalid();
    const std::string_view id = Id(a, pos);
    const std::uint64_t length = ReadBigEndian(a, pos + 4, 4);
    if (length > a.size() - pos - 8) return invalid();
    const auto payload = a.subspan(pos + 8, static_cast<std::size_t>(length));
    // Moves on before the chunk is handled, so unknown chunks are skipped and the end chunk can
    // tell whether it is the last.
    pos += 8 + static_cast<std::size_t>(length);

    const bool dao = id == "DAOX" || id == "DAOI";
    const bool etn = id == "ETN2" || id == "ETNF";
    if (dao || etn) {
      const std::size_t width = (id == "DAOX" || id == "ETN2") ? 8 : 4;
      const std::size_t header = dao ? 22 : 0;
      // A DAO entry is 18 bytes plus three offsets, 18 + 3 * 8 = 42 or 18 + 3 * 4 = 30.
      const std::size_t entrySize = dao ? (width == 8 ? 42 : 30) : (width == 8 ? 32 : 20);
      if (payload.size() < header || (payload.size() - header) % entrySize != 0) return invalid();
      const std::size_t entries = (payload.size() - header) / entrySize;
      if (entries < 1 || entries > 99) return invalid();
      std::uint32_t first = 0;
      if (dao) {
        first = payload[20];
        const std::uint32_t last = payload[21];
        if (first == 0 || last > 99 || last < first || last - first + 1 != entries) return invalid();
      }
      DiscTrackList list;
      for (std::size_t e = 0; e < entries; ++e) {
        const auto entry = payload.subspan(header + e * entrySize, entrySize);
        const auto mode = LookUpMode(dao ? entry[14] : ReadBigEndian(entry, 2 * width, 4));
        if (!mode) return invalid();
        std::uint64_t start = 0;
        std::uint64_t bytes = 0;
        if (dao) {
          if (ReadBigEndian(entry, 12, 2) != mode->sectorSize) return invalid();
          const std::uint64_t pregap = ReadBigEndian(entry, 18, width);
          start = ReadBigEndian(entry, 18 + width, width);
          const std::uint64_t end = ReadBigEndian(entry, 18 + 2 * width, width);
          // The track runs from start to end; the bytes between pregap and start are not part of
          // it.
          if (end < start || pregap > start) return invalid();
          bytes = end - start;
        } else {
          start = ReadBigEndian(entry, 0, width);
          bytes = ReadBigEndian(entry, width, width);
        }
        // Track data must be whole sectors and lie before the chunk list; comparing with the
        // remainder avoids a sum that could wrap.
        if (bytes == 0 || bytes % mode->sectorSize != 0 || start > chunkOffset || bytes > chunkOffset - start) {
          return invalid();
        }
        DiscTrack track;
        track.number = dao ? static_cast<std::int32_t>(first + e) : 0;
        track.audio = mode->audio;
        track.sectorSize = mode->sectorSize;
        track.userDataOffset = mode->userDataOffset;
        track.path = nrgPath;
        track.sectorCount = static_cast<std::int64_t>(bytes / mode->sectorSize);
        track.pieces.push_back({nrgPath, start, track.sectorCount});
        list.push_back(std::move(track));
      }
      DiscTrackList& pending = dao ? daoPending : etnPending;
      // A second list of the same kind needs a session end in between.
      if (!pending.empty()) return invalid();
      pending = std::move(list);
    } else if (id == "SINF") {
      // The length test comes first because the count is read from those four bytes.
      if (length != 4 || !closeSession(ReadBigEndian(payload, 0, 4))) return invalid();
    } else if (id == "END!") {
      if (length != 0 || pos != a.size()) return invalid();
      // The last session may lack its own closing chunk, and then there is no track count to
      // compare with.
      if ((!daoPending.empty() || !etnPending.empty()) && !closeSession(std::nullopt)) return invalid();
      if (tracks.empty() || !CheckTrackOverlap(tracks)) return invalid();
      return tracks;
    }
  }
}

}  // namespace brackwind
