// Checks the driver against libxmp (the xmp command) on modules inside the
// driver's subset at 125 BPM, where both tick at 50 Hz: song length, the
// frame at which each row starts and the pitch of held notes must agree.
// Loudness and interpolation differ, so raw samples are not compared. Then
// plays the XM modules that Debian ships whole.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "audio/xm_player.h"
#include "audio/xm_render.h"
#include "support/temp_dir.h"
#include "support/xm_writer.h"

extern char** environ;

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::XmCell;
using test::XmModuleDef;
using test::XmNote;
using test::XmSampleDef;

constexpr double kLeadSeconds = 1024.0 / kMixerRate;

// The sanitizer build checks the reads and writes on the first half minute
// of each Debian module; the plain build plays them whole.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr double kDebianSeconds = kSanitized ? 30.0 : 300.0;

// Runs a program (no shell) and waits for it; its output goes to `output`
// when given, else nowhere.
int RunProgram(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
};

// A 16-bit PCM WAV file, read chunk by chunk.
std::optional<Wav> ReadWav(const fs::path& path) {
  const std::string bytes = test::ReadFile(path);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  Wav wav;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
    if (bytes.compare(at, 4, "fmt ") == 0 && available >= 16) {
      wav.channels = static_cast<unsigned char>(bytes[body + 2]);
      wav.rate = static_cast<int>(u32(body + 4));
    } else if (bytes.compare(at, 4, "data") == 0) {
      wav.samples.resize(available / 2);
      std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
    }
    at = body + size + (size & 1);
  }
  if (wav.rate == 0 || wav.channels != 2) return std::nullopt;
  return wav;
}

// Frames where sound begins after at least `gap` silent frames (either side).
std::vector<std::size_t> Onsets(const std::vector<std::int16_t>& stereo, std::size_t gap) {
  std::vector<std::size_t> onsets;
  std::size_t quiet = gap;
  for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
    if (std::abs(stereo[2 * f]) + std::abs(stereo[2 * f + 1]) > 2) {
      if (quiet >= gap) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

double Frequency(const std::vector<std::int16_t>& stereo, int rate, double from, double to) {
  const auto a = static_cast<std::size_t>(from * rate), b = static_cast<std::size_t>(to * rate);
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t f = a + 1; f < b && 2 * f + 1 < stereo.size(); ++f) {
    const int before = stereo[2 * (f - 1)] + stereo[2 * (f - 1) + 1];
    const int now = stereo[2 * f] + stereo[2 * f + 1];
    if (before <= 0 && now > 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

struct Reference {
  Wav wav;
  XmRenderResult ours;
};

// Renders the module with xmp (nearest-neighbour, 44100 Hz, no looping) and
// with the driver.
Reference RenderBoth(const XmModuleDef& def, const test::TempDir& dir, const std::string& name) {
  const auto bytes = test::WriteXm(def);
  const fs::path module = dir / (name + ".xm"), out = dir / (name + ".wav");
  test::WriteFile(module, std::string(bytes.begin(), bytes.end()));
  Reference ref;
  EXPECT_EQ(RunProgram({"xmp", "--nocmd", "--norc", "-q", "-f", "44100", "-i", "nearest", "-o", out.string(), module.string()}), 0)
      << "xmp must be installed (scripts/setup.sh)";
  auto wav = ReadWav(out);
  EXPECT_TRUE(wav.has_value()) << "xmp wrote no readable WAV";
  if (wav) ref.wav = std::move(*wav);
  auto ours = RenderXmModule(bytes);
  EXPECT_TRUE(ours.has_value());
  if (ours) ref.ours = std::move(*ours);
  return ref;
}

XmCell Cell(const char* note, std::uint8_t effect = 0, std::uint8_t parameter = 0) {
  XmCell c;
  c.note = XmNote(note);
  c.instrument = 1;
  c.effect = effect;
  c.parameter = parameter;
  return c;
}

double OursSeconds(std::uint64_t frame) { return static_cast<double>(frame) / kMixerRate; }

TEST(XmAgainstLibxmp, SongLengthAndRowStartsAgree) {
  test::TempDir dir("xm-reference");
  XmModuleDef def;
  def.channels = 2;
  def.speed = 3;
  def.order = {0, 1, 0};
  // Rows with a one-shot burst each, a pattern break, speed changes, and a
  // volume slide and arpeggio that must not move a row.
  def.patterns = {{{Cell("C-4")}, {Cell("D-4", 10, 0x02)}, {Cell("C-4", 13, 0)}, {Cell("C-4")}},
                  {{Cell("C-4", 15, 5)}, {{}, Cell("E-4")}, {Cell("C-4", 15, 2)}, {Cell("G-4", 0, 0x37)}, {Cell("C-4")}}};
  XmSampleDef burst;
  burst.data = test::SquareWave(200, 20, 100);
  def.instruments = {burst};
  Reference ref = RenderBoth(def, dir, "rows");
  ASSERT_TRUE(ref.ours.songFrames.has_value());
  ASSERT_EQ(ref.wav.rate, 44100);

  const double xmpLength = static_cast<double>(ref.wav.samples.size() / 2) / ref.wav.rate;
  EXPECT_NEAR(OursSeconds(*ref.ours.songFrames) - kLeadSeconds, xmpLength, 0.0005);
  // libopenmpt reports the length to the millisecond.
  ASSERT_EQ(RunProgram({"openmpt123", "--info", (dir / "rows.xm").string()}, (dir / "info.txt").string()), 0)
      << "openmpt123 must be installed (scripts/setup.sh)";
  const std::string info = test::ReadFile(dir / "info.txt");
  const std::size_t at = info.find("Duration");
  ASSERT_NE(at, std::string::npos) << info;
  int minutes = 0, seconds = 0, millis = 0;
  ASSERT_EQ(std::sscanf(info.c_str() + info.find(':', at) + 1, " %d:%d.%d", &minutes, &seconds, &millis), 3) << info;
  EXPECT_NEAR(OursSeconds(*ref.ours.songFrames) - kLeadSeconds, minutes * 60 + seconds + millis / 1000.0, 0.0015);

  const auto xmpRows = Onsets(ref.wav.samples, 200);
  ASSERT_EQ(xmpRows.size(), ref.ours.rowStarts.size());
  for (std::size_t r = 1; r < xmpRows.size(); ++r) {
    EXPECT_NEAR(OursSeconds(ref.ours.rowStarts[r]) - kLeadSeconds, static_cast<double>(xmpRows[r]) / ref.wav.rate, 0.0003)
        << "row " << r;
  }
  // Our own output shows the rows where the sequencer says they start.
  const auto ourRows = Onsets(ref.ours.samples, 200);
  ASSERT_EQ(ourRows.size(), ref.ours.rowStarts.size());
  for (std::size_t r = 1; r < ourRows.size(); ++r) EXPECT_EQ(ourRows[r], ref.ours.rowStarts[r]);
}

TEST(XmAgainstLibxmp, HeldNotesOnForwardLoopsHaveTheSamePitch) {
  test::TempDir dir("xm-reference");
  XmModuleDef def;
  def.channels = 1;
  def.speed = 25;  // half a second a row
  const char* notes[] = {"C-4", "A-4", "C-5", "G-3", "E-2", "D#6"};
  std::vector<std::vector<XmCell>> rows;
  for (const char* n : notes) rows.push_back({Cell(n)});
  def.patterns = {rows};
  XmSampleDef loop;
  loop.data = test::SquareWave(64, 64, 90);
  loop.loopLength = 64;
  loop.type = 1;
  def.instruments = {loop};
  Reference ref = RenderBoth(def, dir, "pitch");
  ASSERT_TRUE(ref.ours.songFrames.has_value());
  for (std::size_t r = 0; r < std::size(notes); ++r) {
    const double start = 0.5 * static_cast<double>(r);
    const double theirs = Frequency(ref.wav.samples, ref.wav.rate, start + 0.1, start + 0.45);
    const double ours = Frequency(ref.ours.samples, kMixerRate, start + kLeadSeconds + 0.1, start + kLeadSeconds + 0.45);
    EXPECT_GT(theirs, 0.0);
    EXPECT_NEAR(ours, theirs, theirs * 0.004) << notes[r];
  }
  EXPECT_NEAR(OursSeconds(*ref.ours.songFrames) - kLeadSeconds,
              static_cast<double>(ref.wav.samples.size() / 2) / ref.wav.rate, 0.0005);
}

// The modules of Debian's heroes-sound-tracks use more than the subset
// (16-bit and ping-pong samples, effects the driver ignores); they must play
// whole, with those samples entered without a tail and nothing refused.
TEST(XmDebianModules, PlayWhole) {
  const fs::path dir = BRACKWIND_XM_MODULES_DIR;
  std::vector<fs::path> modules;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".xm") modules.push_back(entry.path());
  }
  ASSERT_EQ(modules.size(), 13u) << "scripts/setup.sh copies the 13 modules of heroes-sound-tracks into " << dir;
  std::sort(modules.begin(), modules.end());
  int outsideSubset = 0;
  int stalled = 0;
  for (const fs::path& path : modules) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = test::ReadFile(path);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    N64MixerOwner context = MakeN64MixerContext();
    N64MixerDevice device(context.get());
    auto error = device.PlayModule(bytes);
    ASSERT_FALSE(error) << *error;
    for (const XmSampleInfo& sample : context->state.instrumentSamples) {
      if (sample.header == nullptr) continue;
      if (sample.type == 0 || sample.type == 1) {
        EXPECT_EQ(sample.readable, sample.length + kSampleTail);
      } else {
        EXPECT_EQ(sample.readable, sample.length);
        ++outsideSubset;
      }
    }
    auto rendered = RenderXmModule(bytes, {.maxSeconds = kDebianSeconds, .keepSamples = false, .sink = {}});
    ASSERT_TRUE(rendered.has_value());
    EXPECT_GT(rendered->rowStarts.size(), kSanitized ? 8u : 64u);
    EXPECT_GT(rendered->soundingFrames, (kSanitized ? 1u : 5u) * kMixerRate);  // seconds of sound
    // A song that does not come round within the time met a tempo command
    // (speed 32 or more), which the driver takes as ticks per row.
    if (!kSanitized && !rendered->songFrames) {
      EXPECT_GE(rendered->speed, 32);
      ++stalled;
    }
  }
  if (!kSanitized) {
    EXPECT_GT(stalled, 0);
  }
  EXPECT_GT(outsideSubset, 0);
}

}  // namespace
}  // namespace brackwind
