/*
 * Turns a demo recorded by running a cartridge image into a ghost record and installs it as JSON.
 * RecordAttractDemo drives the steps: it runs the demo, optionally checks that the pack holds the
 * track and car, and then writes the file. Writing maps each recorded frame to a ghost state,
 * resamples to 30 states a second, packs them with a checksum and compares the bytes again after
 * the conversion to JSON and after reading the file back. The functions that return an optional
 * string give no value on success and the message to show on failure.
 */
#include "convert/attract_demo.h"

#include <SDL3/SDL_log.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/import_files.h"
#include "engine/body_math.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "sdl/file_system.h"
#include "sdl/byte_order.h"

namespace brackwind {

namespace {



// Fixed width of the name field that closes the record, so the length of the tail does not depend
// on the name.
constexpr std::size_t kSlotNameBytes = 128;

}  // namespace

// Any release other than Jpn and Eur runs as Usa.
N64DemoRelease DemoReleaseOf(RomRelease release) {
  switch (release) {
    case RomRelease::Jpn:
      return N64DemoRelease::Jpn;
    case RomRelease::Eur:
      return N64DemoRelease::Eur;
    default:
      return N64DemoRelease::Usa;
  }
}

// Slots 7 to 12 are not assigned below and keep the zero from the initialiser. The slot numbers
// are a contract with ResampleDemoFrames, which blends or copies by slot range, so moving a field
// can change how it is resampled.
GhostState DemoFrameToGhostState(const DemoFrame& frame) {
  GhostState s{};
  MatrixToQuaternion(frame.transform.data(), s.data());
  s[4] = frame.transform[12];
  s[5] = frame.transform[13];
  s[6] = frame.transform[14];
  s[13] = frame.value1;  // body roll
  s[14] = frame.value2;  // steer
  // The ghost's wheel entries 1 and 2 are the cartridge's wheels 2 and 1.
  constexpr std::size_t kWheelOrder[4] = {0, 2, 1, 3};
  // Written out by hand in the same 0, 2, 1, 3 order as kWheelOrder; the two must stay in step or
  // the wheel data would mix wheels.
  s[15] = frame.recordFloats[0];
  s[16] = frame.recordFloats[2];
  s[17] = frame.recordFloats[1];
  s[18] = frame.recordFloats[3];
  for (std::size_t i = 0; i < 4; ++i) {
    // The cast to a signed type comes before the one to float, so a word of 0xFFFFFFFF becomes -1
    // and not 4294967295; the bytes below likewise turn 0xFF into -1.
    s[19 + i] = static_cast<float>(static_cast<std::int32_t>(frame.recordWords[kWheelOrder[i]]));
    s[23 + i] = static_cast<float>(static_cast<std::int8_t>(frame.recordBytes[kWheelOrder[i]]));
  }
  s[27] = frame.frameBytes[0];
  s[28] = (frame.linkedWord & 0xC0000u) != 0 ? 1.0f : 0.0f;  // braking
  s[29] = frame.value3 < 0.0f ? 1.0f : 0.0f;                 // reversing
  s[30] = frame.value5;
  s[31] = frame.value4;  // engine
  // Slots 32 to 34 take bytes 3, 2 and 1, in descending order.
  s[32] = frame.frameBytes[3];
  s[33] = frame.frameBytes[2];
  s[34] = frame.frameBytes[1];
  s[35] = frame.frameBytes[4];
  return s;
}

std::vector<GhostState> ResampleDemoFrames(const RecordedDemo& demo) {
  std::vector<GhostState> states;
  states.reserve(demo.frames.size());
  for (const DemoFrame& frame : demo.frames) {
    states.push_back(DemoFrameToGhostState(frame));
  }
  const std::size_t n = states.size();
  const double rate = 1.0 / static_cast<double>(demo.secondsPerFrame);
  // Testing for no frames first also keeps n - 1 below from wrapping around. Recordings already
  // within 0.01 of 30 frames a second pass through unblended.
  if (n == 0 || std::abs(rate - 30.0) < 0.01) {
    return states;
  }
  // A rate that is no number or not above zero leaves nothing to sample.
  if (!(rate > 0.0) || !std::isfinite(rate)) {
    return {};
  }
  // Index of the last 30 Hz sample inside the recording. Five frames at 20 a second span 4 / 20 s,
  // so last is 6 and count is 7.
  const double last = static_cast<double>(n - 1) / rate * 30.0;
  // The cap bounds the allocation and keeps the conversion to an integer in range when the rate is
  // tiny.
  const auto count = static_cast<std::size_t>(std::min(std::trunc(last), 1e7)) + 1;
  std::vector<GhostState> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Position in source frames: at 20 frames a second, sample 1 falls at 0.667, between frames 0
    // and 1 and nearer to 1, while sample 3 falls on frame 2 and is copied.
    const double t = static_cast<double>(i) * rate / 30.0;
    const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::trunc(t)));
    const auto f = static_cast<float>(t - static_cast<double>(k));
    if (k + 1 >= n || f <= 0.0f) {
      out.push_back(states[k]);
      continue;
    }
    const GhostState& a = states[k];
    const GhostState& b = states[k + 1];
    const GhostState& nearest = f < 0.5f ? a : b;
    double distance = 0;
    for (std::size_t j = 4; j <= 6; ++j) {
      const double d = static_cast<double>(b[j]) - a[j];
      distance += d * d;
    }
    // The distance is squared, so the limit is 20 units between neighbouring frames. Blending
    // across such a gap would place the car at points it never passed.
    if (distance > 400.0) {  // a jump, not a motion
      out.push_back(nearest);
      continue;
    }
    GhostState blended = nearest;
    InterpolateGhostState(blended, f, a, b);
    // Wheels, flags, lights and effects come from the nearer frame.
    std::copy(nearest.begin() + 15, nearest.begin() + 30, blended.begin() + 15);
    // Together the two copies leave only slots 0 to 14, 30 and 31 to the interpolation.
    std::copy(nearest.begin() + 32, nearest.end(), blended.begin() + 32);
    out.push_back(blended);
  }
  return out;
}

// Layout: tag, size, checksum, body, six words, name. The body is 16 bytes of header followed by
// the packed frames.
std::vector<std::uint8_t> PackAttractDemoGhost(const RecordedDemo& demo, std::string_view slotName) {
  const auto& settings = demo.headerBytes;  // steering, transmission, tyres, suspension, controller layout
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(demo.headerWord), static_cast<std::uint8_t>(demo.stateWord),
                                    settings[0], settings[1], settings[2], settings[3], settings[4], 1};
  body.resize(body.size() + 8, 0);
  for (const GhostState& state : ResampleDemoFrames(demo)) {
    const GhostFrame frame = PackGhostFrame(state);
    body.insert(body.end(), frame.begin(), frame.end());
  }
  std::vector<std::uint8_t> out = {'R', 'G', 'h', 'o'};
  // The size counts the checksum's four bytes as well as the body: with no frames it is 16 + 4 =
  // 20.
  AppendLittleEndian32(out, static_cast<std::uint32_t>(body.size() + 4));
  uLong checksum = adler32(0L, Z_NULL, 0);
  // Only the body is summed; the tag, size, tail words and name lie outside the checksum.
  checksum = adler32(checksum, body.data(), static_cast<uInt>(body.size()));
  AppendLittleEndian32(out, static_cast<std::uint32_t>(checksum));
  out.insert(out.end(), body.begin(), body.end());
  // The tail repeats the settings in another order than the body, and holds stateWord whole where
  // the body keeps its low byte.
  for (const std::uint32_t word :
       {std::uint32_t{settings[1]}, std::uint32_t{settings[2]}, std::uint32_t{settings[3]}, demo.stateWord,
        std::uint32_t{settings[0]}, 1u}) {
    AppendLittleEndian32(out, word);
  }
  // A longer name is cut, and one of exactly 128 bytes has no closing zero.
  std::vector<std::uint8_t> name(slotName.begin(), slotName.begin() + std::min(slotName.size(), kSlotNameBytes));
  name.resize(kSlotNameBytes, 0);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::optional<std::string> WriteAttractDemo(const RecordedDemo& demo, const std::filesystem::path& regionDirectory) {
  // The region is the last path component, so a directory given with a trailing separator would
  // yield an empty name.
  const std::string region = regionDirectory.filename().string();
  const std::vector<std::uint8_t> bytes = PackAttractDemoGhost(demo, fmt::format("n64 {}", region));
  const auto document = GhostRecordToJson(bytes);
  if (!document) {
    return "The attract demo does not convert to JSON without loss.";
  }
  const auto rebuilt = GhostJsonToRecord(*document);
  if (!rebuilt || *rebuilt != bytes) {
    return "The attract demo does not convert to JSON without loss.";
  }
  const std::filesystem::path path = regionDirectory / "attract.json";
  // The read-back below is the test of the write.
  WriteFileChecked(path, std::string_view(WriteGhostFramesJson(*document)));
  const auto text = LoadFileBytes(path);
  // Parsing with exceptions off gives a discarded value for bad text, so a missing and a malformed
  // file both end in the message below.
  const auto parsed = text ? nlohmann::ordered_json::parse(text->begin(), text->end(), nullptr, false)
                           : nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  const auto readBack = parsed.is_discarded() ? std::nullopt : GhostJsonToRecord(parsed);
  if (!readBack || *readBack != bytes) {
    return fmt::format("{} does not read back as the attract demo.", path.string());
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Attract demo %s spans %llu console steps from %llu instructions.",
              region.c_str(), static_cast<unsigned long long>(demo.frames.size()),
              static_cast<unsigned long long>(demo.steps));
  return std::nullopt;
}

std::optional<std::string> CheckAttractDemoPlays(const RecordedDemo& demo, const std::filesystem::path& pack) {
  // The engine reads the record's track and car bytes as signed numbers.
  const auto track = static_cast<std::int8_t>(demo.headerWord & 0xFF);
  const auto car = static_cast<std::int8_t>(demo.stateWord & 0xFF);
  const char* trackFile = TrackFileName(track);
  if (trackFile == nullptr) {
    return fmt::format("The attract demo is left out: it names track {}, which does not exist.", track);
  }
  const char* carCode = CarCode(car);
  if (carCode == nullptr) {
    return fmt::format("The attract demo is left out: it names car {}, which does not exist.", car);
  }
  // With an error code passed, a file system error counts as a missing file instead of throwing.
  std::error_code error;
  const std::filesystem::path trackPath = std::filesystem::path("tracks") / trackFile;
  if (!std::filesystem::is_regular_file(pack / trackPath, error)) {
    return fmt::format("The attract demo is left out: its track {} is not in the pack.", trackPath.generic_string());
  }
  const std::filesystem::path carPath = std::filesystem::path("cars") / (std::string(carCode) + ".rca");
  if (!std::filesystem::is_regular_file(pack / carPath, error)) {
    return fmt::format("The attract demo is left out: its car {} is not in the pack.", carPath.generic_string());
  }
  return std::nullopt;
}

std::optional<std::string> RecordAttractDemo(std::span<const std::uint8_t> image, RomRelease release,
                                             const std::filesystem::path& regionDirectory,
                                             const ImportProgress& progress, const std::filesystem::path& pack) {
  bool cancelled = false;
  // An empty progress callback lets the run go on; once a call returns false, cancelled stays set.
  const auto keepRunning = [&] {
    if (progress && !progress("Recording the attract demo", 0.0)) {
      cancelled = true;
    }
    return !cancelled;
  };
  const auto demo = RunAttractDemo(image, DemoReleaseOf(release), keepRunning);
  // Tested before the result, so that a cancelled run is reported as such whatever it returned.
  if (cancelled) {
    return "Import cancelled.";
  }
  if (!demo) {
    return fmt::format("Cannot record attract demo: {}", demo.error());
  }
  // A demo the game would refuse on every play is not installed: the idle
  // menus would only ever log its refusal.
  if (!pack.empty()) {
    if (std::optional<std::string> problem = CheckAttractDemoPlays(*demo, pack)) return problem;
  }
  return WriteAttractDemo(*demo, regionDirectory);
}

}  // namespace brackwind
