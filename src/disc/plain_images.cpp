/*
 * Turns plain disc images into lists of tracks that record a file, a sector size, a first sector
 * and a sector count, without copying sector data. A CUE sheet is parsed in one pass and its track
 * lengths are worked out in a second, because a track's end depends on the track after it. For a
 * bare image, the ISO probe describes the data track, and both the folder search and the silence
 * splitter take that result as their starting point. The known layout needs just a matching
 * digest. Sheet problems come back as error sentences, while the other routes answer with an empty
 * optional.
 */
#include "disc/plain_images.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "disc/known_disc_layouts.h"
#include "disc/sector_reader.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

// Two seconds at 75 sectors per second.
constexpr std::int64_t kPregapSectors = 150;
// Four seconds; the folder search and the silence splitter both refuse a disc with a song shorter
// than this.
constexpr std::int64_t kMinAudioSectors = 300;
constexpr std::int32_t kDiscTracks = 13;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits off the next word (blanks and tabs separate words).
std::string_view NextWord(std::string_view& rest) {
  // The returned word and the remainder are views into the caller's text, so that text must
  // outlive them. When no word is left, both end up empty.
  std::size_t begin = 0;
  while (begin < rest.size() && IsBlank(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  const std::string_view word = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return word;
}

// A leading decimal integer (optional sign), as a stream would read it.
std::optional<long long> PlainLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // from_chars accepts a minus sign but not a plus, so the plus is skipped by hand.
  if (i < text.size() && text[i] == '+') ++i;
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // A value too large for long long is refused like missing digits, while text after the digits is
  // ignored: "01)" gives 1.
  if (ec != std::errc() || ptr == text.data() + i) return std::nullopt;
  return value;
}

// "m:s:f" in sectors; characters after the frames are not looked at, and
// seconds and frames are taken as they stand.
std::optional<std::int64_t> ParseIndexPosition(std::string_view word) {
  std::array<std::uint32_t, 3> parts{};
  std::size_t pos = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      if (pos >= word.size() || word[pos] != ':') return std::nullopt;
      ++pos;
    }
    const auto [ptr, ec] = std::from_chars(word.data() + pos, word.data() + word.size(), parts[k]);
    if (ec != std::errc()) return std::nullopt;
    pos = static_cast<std::size_t>(ptr - word.data());
  }
  // Widening before multiplying keeps large minute values from overflowing 32 bits. "00:02:00"
  // gives (0 * 60 + 2) * 75 + 0 = 150, and "00:02:80" is accepted as 230.
  return (static_cast<std::int64_t>(parts[0]) * 60 + parts[1]) * 75 + parts[2];
}

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<std::uint64_t> FileSize(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// Fields not set here, such as the user data offset and the pieces, keep the defaults of
// DiscTrack.
DiscTrack MakeTrack(std::int32_t number, bool audio, std::uint32_t sectorSize, const std::filesystem::path& path,
                    std::int64_t first, std::int64_t count) {
  DiscTrack track;
  track.number = number;
  track.audio = audio;
  track.sectorSize = sectorSize;
  track.path = path;
  track.firstSector = first;
  track.sectorCount = count;
  return track;
}

// Positions are sectors within the single image file. Each start is the previous start plus count,
// as in 57993 + 15529 = 73522, so editing one entry means adjusting its neighbours too.
struct KnownTrack {
  std::int64_t first;
  std::int64_t count;
};

// The data track then twelve songs, each running to the next track's start.
constexpr std::array<KnownTrack, kDiscTracks> kKnownLayout{{{0, 57993},
                                                            {57993, 15529},
                                                            {73522, 19158},
                                                            {92680, 15779},
                                                            {108459, 14965},
                                                            {123424, 22329},
                                                            {145753, 15804},
                                                            {161557, 17773},
                                                            {179330, 16425},
                                                            {195755, 16502},
                                                            {212257, 14525},
                                                            {226782, 21745},
                                                            {248527, 13472}}};

// The PCM samples of a RIFF WAVE file named by a CUE sheet: where its data
// chunk starts and how many bytes of it the file holds.
struct WaveData {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Walks the chunks from byte 12, just past the RIFF header. The format chunk has to come before
// the data chunk, because the walk ends at the data chunk and accepts it on the strength of the
// format already seen.
std::expected<WaveData, std::string> FindWavePcmData(const std::filesystem::path& path) {
  const std::string refused =
      fmt::format("{} is not a WAVE file of CD audio (16-bit stereo PCM at 44100 Hz).", NarrowPath(path));
  const auto size = FileSize(path);
  if (!size) return std::unexpected(fmt::format("{} cannot be read.", NarrowPath(path)));
  std::ifstream in(path, std::ios::binary);
  const auto riff = ReadFileRange(in, 0, 12);
  if (!riff || std::string_view(reinterpret_cast<const char*>(riff->data()), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<const char*>(riff->data()) + 8, 4) != "WAVE") {
    return std::unexpected(refused);
  }
  constexpr int kMaxChunks = 4096;  // a file of tiny chunks is not worth walking
  bool cdFormat = false;
  std::uint64_t pos = 12;
  // Testing pos against the size first keeps the unsigned subtraction from wrapping when a chunk
  // claims to reach past the end of the file.
  for (int chunk = 0; chunk < kMaxChunks && pos <= *size && *size - pos >= 8; ++chunk) {
    const auto header = ReadFileRange(in, static_cast<std::int64_t>(pos), 8);
    if (!header) break;
    const std::string_view id(reinterpret_cast<const char*>(header->data()), 4);
    const std::uint64_t length = ReadLittleEndian(*header, 4, 4);
    const std::uint64_t body = pos + 8;
    if (id == "fmt ") {
      const auto format = ReadFileRange(in, static_cast<std::int64_t>(body), 16);
      if (!format || length < 16) return std::unexpected(refused);
      const auto tag = ReadLittleEndian(*format, 0, 2);
      // Tag 1 is plain PCM and 0xFFFE the extensible format. The other fields are the channel
      // count at byte 2, the sample rate at byte 4 and the bits per sample at byte 14.
      cdFormat = (tag == 1 || tag == 0xFFFE) && ReadLittleEndian(*format, 2, 2) == 2 &&
                 ReadLittleEndian(*format, 4, 4) == 44100 && ReadLittleEndian(*format, 14, 2) == 16;
    } else if (id == "data") {
      if (!cdFormat) return std::unexpected(refused);
      // Writers that stream set the length to its largest value: the
      // samples then run to the end of the file.
      return WaveData{body, std::min<std::uint64_t>(length, *size - body)};
    }
    // With a 16-byte format chunk at 12, body is 20 and the next header is at 36. An odd length of
    // 5 would advance by 6. The sum is 64-bit, so a huge 32-bit length cannot wrap it.
    pos = body + length + (length & 1);  // chunks are padded to even sizes
  }
  return std::unexpected(refused);
}

}  // namespace

std::expected<DiscTrackList, std::string> ReadCueSheet(const std::filesystem::path& cuePath) {
  std::ifstream in(cuePath);
  if (!in) return std::unexpected(fmt::format("{} cannot be read.", NarrowPath(cuePath)));

  // Holds what the second pass needs beside the track itself. earliestIndex is where this track's
  // pregap begins, which is also where the previous track of the same file ends.
  struct CueTrack {
    DiscTrack track;
    std::optional<std::int64_t> earliestIndex;
    std::optional<WaveData> wave;  // the samples of a WAVE file
  };
  std::vector<CueTrack> tracks;
  std::filesystem::path currentFile;
  std::optional<WaveData> currentWave;
  const std::filesystem::path folder = cuePath.parent_path();
  std::string line;
  bool firstLine = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Editors on other systems start the sheet with a byte-order mark.
    if (firstLine && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    firstLine = false;
    std::string_view rest(line);
    const std::string_view keyword = NextWord(rest);
    if (keyword == "FILE") {
      // Taking the first and the last quote keeps a name that itself contains quotes whole. A line
      // with a single quote mark fails the test below, since both searches find the same position.
      const std::size_t open = line.find('"');
      const std::size_t close = line.rfind('"');
      if (open == std::string::npos || open >= close) {
        return std::unexpected("Missing quoted filename in CUE FILE line.");
      }
      // Sheets written on other systems separate folders with backslashes.
      std::string name = line.substr(open + 1, close - open - 1);
      std::replace(name.begin(), name.end(), '\\', '/');
      // Names are relative to the sheet's folder, though an absolute name replaces the folder when
      // the two are joined.
      currentFile = FindCompanionFile(folder / std::filesystem::path(name));
      std::string_view type(line);
      type.remove_prefix(close + 1);
      // Cleared for each FILE line, so that a BIN listed after a WAVE file does not inherit its
      // sample offset.
      currentWave.reset();
      if (LowerAscii(NextWord(type)) == "wave") {
        auto wave = FindWavePcmData(currentFile);
        if (!wave) return std::unexpected(wave.error());
        currentWave = *wave;
      }
    } else if (keyword == "TRACK") {
      if (currentFile.empty()) return std::unexpected("The CUE sheet lists a track before any FILE line.");
      const std::string_view numberWord = NextWord(rest);
      const std::string_view type = NextWord(rest);
      const auto number = PlainLeadingInteger(numberWord);
      const bool cooked = type.size() > 4 && type.ends_with("/2048");
      CueTrack cue;
      // A track number that is unreadable, negative or too large becomes 0 and does not reject the
      // sheet.
      cue.track = MakeTrack(number && *number >= 0 && *number <= std::numeric_limits<std::int32_t>::max()
                                ? static_cast<std::int32_t>(*number)
                                : 0,
                            type == "AUDIO", cooked ? kCookedSector : kRawSector, currentFile, 0, 0);
      // Mode 2 Form 1 keeps its user data after the 8-byte subheader.
      if (type == "MODE2/2352") cue.track.userDataOffset = 24;
      // Several tracks may lie in one WAVE file, so each gets its own copy of the sample range.
      cue.wave = currentWave;
      tracks.push_back(std::move(cue));
    } else if (keyword == "INDEX" && !tracks.empty()) {
      const auto indexNumber = PlainLeadingInteger(NextWord(rest));
      const std::string_view positionWord = NextWord(rest);
      const auto position = ParseIndexPosition(positionWord);
      // An unreadable position rejects the whole sheet, whatever the index number.
      if (!position) return std::unexpected(fmt::format("The index {} cannot be read.", positionWord));
      CueTrack& last = tracks.back();
      // INDEX 01 marks where the track proper starts; without one, firstSector stays 0.
      if (indexNumber == 1) last.track.firstSector = *position;
      // The first INDEX line counts whatever its number, and after that just an INDEX 00 can lower
      // the value. With INDEX 00 at 10:00:00 and INDEX 01 at 10:02:00, the previous track ends at
      // 45000 and this one starts at 45150.
      if (!last.earliestIndex) {
        last.earliestIndex = position;
      } else if (indexNumber == 0) {
        last.earliestIndex = std::min(*last.earliestIndex, *position);
      }
    }
  }
  if (tracks.empty()) return std::unexpected("The CUE sheet does not list tracks.");

  DiscTrackList result;
  result.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    DiscTrack& track = tracks[i].track;
    std::optional<std::int64_t> end;
    // Looking ahead is possible because an entry is moved into the result at the end of its own
    // turn, so the next one is still intact.
    if (i + 1 < tracks.size() && tracks[i + 1].track.path == track.path) {
      // The next track's pregap (its INDEX 00) belongs to neither track.
      end = tracks[i + 1].earliestIndex;
    } else if (tracks[i].wave) {
      // Division drops a partial sector at the end of the samples.
      end = static_cast<std::int64_t>(tracks[i].wave->length / track.sectorSize);
    } else {
      const auto size = FileSize(track.path);
      if (!size) return std::unexpected(fmt::format("{} cannot be read.", NarrowPath(track.path)));
      end = static_cast<std::int64_t>(*size / track.sectorSize);
    }
    if (!end) {
      // A following track of the same file without any INDEX gives this one
      // no end: the count stays unusable and every sector reader refuses it.
      track.sectorCount = -1;
    } else if (*end < track.firstSector) {
      return std::unexpected(fmt::format("Track {} ends before it starts.", track.number));
    } else {
      // An end equal to the start is allowed and gives an empty track.
      track.sectorCount = *end - track.firstSector;
      // Positions in a WAVE file count from its first sample.
      if (tracks[i].wave && track.sectorCount > 0) {
        // The piece is given in bytes from the start of the file: samples at byte 44 and a first
        // sector of 150 give 44 + 150 * 2352 = 352844.
        track.pieces.push_back({track.path,
                                tracks[i].wave->offset + static_cast<std::uint64_t>(track.firstSector) * track.sectorSize,
                                track.sectorCount});
      }
    }
    result.push_back(std::move(track));
  }
  return result;
}

std::optional<DiscTrack> ProbeIsoDataTrack(const std::filesystem::path& path) {
  const auto fileSize = FileSize(path);
  if (!fileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> sector(kRawSector);
  // Four layouts are tried in turn: raw then cooked sectors, each from sector 0 and then after the
  // pregap. The first that passes every check wins.
  for (const std::uint32_t size : {kRawSector, kCookedSector}) {
    for (const std::int64_t start : {std::int64_t{0}, kPregapSectors}) {
      // A read past the end in an earlier try leaves the stream failed, and seeking would then
      // fail too.
      in.clear();
      in.seekg(static_cast<std::streamoff>(size * static_cast<std::uint64_t>(start + 16)));
      if (!in.read(reinterpret_cast<char*>(sector.data()), size)) continue;
      // In a raw sector, 12 sync bytes and 4 header bytes come before the user data.
      const std::span<const std::uint8_t> descriptor = std::span(sector).subspan(size == kRawSector ? 16 : 0, 2048);
      // Type 1 with the identifier CD001 marks an ISO 9660 primary volume descriptor.
      if (descriptor[0] != 1 || std::string_view(reinterpret_cast<const char*>(&descriptor[1]), 5) != "CD001") continue;
      if (size == kRawSector && !ReadSectorAddress(sector)) continue;
      // Byte 80 holds the little-endian copy of the volume's size in sectors.
      const auto volumeSectors = static_cast<std::int64_t>(ReadLittleEndian(descriptor, 80, 4));
      if (volumeSectors <= 16) continue;
      // The file must be made of whole sectors and hold the full volume: after a pregap, a volume
      // of 1000 sectors needs at least 1150. More is allowed, since audio may follow the data.
      if (*fileSize % size != 0 || *fileSize / size < static_cast<std::uint64_t>(start + volumeSectors)) continue;
      return MakeTrack(1, false, size, path, start, volumeSectors);
    }
  }
  return std::nullopt;
}

std::optional<DiscTrackList> KnownDiscLayout(const std::filesystem::path& path, std::string_view digest) {
  return KnownDiscLayout(path, digest, KnownDiscLayoutDigests());
}

std::optional<DiscTrackList> KnownDiscLayout(const std::filesystem::path& path, std::string_view digest,
                                             std::span<const std::string_view> knownDigests) {
  // The comparison is exact, so upper-case digits do not match, and an empty digest is turned away
  // here.
  if (digest.size() != 40) return std::nullopt;
  const bool known = std::any_of(knownDigests.begin(), knownDigests.end(),
                                 [&](std::string_view d) { return d.size() == 40 && d == digest; });
  if (!known) return std::nullopt;
  DiscTrackList tracks;
  for (std::size_t i = 0; i < kKnownLayout.size(); ++i) {
    tracks.push_back(MakeTrack(static_cast<std::int32_t>(i + 1), i > 0, kRawSector, path, kKnownLayout[i].first,
                               kKnownLayout[i].count));
  }
  return tracks;
}

std::optional<DiscTrackList> ReadTrackFolder(const DiscTrack& dataTrack) {
  const std::string stem = LowerAscii(NarrowPath(dataTrack.path.stem()));
  if (stem.size() < 5) return std::nullopt;
  // The last occurrence is used, so "soundtrack (track 01)" yields the prefix "soundtrack (track".
  const std::size_t at = stem.rfind("track");
  if (at == std::string::npos) return std::nullopt;
  const std::string prefix = stem.substr(0, at + 5);

  const std::filesystem::path folder =
      dataTrack.path.has_parent_path() ? dataTrack.path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::map<long long, std::filesystem::path> files;
  // Incrementing with ec avoids exceptions; a failure ends the loop and is caught by the check
  // after it.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    const std::filesystem::path& entry = it->path();
    const std::string entryStem = LowerAscii(NarrowPath(entry.stem()));
    if (LowerAscii(NarrowPath(entry.extension())) != ".bin" || !entryStem.starts_with(prefix)) continue;
    std::string_view rest(entryStem);
    rest.remove_prefix(prefix.size());
    std::size_t i = 0;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    rest.remove_prefix(i);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    long long number = 0;
    const auto [ptr, err] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // A file with no number or one outside 1 to 13 is passed over and does not spoil the set.
    if (err != std::errc() || number < 1 || number > kDiscTracks) continue;
    if (!files.emplace(number, entry).second) return std::nullopt;  // two files claim one track
  }
  // The keys are distinct and lie within 1 to 13, so 13 entries mean that no number is missing and
  // the at() calls below cannot throw.
  if (ec || files.size() != static_cast<std::size_t>(kDiscTracks)) return std::nullopt;
  // Compares the files themselves, so different spellings of one path still match.
  if (!std::filesystem::equivalent(files.at(1), dataTrack.path, ec) || ec) return std::nullopt;

  DiscTrackList tracks{dataTrack};
  std::vector<std::uint8_t> pregap(static_cast<std::size_t>(kPregapSectors) * kRawSector);
  for (std::int32_t number = 2; number <= kDiscTracks; ++number) {
    const std::filesystem::path& file = files.at(number);
    const auto size = FileSize(file);
    if (!size || *size % kRawSector != 0) return std::nullopt;
    const auto sectors = static_cast<std::int64_t>(*size / kRawSector);
    if (sectors < kMinAudioSectors) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::int64_t start = 0;
    if (in.read(reinterpret_cast<char*>(pregap.data()), static_cast<std::streamsize>(pregap.size())) &&
        AllZero(pregap)) {
      // Once the silent pregap is skipped, 300 sectors must remain: 449 in total is refused and
      // 450 is accepted.
      if (sectors <= kPregapSectors + kMinAudioSectors - 1) return std::nullopt;
      start = kPregapSectors;
    }
    tracks.push_back(MakeTrack(number, true, kRawSector, file, start, sectors - start));
  }
  return tracks;
}

// Reads the file once, front to back. The sector buffer carries over between the two loops: the
// sector that ends the data track is the first one examined for silence.
std::optional<DiscTrackList> SplitRawBin(const DiscTrack& dataTrack) {
  // Cooked sectors have no headers to follow, and a negative start would turn into a huge offset
  // in the unsigned cast below.
  if (dataTrack.sectorSize != kRawSector || dataTrack.firstSector < 0) return std::nullopt;
  std::ifstream in(dataTrack.path, std::ios::binary);
  std::vector<std::uint8_t> sector(kRawSector);
  const auto readSector = [&] {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(sector.data()), kRawSector));
  };
  in.seekg(static_cast<std::streamoff>(static_cast<std::uint64_t>(dataTrack.firstSector) * kRawSector));

  // The data track runs as long as the headers count on from the first.
  const std::int64_t first = dataTrack.firstSector;
  std::int64_t i = first;
  std::optional<std::int64_t> base;
  bool ok = readSector();
  while (ok) {
    const auto address = ReadSectorAddress(sector);
    if (!address) break;
    if (!base) {
      base = address;
    } else if (*address != *base + (i - first)) {
      break;
    }
    ++i;
    ok = readSector();
  }
  if (!ok) return std::nullopt;  // nothing follows the data
  // The headers must count on for at least as long as the volume size found by the probe.
  if (i < first + dataTrack.sectorCount) return std::nullopt;

  DiscTrackList tracks{dataTrack};
  tracks.front().sectorCount = i - first;
  const auto addAudio = [&](std::int64_t start, std::int64_t end) {
    tracks.push_back(
        MakeTrack(static_cast<std::int32_t>(tracks.size() + 1), true, kRawSector, dataTrack.path, start, end - start));
  };

  // Songs are separated by 140 to 450 silent sectors; shorter or longer
  // silences belong to the music.
  std::int64_t stop = i;
  bool silentRun = false;
  std::int64_t runStart = 0;
  std::int64_t j = i;
  for (;; ++j) {
    if (AllZero(sector)) {
      if (!silentRun) {
        silentRun = true;
        runStart = j;
      }
    } else if (silentRun) {
      // Silence from sector 1000 up to a non-silent sector 1150 has length 150, so one song ends
      // at 1000 and the next starts at 1150. The gap itself belongs to no track.
      const std::int64_t length = j - runStart;
      if (length >= 140 && length <= 450) {
        // A gap directly after the data has no song before it to close.
        if (runStart != i) {
          if (runStart < stop + kMinAudioSectors) return std::nullopt;
          addAudio(stop, runStart);
        }
        stop = j;
      }
      silentRun = false;
    }
    if (!readSector()) {
      // Leaving the loop skips its own increment, so j is advanced here to one past the last
      // sector. Silence that reaches the end of the file is never closed as a gap and stays in the
      // last song.
      ++j;
      break;
    }
  }
  // A file that ends in the middle of a sector is not a raw image.
  if (!in.eof() || in.gcount() != 0 || j < stop + kMinAudioSectors) return std::nullopt;
  addAudio(stop, j);
  // Finding any other number of tracks means the silences did not match the expected disc, so the
  // whole split is dropped.
  if (tracks.size() != static_cast<std::size_t>(kDiscTracks)) return std::nullopt;
  return tracks;
}

}  // namespace brackwind
