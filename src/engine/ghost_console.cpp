/*
 * Converts ghost recordings to and from a fixed-size compressed note, checks the values in ghost,
 * options and season data, and packs and loads the frames kept beside a ghost. The note is the
 * compressor's output with its two block lengths turned to big-endian, so decoding turns them back
 * before it decompresses. A frames payload contains the whole recording, which is how
 * GhostFramesBelongTo and LoadGhostFrames tell whether frames go with a given ghost.
 */
#include "engine/ghost_console.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/ghost_record.h"
#include "engine/planar_rle.h"
#include "sdl/durable_file.h"
#include "sdl/byte_order.h"

namespace brackwind {

namespace {

constexpr std::size_t kNote = kConsoleGhostNoteBytes;
// The decoder's output: room for the largest recording, and no more. The
// planes interleave, so every value of a recording that fits lands below this;
// a stream that runs past it describes a recording too long to accept, and
// stopping there keeps a crafted note (runs of 130 bytes from every two) from
// costing megabytes of output before it is refused.
constexpr std::size_t kDecodeCapacity = kConsoleGhostMaxRecording;
constexpr std::uint64_t kFramesFileLimit = 64ull << 20;

bool RecordingLengthOk(std::size_t n) {
  return n >= kConsoleGhostMinRecording && n <= kConsoleGhostMaxRecording && n % 2 == 0;
}

float BigFloat(std::span<const std::uint8_t> b, std::size_t at) { return std::bit_cast<float>(LoadBigEndian32(b, at)); }

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeConsoleGhost(std::span<const std::uint8_t> recording) {
  if (!RecordingLengthOk(recording.size())) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> source(recording.begin(), recording.end());
  // Two zero bytes follow the recording in the buffer, but the length given to the encoder does
  // not count them.
  source.resize(source.size() + 2, 0);
  std::vector<std::uint8_t> note(kNote, 0);
  if (EncodePlanarRle(note.data(), static_cast<std::int32_t>(kNote), source.data(),
                      static_cast<std::int32_t>(recording.size()), 2) < 0) {
    return std::nullopt;
  }
  // Walks the two blocks, each a 4-byte length and its data. If the first length is 100, the
  // second length sits at offset 104. The length is read before it is overwritten in the other
  // byte order.
  std::size_t sum = 0;
  for (int block = 0; block < 2; ++block) {
    if (sum + 4 > kNote) {
      return std::nullopt;
    }
    const std::uint32_t length = LoadLittleEndian32(note, sum);
    StoreBigEndian32(&note[sum], length);
    // Keeps sum within the note, so that the unsigned subtraction cannot wrap in the next round.
    if (length > kNote - 4 - sum) {
      return std::nullopt;
    }
    sum += length + 4;
  }
  return note;
}

std::optional<std::vector<std::uint8_t>> DecodeConsoleGhost(std::span<const std::uint8_t> note) {
  if (note.size() != kNote) {
    return std::nullopt;
  }
  // A copy, because the length fields are changed in place and the caller's note is read-only.
  std::vector<std::uint8_t> stream(note.begin(), note.end());
  std::size_t sum = 0;
  for (int block = 0; block < 2; ++block) {
    if (kNote - sum < 4) {
      return std::nullopt;
    }
    const std::uint32_t length = LoadBigEndian32(stream, sum);
    StoreLittleEndian32(&stream[sum], length);
    // A length from the note is not followed until it is known to fit in what remains.
    if (length > kNote - sum - 4) {
      return std::nullopt;
    }
    sum += length + 4;
  }
  // Zero bytes after the note give the decoder 256 bytes of padding, and they are counted in the
  // size it is given.
  stream.resize(kNote + 256, 0);
  std::vector<std::uint8_t> out(kDecodeCapacity, 0);
  const std::int32_t decoded = DecodePlanarRle(out.data(), static_cast<std::int32_t>(out.size()), stream.data(),
                                               static_cast<std::int32_t>(stream.size()), 2);
  // Only a lower bound of 2 and the maximum are checked here; the full length rule, with the
  // minimum and the even size, is left to the callers.
  if (decoded < 2 || static_cast<std::size_t>(decoded) > kConsoleGhostMaxRecording) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(decoded));
  return out;
}

bool ValidateGhostData(std::span<const std::uint8_t> recording, std::size_t trackCount, std::size_t carCount,
                       const std::uint64_t limits[5]) {
  if (!RecordingLengthOk(recording.size())) {
    return false;
  }
  // Bytes 0 and 1 index the track and the car. Both must also stay below 32, however many tracks
  // or cars there are.
  if (recording[0] >= trackCount || recording[0] >= 32 || recording[1] >= carCount || recording[1] >= 32) {
    return false;
  }
  // Bytes 2 to 6 each have their own exclusive limit, so a limit of 0 refuses every value.
  for (std::size_t i = 0; i < 5; ++i) {
    if (recording[2 + i] >= limits[i]) {
      return false;
    }
  }
  return true;
}

bool IsValidRecordTime(float seconds) { return std::isfinite(seconds) && seconds >= 0.0f && seconds < 21474836.0f; }

bool ValidateOptionsData(std::span<const std::uint8_t> note, const std::uint64_t limits[5]) {
  if (note.size() != kConsoleOptionsNoteBytes) {
    return false;
  }
  // The fields are unsigned, so a negative number stored there reads as a huge one and fails the
  // same test.
  if (LoadBigEndian32(note, 0) > 10 || LoadBigEndian32(note, 4) > 10 || LoadBigEndian32(note, 8) > 1) {
    return false;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (LoadBigEndian32(note, 128 + 4 * i) >= limits[i]) {
      return false;
    }
  }
  return true;
}

bool ValidateSeasonData(std::span<const std::uint8_t> note, const std::uint64_t limits[5]) {
  if (note.size() != kConsoleSeasonNoteBytes) {
    return false;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (LoadBigEndian32(note, 212 + 4 * i) >= limits[i]) {
      return false;
    }
  }
  for (std::size_t k = 0; k < 24; ++k) {
    // A championship race has 20 drivers: places 0..19, or 255 for a race
    // not run.
    const std::uint8_t place = note[6 + k];
    if ((place > 19 && place != 255) || !IsValidRecordTime(BigFloat(note, 44 + 4 * k))) {
      return false;
    }
  }
  // Two separate tables of ten times each, at offsets 140 and 232; one bad time refuses the whole
  // note.
  for (std::size_t k = 0; k < 10; ++k) {
    if (!IsValidRecordTime(BigFloat(note, 140 + 4 * k)) || !IsValidRecordTime(BigFloat(note, 232 + 4 * k))) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> GhostFramesPayload(std::span<const std::uint8_t> recording,
                                                             std::span<const std::uint8_t> frames) {
  // No frames at all is accepted, and gives a payload whose second length is 0.
  if (!RecordingLengthOk(recording.size()) || frames.size() % kGhostFrameBytes != 0 ||
      frames.size() > kGhostSlotBytes) {
    return std::nullopt;
  }
  // With a recording of L bytes, its length is at 4, the recording at 8, the frames' length at L +
  // 8 and the frames at L + 12. The fixed part is thus 12 bytes, the number the readers below
  // subtract.
  std::vector<std::uint8_t> payload = {'B', 'G', 'F', 'r', 0, 0, 0, 0};
  StoreLittleEndian32(&payload[4], static_cast<std::uint32_t>(recording.size()));
  payload.insert(payload.end(), recording.begin(), recording.end());
  payload.resize(payload.size() + 4);
  StoreLittleEndian32(&payload[payload.size() - 4], static_cast<std::uint32_t>(frames.size()));
  payload.insert(payload.end(), frames.begin(), frames.end());
  return payload;
}

bool GhostFramesBelongTo(std::span<const std::uint8_t> note, std::span<const std::uint8_t> p) {
  const std::optional<std::vector<std::uint8_t>> recording = DecodeConsoleGhost(note);
  // The 12-byte minimum comes before the subtraction of 12 below, which would wrap on a shorter
  // payload.
  if (!recording || !RecordingLengthOk(recording->size()) || p.size() < 12 || std::memcmp(p.data(), "BGFr", 4) != 0) {
    return false;
  }
  const std::uint64_t l = LoadLittleEndian32(p, 4);
  // The lengths are compared before the bytes, so that std::equal cannot run past the payload.
  if (l != recording->size() || l > p.size() - 12 || !std::equal(recording->begin(), recording->end(), p.begin() + 8)) {
    return false;
  }
  const std::uint64_t f = LoadLittleEndian32(p, static_cast<std::size_t>(l) + 8);
  // The frames must fill the rest exactly; missing or extra bytes are refused.
  return f == p.size() - l - 12 && f % kGhostFrameBytes == 0 && f / kGhostFrameBytes <= kGhostSlotFrames;
}

std::optional<std::vector<std::uint8_t>> LoadGhostFrames(const std::filesystem::path& file,
                                                         std::span<const std::uint8_t> recording,
                                                         bool* unreadable) {
  if (unreadable != nullptr) {
    *unreadable = false;
  }
  if (!RecordingLengthOk(recording.size())) {
    return std::nullopt;
  }
  // The file's own shape: its magic and both lengths agree with its size.
  // A good container of another shape is damage; one of another recording
  // is the frames of a ghost note saved since, and stays.
  const auto wellFormed = [](std::span<const std::uint8_t> p) {
    if (p.size() < 12 || std::memcmp(p.data(), "BGFr", 4) != 0) {
      return false;
    }
    const std::uint64_t l = LoadLittleEndian32(p, 4);
    if (l > p.size() - 12) {
      return false;
    }
    const std::uint64_t f = LoadLittleEndian32(p, static_cast<std::size_t>(l) + 8);
    return f == p.size() - l - 12 && f % kGhostFrameBytes == 0 && f / kGhostFrameBytes <= kGhostSlotFrames;
  };
  std::optional<std::vector<std::uint8_t>> frames;
  // Besides matching the recording, this stores the frames in the outer variable, so an accepted
  // payload is not parsed again. It checks no sizes itself and needs a payload that meets
  // wellFormed.
  const auto ofThisRecording = [&](std::span<const std::uint8_t> p) {
    const std::uint64_t l = LoadLittleEndian32(p, 4);
    if (l != recording.size() || !std::equal(recording.begin(), recording.end(), p.begin() + 8)) {
      return false;
    }
    frames.emplace(p.begin() + static_cast<std::ptrdiff_t>(l + 12), p.end());
    return true;
  };
  // A ghost save stages its frames before it writes the note, and keeps the
  // old frames with a kept copy of the old note: the frames of this
  // recording may wait in either.
  const auto read = ReadSaveContainerOrCopies(file, kFramesFileLimit, true, ofThisRecording, wellFormed);
  if (!read) {
    // Lets the caller tell a file that could not be read from the other reasons for having no
    // frames.
    if (unreadable != nullptr) {
      *unreadable = read.error().fault == SaveReadFault::kUnreadable;
    }
    return std::nullopt;
  }
  return frames;
}

}  // namespace brackwind
