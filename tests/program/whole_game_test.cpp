// The whole game as a player runs it, on synthetic originals: one import of
// a cartridge image and a disc, shared by every test here, then scripted runs
// of the real program under Xvfb with software Vulkan, each a test of its
// own so that none grows long: the intro, the main menu, an arcade race of
// one lap against a computer driver to its results, the paint shop with its
// save, the options and the data screen; a race of two players with the
// pause menu, the credits and the quit; the idle game through every
// recorded attract demo, one ended by a press;
// the paint shop's, the options' and the data screen's dialogs; a
// time-attack race and its ghost; the intro movie of a 4:3 preset in a wide
// window. Every GPU call of a run goes through the Vulkan validation layer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "assets/asset_store.h"
#include "assets/import_state.h"
#include "complete_disc.h"
#include "convert/string_library_keys.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "sdl/controller_pak.h"
#include "sdl/log.h"
#include "sdl/settings.h"
#include "support/console_model_image.h"
#include "support/decal_car_fixture.h"
#include "support/disc_fixtures.h"
#include "support/gltf_fixture.h"
#include "support/menu_pack_fixture.h"
#include "support/program_runner.h"
#include "support/race_pack_files.h"
#include "support/screenshot_picture.h"
#include "support/temp_dir.h"
#include "support/track_fixture.h"
#include "support/vehicle_fixtures.h"
#include "whole_game_cartridge.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::Picture;
using test::ReadFile;
using test::ReadPicture;
using test::Rgb;
using test::TempDir;
using test::WriteFile;

// The messages of a log, without their time stamps.
std::vector<std::string> LogMessages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) messages.push_back(line.size() > 24 ? line.substr(24) : line);
  return messages;
}

// The lines of a log that tell of something a player meets as broken: an
// error; a text shown by its key (the synthetic originals carry every text
// the run shows); a sound that cannot be read (they carry every sound the
// run plays); a text that stays drawn outside its frame.
std::vector<std::string> BrokenThings(const std::vector<std::string>& log) {
  std::vector<std::string> broken;
  for (const std::string& m : log) {
    const bool missingText = (m.starts_with("[warning] Race text ") && m.ends_with(" is missing.")) ||
                             m.starts_with("[warning] Game text has no ") || m.starts_with("[warning] Missing string ");
    const bool missingSound = (m.starts_with("[warning] ") && m.find(".wav cannot be read") != std::string::npos) ||
                              (m.starts_with("[warning] Missing ") && m.find("; using PC sound ") != std::string::npos);
    const bool offFrame = m.starts_with("[warning] Text \"") && m.ends_with("\" is drawn outside its frame.");
    const bool noDamage = m.starts_with("[warning] Invalid 64x64 damage mask ");
    if (m.starts_with("[error]") || missingText || missingSound || offFrame || noDamage) broken.push_back(m);
  }
  return broken;
}

// The log check reads the lines as the program's log writes them: a missing
// text, a missing sound, an error, a text off its frame and a damage mask
// the races cannot read tell of something broken; the run's ordinary lines
// do not.
TEST(WholeGameLogTest, BrokenThingsReadTheLinesTheProgramWrites) {
  const auto when = std::chrono::system_clock::now();
  const std::pair<SDL_LogPriority, const char*> lines[] = {
      {SDL_LOG_PRIORITY_WARN, "Missing string 1234."},
      {SDL_LOG_PRIORITY_WARN, "Race text race.pause.paused is missing."},
      {SDL_LOG_PRIORITY_WARN, "sfx/beep.wav cannot be read."},
      {SDL_LOG_PRIORITY_ERROR, "Cannot read a model."},
      {SDL_LOG_PRIORITY_WARN, "Text \"N64.PAINTSHOP.SAVEDECALSQUESTION\" is drawn outside its frame."},
      {SDL_LOG_PRIORITY_INFO, "Playing the menu music."},
      {SDL_LOG_PRIORITY_WARN, "Invalid 64x64 damage mask Paint/damage1.png."},
      {SDL_LOG_PRIORITY_INFO, "Loaded 2 race cars in 10 ms."},
  };
  std::string text;
  for (const auto& [priority, message] : lines) text += FormatLogLine(when, priority, message);
  const std::vector<std::string> broken = BrokenThings(LogMessages(text));
  ASSERT_EQ(broken.size(), 6u) << text;
  EXPECT_TRUE(broken[0].ends_with("Missing string 1234."));
  EXPECT_TRUE(broken[4].ends_with("is drawn outside its frame."));
  EXPECT_TRUE(broken[5].ends_with("damage mask Paint/damage1.png."));
}

bool AnyStartsWith(const std::vector<std::string>& log, std::string_view start) {
  return std::ranges::any_of(log, [&](const std::string& m) { return m.starts_with(start); });
}

// The loop arena of the engine's tests with a drawn ground and sky, and
// the fog colour of a daylight track. Placed model 1 (0 places nothing: a
// cell's list of models ends at model 0) is an unlit quad in the colour
// `kGround` under the whole arena, listed in every cell the arena covers,
// so that the disc conversion makes a drawn track of it as of any track of
// the game and the race view finds it in view. The sky display list is a
// box in `kSky` around the origin, which the race view draws around the
// camera.
constexpr Rgb kGround = {96, 128, 72};
constexpr Rgb kSky = {120, 160, 230};

std::vector<uint8_t> DrawnArenaTrack() {
  // Half the default loop keeps the lap (and its replay) short.
  test::ArenaOptions arena = test::LoopArena();
  arena.loop.radius = 100.0f;
  arena.start[0] = arena.loop.centre[0] + arena.loop.radius;
  arena.fogColour = {170, 180, 190};
  test::ModelImage m(test::TrackAddress(0));
  m.bytes() = test::BuildArenaTrack(arena);
  std::vector<test::ConsoleVertex> corners;
  for (const auto& [x, y] : {std::pair{0, 0}, {512, 0}, {512, 512}, {0, 512}}) {
    test::ConsoleVertex v;
    v.x = static_cast<int16_t>(x);
    v.y = static_cast<int16_t>(y);
    v.z = static_cast<int16_t>(arena.height);
    v.c[0] = kGround[0], v.c[1] = kGround[1], v.c[2] = kGround[2];
    corners.push_back(v);
  }
  const uint32_t list = m.AddList({test::gbi::ClearGeometry(0x20000), test::gbi::Vertices(m.AddVertices(corners), 4),
                                   test::gbi::Triangles(0, 1, 2, 0, 2, 3), test::gbi::End()});
  std::vector<uint8_t> records(2 * 84, 0);
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t k = 0; k < 4; ++k) test::PutBigEndian32(records, 84 * i + 20 * k, std::bit_cast<uint32_t>(1.0f));
  }
  test::PutBigEndian32(records, 84u + 68u, list);
  test::PutBigEndian16(records, 84u + 76u, 0x0010);
  const uint32_t placed = m.Add(records);
  // The sky box: its four sides and its top, seen from inside.
  std::vector<test::ConsoleVertex> box;
  for (const int16_t z : {int16_t{-40}, int16_t{80}}) {
    for (const auto& [x, y] : {std::pair{-200, -200}, {200, -200}, {200, 200}, {-200, 200}}) {
      test::ConsoleVertex v;
      v.x = static_cast<int16_t>(x);
      v.y = static_cast<int16_t>(y);
      v.z = z;
      v.c[0] = kSky[0], v.c[1] = kSky[1], v.c[2] = kSky[2];
      box.push_back(v);
    }
  }
  // Unlit, both faces drawn, its colour the vertices' (the track's own sky
  // lists start out drawing a texture).
  const uint32_t sky = m.AddList({test::gbi::ClearGeometry(0x20000 | 0x3000), test::gbi::Combine(0xFFFFFF, 0xFFFE793C),
                                  test::gbi::Vertices(m.AddVertices(box), 8),
                                  test::gbi::Triangles(0, 1, 5, 0, 5, 4), test::gbi::Triangles(1, 2, 6, 1, 6, 5),
                                  test::gbi::Triangles(2, 3, 7, 2, 7, 6), test::gbi::Triangles(3, 0, 4, 3, 4, 7),
                                  test::gbi::Triangles(4, 5, 6, 4, 6, 7), test::gbi::End()});
  const std::string text("none\0ground\0", 12);
  const uint32_t text0 = m.Add(std::vector<uint8_t>(text.begin(), text.end()));
  std::vector<uint8_t> nameTable(8, 0);
  test::PutBigEndian32(nameTable, 0u, text0);
  test::PutBigEndian32(nameTable, 4u, text0 + 5);
  const uint32_t names = m.Add(nameTable);
  // The cells' lists: model 1 in each 32-unit cell of the arena's 512 x 512.
  std::vector<uint16_t> items = {0};
  std::vector<uint16_t> starts(4097);
  for (uint32_t cell = 0; cell < 4096; ++cell) {
    starts[cell] = static_cast<uint16_t>(items.size());
    if (cell % 64 < 16 && cell / 64 < 16) items.push_back(1);
  }
  starts[4096] = static_cast<uint16_t>(items.size());
  const uint32_t cellTable = m.Add16(starts);
  const uint32_t itemTable = m.Add16(items);
  std::vector<uint8_t>& b = m.bytes();
  test::PutBigEndian32(b, 0x06Cu, cellTable);
  test::PutBigEndian32(b, 0x068u, itemTable);
  test::PutBigEndian32(b, 92u, names);
  test::PutBigEndian32(b, 96u, placed);
  test::PutBigEndian32(b, 100u, 2u);
  test::PutBigEndian32(b, 0x050u, sky);
  if (test::GetBigEndian32(b, 0u) == 0) test::PutBigEndian32(b, 0u, static_cast<uint32_t>(b.size()));
  return b;
}

// A text of the race's from its key: the key's last part in upper-case
// words ("race.pause.paused" gives "PAUSED"); a key that names a selected
// row gives the row's text in the selected rows' colours.
std::string TextOfKey(std::string_view key) {
  std::string_view last = key.substr(key.rfind('.') + 1);
  std::string prefix;
  if (last.ends_with("Selected") && (key.starts_with("race.") || key.starts_with("pc.race."))) {
    last.remove_suffix(8);
    prefix = "%y1";
  }
  std::string text = prefix;
  for (const char c : last) {
    if (c >= 'A' && c <= 'Z' && text.size() > prefix.size()) text.push_back(' ');
    text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return text;
}

// The disc's string library as a player's disc carries it: beside the
// menus' words, the race display's: the heads-up display's labels (white
// fading to grey), the speed units, the place suffixes, the race's
// messages and the pause menu's rows, under the ids the string library
// gives their keys. Texts with a form of their own are listed; the others
// read as their keys' words.
std::map<uint32_t, std::string> DiscStrings() {
  static const std::map<std::string_view, std::string_view> kRaceTexts = {
      {"race.lapLabel", "LAP "},
      {"race.finished", "FINISHED"},
      {"race.totalTimeLabel", "%15TOTAL TIME"},
      {"race.bestLapLabel", "%15BEST LAP"},
      {"race.lapTimeLabel", "%15LAP TIME"},
      {"race.timeLeftLabel", "%15TIME LEFT"},
      {"race.speedUnitMph", "MPH"},
      {"race.speedUnitKph", "KPH"},
      {"race.placeSuffixSt", "ST"},
      {"race.placeSuffixNd", "ND"},
      {"race.placeSuffixRd", "RD"},
      {"race.placeSuffixTh", "TH"},
      {"race.newRecord", "NEW RECORD"},
      {"race.instantReplay", "INSTANT REPLAY"},
      {"race.wrongWay", "WRONG WAY"},
      {"pc.race.pressSpaceToStart", "PRESS SPACE TO START"},
      {"pc.race.pressEscToExit", "PRESS ESC TO EXIT"},
      {"race.newLapRecord", "NEW LAP RECORD"},
      {"race.bestLap", "BEST LAP"},
      {"pc.race.finalLap", "FINAL LAP"},
      {"race.lapNumber", "LAP %d"},
      {"race.place.first", "1ST PLACE"},
      {"race.place.second", "2ND PLACE"},
      {"race.place.third", "3RD PLACE"},
      {"race.place.fourth", "4TH PLACE"},
      {"race.checkPoint", "CHECKPOINT"},
      {"race.behindSuffix", " BEHIND"},
      {"race.aheadSuffix", " AHEAD"},
      {"race.pause.paused", "PAUSED"},
      {"pc.race.reallyQuitGame", "REALLY QUIT GAME?"},
      {"pc.race.musicVolume", "%sMUSIC VOLUME %d"},
      {"race.pause.sfxVolume", "%sSFX VOLUME %d"},
  };
  std::map<uint32_t, std::string> strings = {{1, "Main menu"}, {2, "Championship"}};
  for (size_t i = 0; i < StringLibraryKeys.size(); ++i) {
    const std::string_view key = StringLibraryKeys[i];
    if (const auto found = kRaceTexts.find(key); found != kRaceTexts.end()) {
      strings[static_cast<uint32_t>(i + 1)] = std::string(found->second);
    } else if (!strings.contains(static_cast<uint32_t>(i + 1))) {
      strings[static_cast<uint32_t>(i + 1)] = TextOfKey(key);
    }
  }
  return strings;
}

// A RIFF WAVE file of 16-bit mono samples: a decaying square tone.
std::string EffectWav(uint32_t period) {
  std::vector<int16_t> samples(2205);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto level = static_cast<int>(8000 * (samples.size() - i) / samples.size());
    samples[i] = static_cast<int16_t>((i / (period / 2)) % 2 == 0 ? level : -level);
  }
  std::string out;
  const auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  const auto u16 = [&out](uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  out += "RIFF";
  u32(36 + bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(22050);
  u32(44100);
  u16(2);
  u16(16);
  out += "data";
  u32(bytes);
  for (const int16_t v : samples) u16(static_cast<uint16_t>(v));
  return out;
}

fs::path Program() { return BRACKWIND_WHOLE_GAME_PROGRAM_PATH; }

// One of the disc's three damage masks, which darken a car's pictures in
// stages as it is damaged: a 64 x 64 picture of 24 bits, a scatter that
// covers more of the car at each stage.
std::string DamageMaskBmp(int stage) {
  std::string b(54, '\0');
  auto put32 = [&b](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, 54 + 64 * 64 * 3);
  put32(10, 54);
  put32(14, 40);
  put32(18, 64);
  put32(22, 64);
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const char v = ((x * 7 + y * 13) % 4) < stage ? static_cast<char>(0xFF) : '\0';
      b.append(3, v);
    }
  }
  return b;
}

// What a player's desktop gives the program, in a home of its own; the
// search path reaches ffmpeg for the intro movie's conversion.
std::map<std::string, std::string> PlayerEnvironment(const fs::path& root) {
  std::map<std::string, std::string> env = test::IsolatedProgramEnvironment(root, root / "home");
  env["SDL_AUDIODRIVER"] = "dummy";
  return env;
}

// The player's own copies: a cartridge image that carries the front end's
// pictures, sounds, splash and texts, and a disc directory whose first
// track and first car are ones the race engine can drive on and whose
// string library holds the race's words.
void WriteOriginals(const fs::path& root) {
  const std::vector<uint8_t>& usa = test::WholeGameCartridge().first;
  WriteFile(root / "originals" / "usa.z64", std::string(usa.begin(), usa.end()));
  const fs::path discDirectory = root / "originals" / "disc";
  {
    test::VolumeFiles disc = test::CompleteDiscFiles(root / "work");
    // Every track the game names (the races', the attract demo's and the
    // credits') is the arena, with its sky pictures for the cars'
    // reflections by day and by night.
    const std::vector<uint8_t> track = DrawnArenaTrack();
    for (int number = 0; const char* file = TrackFileName(number); ++number) {
      disc[std::string("tracks/") + file] = std::string(track.begin(), track.end());
      std::string_view stem(file);
      stem = stem.substr(0, stem.rfind('.'));
      for (const char* night : {"", "n"}) {
        const std::string sky = "cargfx/skytex" + std::string(stem) + night;
        disc[sky + ".ci4"] = std::string(64, '\x12');
        disc[sky + ".lut4"] = std::string(32, '\x7D');
      }
    }
    for (int stage = 1; stage <= 3; ++stage) disc["paint/damage" + std::to_string(stage) + ".bmp"] = DamageMaskBmp(stage);
    // The race's sound effects and every car's engine sounds.
    for (const char* effect : {"hit-another-car1.wav", "hit-another-car2.wav", "hit-another-car3.wav",
                               "big-impact1.wav", "big-impact2.wav", "big-impact3.wav", "bottom-out.wav", "s_dirtz.wav",
                               "s_dirt.wav", "s_snow.wav", "s_tarmc.wav", "rn_dirt.wav", "rn_tarm.wav", "rn_snow.wav",
                               "rn_watr.wav", "beep.wav", "beep2.wav", "water.wav", "taunt1.wav", "taunt2.wav",
                               "taunt3.wav", "taunt4.wav"}) {
      disc[std::string("sfx/") + effect] = EffectWav(40);
    }
    for (const char* car : {"ce", "es", "ns", "rs", "sp", "ps", "m3", "ip", "ld", "hm", "mt", "cu", "bb", "pj", "tr", "mn"}) {
      for (const char* sound : {"", "h", "r"}) disc[std::string("sfx/") + car + sound + ".wav"] = EffectWav(60);
    }
    // The PC game's demonstration drives, which the attract demo and the
    // credits replay: a car going round the arena.
    const std::string drive = test::ArenaDemoRecording(400);
    for (const char* name : {"RallyIntro1.dat", "RallyIntro2.dat", "RallyCredits.dat"}) disc[name] = drive;
    // Every car is one the race engine can drive (the attract demo and the
    // credits race any of them).
    const std::vector<uint8_t> car = test::BuildCarFile().bytes;
    for (auto& [name, content] : disc) {
      if (name.starts_with("cars/") && name.ends_with(".rca")) content = std::string(car.begin(), car.end());
    }
    // One of the PC game's car textures that the import swaps for the
    // cartridge's: the PC game's pack keeps it, and gets its metadata (its
    // intro, the movie with its progress bar, and its menus' settings).
    disc["cars/ce-5.png"] = [] {
      const std::vector<uint8_t> png = test::EncodePng(test::PatternPicture(16, 16, 7));
      return std::string(png.begin(), png.end());
    }();
    const std::optional<std::vector<uint8_t>> strings = test::MakeStringLibraryDll(root / "work" / "strings", DiscStrings());
    if (strings) {
      disc["HRString.dll"] = std::string(strings->begin(), strings->end());
    } else {
      ADD_FAILURE() << "the string library could not be built (mingw-w64 binutils)";
    }
    for (const auto& [name, content] : disc) WriteFile(discDirectory / name, content);
  }
}

// The import that every whole-game test plays from, made once for all of
// them: the first test to need it writes the originals and runs `import`
// in a folder of the build's, under a lock that the others wait on; a
// later test (or a later run with the same two programs) finds it done.
// A new build of the program or of the test imports afresh.
struct SharedImport {
  fs::path root;      // its xdg-data and xdg-config hold what the import installed
  std::string error;  // why there is none
};

std::string FileStamp(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  const auto time = fs::last_write_time(file, ec).time_since_epoch().count();
  return file.string() + " " + std::to_string(size) + " " + std::to_string(time) + "\n";
}

SharedImport MakeSharedImport() {
  SharedImport shared;
  // In the build that made this test, wherever it is run from: beside
  // this test's program, the same folder for every run of this build.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    shared.error = "cannot tell where this test's program lies: " + ec.message();
    return shared;
  }
  shared.root = self.parent_path() / "whole-game-import";
  fs::create_directories(shared.root);
  const int lock = ::open((shared.root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    shared.error = "cannot lock " + shared.root.string();
    if (lock >= 0) ::close(lock);
    return shared;
  }
  const std::string stamp = FileStamp(Program()) + FileStamp("/proc/self/exe");
  if (ReadFile(shared.root / "stamp") != stamp) {
    for (const fs::directory_entry& entry : fs::directory_iterator(shared.root)) {
      if (entry.path().filename() != ".lock") fs::remove_all(entry.path());
    }
    WriteOriginals(shared.root);
    fs::create_directories(shared.root / "home");
    fs::create_directories(shared.root / "cwd");
    const fs::path root = shared.root;
    const test::ProgramResult import = test::RunProgram(
        Program(),
        {"import", "--cd", (root / "originals" / "disc").string(), "--rom", (root / "originals" / "usa.z64").string()},
        PlayerEnvironment(root), "", root / "cwd", std::chrono::seconds(600));
    if (import.timedOut || import.status != 0) {
      shared.error = "the import failed: " + import.err + ReadFile(root / "xdg-state" / "Brackwind" / "game.log");
    } else {
      WriteFile(shared.root / "stamp", stamp);
    }
  }
  ::close(lock);
  return shared;
}

const SharedImport& TheImport() {
  static const SharedImport shared = MakeSharedImport();
  return shared;
}

class WholeGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::DisplayEnvironment().empty()) GTEST_SKIP() << "no display: run under xvfb-run";
    fs::create_directories(home_);
    fs::create_directories(cwd_);
    // The validation layer's findings go to a file of their own.
    fs::create_directories(root_ / "vk");
    WriteFile(root_ / "vk" / "vk_layer_settings.txt",
              "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
              "khronos_validation.report_flags = error,warn\n"
              "khronos_validation.log_filename = " + ValidationLog().string() + "\n");
    const SharedImport& shared = TheImport();
    ASSERT_TRUE(shared.error.empty()) << shared.error;
    // The player's own folders as the import left them, without its log.
    for (const char* folder : {"xdg-data", "xdg-config"}) {
      if (fs::exists(shared.root / folder)) fs::copy(shared.root / folder, root_ / folder, fs::copy_options::recursive);
    }
  }

  std::map<std::string, std::string> Environment() const {
    std::map<std::string, std::string> env = test::IsolatedProgramEnvironment(root_.path(), home_);
    env["SDL_AUDIODRIVER"] = "dummy";
    env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
    env["VK_LAYER_SETTINGS_PATH"] = (root_ / "vk").string();
    return env;
  }

  // What the front end reads that the import of the synthetic originals
  // made (relative to the pack): the pack's metadata and texts, the scene
  // lights, the menus' pictures, reflection and sounds, and the intro's
  // splash models and sounds.
  static std::vector<std::string> ImportedFrontEnd() {
    std::vector<std::string> files = {"pack.json", "strings/en-us.json", "n64/base/cartridge.ini", "n64/base/lights.json",
                                      "n64/base/data/menu-reflection.png",
                                      "n64/base/segments/scrollSound.wav", "n64/base/segments/selectSound.wav",
                                      "n64/base/constants/splash_sound_a.wav", "n64/base/constants/splash_sound_b.wav"};
    for (const auto& [name, picture] : test::MenuPictures()) files.push_back("n64/base/" + name + ".png");
    for (const char* model : {"first_logo", "producer_logo", "developer_logo", "title_a", "title_b", "title_c",
                              "title_d"}) {
      files.push_back(std::string("n64/base/constants/splash_") + model + ".gltf");
    }
    for (const char* file : {"data/menus.json", "data/car-stage.json", "data/menu-choice-marker.json",
                             "menu-items/main/items.json", "menu-items/playercount/items.json",
                             "menu-items/weather/items.json", "menu-items/options/items.json", "menu-items/items.json",
                             "cars/type-ce/model.gltf", "cars/type-es/model.gltf", "cars/type-ns/model.gltf",
                             "cars/type-rs/model.gltf"}) {
      files.push_back(std::string("n64/base/") + file);
    }
    return files;
  }

  // Each test's screenshots and log in a folder of its own name.
  void KeepRun() const {
    const char* keepRoot = std::getenv("BRACKWIND_KEEP_SCREENSHOTS");
    if (keepRoot == nullptr) return;
    const fs::path keep = fs::path(keepRoot) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    fs::create_directories(keep, ec);
    fs::copy(Data() / "screenshots", keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    fs::copy(Log(), keep / "game.log", fs::copy_options::overwrite_existing, ec);
    if (std::getenv("BRACKWIND_KEEP_ROOT") != nullptr) {
      fs::copy(root_.path(), keep / "root", fs::copy_options::overwrite_existing | fs::copy_options::recursive,
               ec);
    }
  }

  fs::path Config() const { return root_ / "xdg-config" / "Brackwind"; }
  fs::path Data() const { return root_ / "xdg-data" / "Brackwind"; }
  fs::path Log() const { return root_ / "xdg-state" / "Brackwind" / "game.log"; }
  fs::path ValidationLog() const { return root_ / "vk" / "validation.log"; }
  // Runs the program on the imported pack with `script` (and `options`
  // before the command), and checks the run: it ended by itself, the
  // validation layer found nothing, and nothing in the log tells of
  // something broken. The log's messages are kept in `log_`.
  void RunScript(std::string_view script, const std::vector<std::string>& options = {});
  // A screenshot of the run, or a black frame (and a failure) when there is none.
  Picture Shot(int frame) const;
  fs::path ShotFile(int frame) const {
    char name[32];
    std::snprintf(name, sizeof(name), "frame-%06d.png", frame);
    return Data() / "screenshots" / name;
  }

  TempDir root_{"whole-game"};
  fs::path home_ = root_ / "home";
  fs::path cwd_ = root_ / "cwd";
  std::string settings_;  // more of the player's settings file
  std::vector<std::string> log_;
};

// What a new player does (one who chose the chase camera in an earlier
// session), frame by frame at 60 frames a second (the script's autopilot
// drives the player's car in the race; pointer places are in the 320 x 240
// screen): skips the intro, takes the arcade from the main menu for
// one player, the first track with one lap, sunny weather (left from the
// fog a new player's settings start with) and the first car,
// races the computer driver over the lap, leaves the replay with Escape to
// the results and goes on to the main menu; opens the paint shop on the
// first car, paints a dab in the middle of the canvas, saves the decals and
// leaves; opens the options and turns the music down two steps; saves the
// season on the data screen (over the note the race left), and quits.
constexpr const char* kPlayerScript =
    "autopilot\n"
    "130 press start 2\n200 screenshot\n"                                    // the intro, skipped
    "400 screenshot\n440 press right 2\n490 press a 2\n"                    // main menu: arcade
    "550 press a 2\n"                                                       // one player
    "610 press left 2\n660 press left 2\n710 press down 2\n730 press down 2\n750 press down 2\n"
    "770 press down 2\n820 press a 2\n"                                     // track 1, one lap
    "860 press left 2\n890 press a 2\n960 screenshot\n970 press start 2\n"  // sunny, car select, start
    "1300 screenshot\n1550 screenshot\n"                                    // the race
    "2850 key Escape 1\n2950 screenshot\n"                                  // out of the replay: results
    "3050 press a 2\n"                                                      // the main menu again
    "3120 press right 2\n3160 press right 2\n3200 press right 2\n3250 screenshot\n"
    "3260 press a 2\n3330 press a 2\n3420 screenshot\n"                     // paint car select, paint shop
    "3430 mouse 214 85 none 1\n3432 mouse 214 85 left 3\n3436 mouse 214 85 none 1\n3450 screenshot\n"
    "3460 mouse 222 180 none 1\n3462 mouse 222 180 left 3\n3466 mouse 222 180 none 1\n"  // save
    "3485 screenshot\n"                                                    // the save question
    "3490 key Return 1\n"
    "3510 screenshot\n3512 screenshot\n3514 screenshot\n3516 screenshot\n3518 screenshot\n"  // its progress
    "3520 screenshot\n3522 screenshot\n3524 screenshot\n3526 screenshot\n"
    "3560 screenshot\n3570 key Escape 1\n3640 press b 2\n"                 // leave, back
    "3700 press right 2\n3740 press right 2\n3800 press a 2\n3870 screenshot\n"  // options
    "3880 press down 2\n3920 press down 2\n3970 screenshot\n3980 press b 2\n"  // music 10 -> 8
    "4050 press left 2\n4100 press a 2\n4210 screenshot\n"                  // data screen
    "4220 press down 2\n4260 press a 2\n4320 screenshot\n"                  // save season: overwrite?
    "4330 press a 2\n4380 screenshot\n4420 press a 2\n4470 press b 2\n"    // yes; saved; back
    "4550 screenshot\n4570 quit\n";

// A player's second evening, two players this time (the chase camera
// chosen as before; the autopilot drives both cars): skips the intro, takes
// the arcade for two players, the first track with one lap, fog, both
// players ready; pauses once and resumes; races to the end; leaves the
// replay with Escape; reads both players' results pages; rolls the credits
// from the options; quits with Escape twice.
constexpr const char* kTwoPlayerScript =
    "autopilot\n"
    "130 press start 2\n"
    "440 press right 2\n490 press a 2\n"                                    // main menu: arcade
    "550 press right 2\n600 press a 2\n"                                    // two players
    "660 press left 2\n710 press left 2\n760 press down 2\n780 press down 2\n800 press down 2\n"
    "820 press down 2\n870 press a 2\n"                                     // track 1, one lap
    "930 press a 2\n1010 press start 2 1\n1010 press start 2 2\n"           // fog, both players ready
    // Paused, resumed and raced to the end; out of the replay, the results'
    // pages of both players, the main menu.
    "1610 screenshot\n1620 key Escape 1\n1650 screenshot\n1670 key Escape 1\n1730 screenshot\n"
    "3110 key Escape 1\n3210 screenshot\n3270 press a 2\n3330 screenshot\n3370 press a 2\n"
    // The options (five entries right of the arcade), their credits (six
    // rows on): both pages of the roll, then the race behind it alone; a
    // press ends it at the options, and back leads to the main menu.
    "3450 press right 2\n3490 press right 2\n3530 press right 2\n3570 press right 2\n"
    "3610 press right 2\n3670 press a 2\n3750 press right 2\n3790 press right 2\n"
    "3830 press right 2\n3870 press right 2\n3910 press right 2\n3950 press right 2\n"
    "4010 press a 2\n4160 screenshot\n4400 screenshot\n4570 screenshot\n4590 press a 2\n"
    "4680 screenshot\n4710 press b 2\n4790 screenshot\n"
    "4830 key Escape 1\n4835 key Escape 1\n4930 screenshot\n5060 quit\n";  // quit

bool Yellow(const Rgb& c) { return c[0] > 170 && c[1] > 130 && c[2] < 100; }
bool White(const Rgb& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }
// Text in yellow fading to white.
bool Cream(const Rgb& c) { return c[0] > 240 && c[1] > 240 && c[2] < 220; }
// The text's default colours, red to orange.
bool Orange(const Rgb& c) { return c[0] > 150 && c[0] > c[1] + 40 && c[2] < 100; }
// Text in white fading to grey.
bool LightGrey(const Rgb& c) { return c[0] == c[1] && c[1] == c[2] && c[0] > 100; }
// The track's sky, around `kSky`.
bool Sky(const Rgb& c) { return c[2] > 100 && c[2] > c[0] + 40 && c[2] > c[1] + 20; }
// The arcade's ground in its fog shading: its own green, darker far off.
bool Ground(const Rgb& c) { return c[1] > 60 && c[1] > c[0] + 10 && c[1] > c[2] + 30; }
// The imported font's text: its gradient runs from red at the letters' top
// to orange at their foot, with no blue at all (the title bars' and
// backgrounds' shades all carry some).
bool Flame(const Rgb& c) { return c[0] > 185 && c[2] < 8 && c[1] < c[0]; }
bool FlameRed(const Rgb& c) { return Flame(c) && c[1] < 70; }
bool FlameOrange(const Rgb& c) { return Flame(c) && c[1] >= 120; }
// Text in the font's gradient in a region: enough of it, and both ends of the
// gradient, so a flat smear of one colour does not pass for letters.
bool GradientText(const Picture& p, int x0, int y0, int x1, int y1, size_t least) {
  return p.Count(x0, y0, x1, y1, Flame) > least && p.Count(x0, y0, x1, y1, FlameRed) > least / 4 &&
         p.Count(x0, y0, x1, y1, FlameOrange) > least / 4;
}
// The menus' car body on a turntable (its colour, unlit or lit by the
// stage's lights).
bool MenuCarBody(const Rgb& c) {
  return std::abs(int{c[0]} - test::kMenuCarColour[0]) < 70 && std::abs(int{c[2]} - test::kMenuCarColour[2]) < 70 &&
         c[1] < 120;
}
// Nothing is drawn outside the 4:3 picture of a menu screen: the columns
// beside it stay black.
size_t BesideThePicture(const Picture& p) {
  const int side = (p.width - p.height * 4 / 3) / 2;
  if (side <= 0) return 0;
  auto lit = [](const Rgb& c) { return c != Rgb{0, 0, 0}; };
  return p.Count(0, 0, side, p.height, lit) + p.Count(p.width - side, 0, p.width, p.height, lit);
}
// Pixels that differ between two screenshots of one size in a rectangle
// {x0, y0, x1, y1}.
size_t DifferentPixels(const Picture& a, const Picture& b, const std::array<int, 4>& r) {
  size_t n = 0;
  for (int y = r[1]; y < r[3]; ++y) {
    for (int x = r[0]; x < r[2]; ++x) n += a.At(x, y) != b.At(x, y) ? 1 : 0;
  }
  return n;
}
// A line of text in the font's gradient within a rectangle, cut into its
// glyphs at the gaps between them: each glyph the mask of its text pixels,
// left to right. A glyph's own strokes may leave a column or three with no
// pixel of the gradient's colours; the gaps between letters are wider.
struct Glyph {
  int width = 0;
  std::vector<bool> mask;
};
std::vector<Glyph> Glyphs(const Picture& p, const std::array<int, 4>& r) {
  std::vector<Glyph> glyphs;
  auto columnLit = [&](int x) {
    for (int y = r[1]; y < r[3]; ++y) {
      if (Flame(p.At(x, y))) return true;
    }
    return false;
  };
  for (int x = r[0]; x < r[2];) {
    if (!columnLit(x)) {
      ++x;
      continue;
    }
    const int left = x;
    int gap = 0;
    for (; x < r[2] && gap <= 3; ++x) gap = columnLit(x) ? 0 : gap + 1;
    x -= gap;  // back to the first empty column after the glyph
    Glyph g;
    g.width = x - left;
    for (int y = r[1]; y < r[3]; ++y) {
      for (int c = left; c < x; ++c) g.mask.push_back(Flame(p.At(c, y)));
    }
    glyphs.push_back(std::move(g));
  }
  return glyphs;
}
// Two glyphs are one letter: the same letter at two places of the line
// may fall a column apart against the pixels and lose or gain a column of
// its edge, so the masks are laid over each other at the best of a few
// shifts; they then differ in a few pixels, where two letters differ in
// about half of theirs.
bool SameGlyph(const Glyph& a, const Glyph& b) {
  const auto lit = static_cast<size_t>(std::ranges::count(a.mask, true) + std::ranges::count(b.mask, true));
  if (lit == 0 || a.width == 0 || b.width == 0) return false;
  const size_t rows = a.mask.size() / static_cast<size_t>(a.width);
  if (b.mask.size() != rows * static_cast<size_t>(b.width)) return false;
  auto at = [rows](const Glyph& g, size_t y, int x) {
    return x >= 0 && x < g.width && y < rows && g.mask[y * static_cast<size_t>(g.width) + static_cast<size_t>(x)];
  };
  size_t best = lit;
  for (int shift = -2; shift <= 2; ++shift) {
    size_t differ = 0;
    for (size_t y = 0; y < rows; ++y) {
      for (int x = std::min(0, shift); x < std::max(a.width, b.width + shift); ++x) {
        differ += at(a, y, x) != at(b, y, x - shift) ? 1 : 0;
      }
    }
    best = std::min(best, differ);
  }
  return best * 4 <= lit;
}
// The menus' red title bar.
constexpr std::array<int, 4> kTitleBar = {230, 40, 1080, 140};
// The results' place line, under the title bar.
constexpr std::array<int, 4> kResultLine = {160, 160, 1120, 215};
// The main menu: its red title bar holds its title.
bool MainMenu(const Picture& p) {
  return GradientText(p, 230, 40, 1080, 140, 5000) &&
         p.Count(230, 40, 1080, 140, [](const Rgb& c) { return c == Rgb{160, 30, 30}; }) > 30000;
}

// The text keys that the program's own code asks for: every quoted
// "n64.", "sdl.", "pc." or "race." key in its sources, outside the importer
// (whose tables say where the originals keep the texts, and which writes
// them).
std::set<std::string> TextKeysTheProgramAsksFor() {
  static const std::regex kKey(R"re("((n64|sdl|pc|race)\.[A-Za-z0-9]+(\.[A-Za-z0-9]+)+)")re");
  std::set<std::string> keys;
  const fs::path sources = fs::path(BRACKWIND_SOURCE_DIR) / "src";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sources)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".cpp" && file.extension() != ".h")) continue;
    if (file.lexically_relative(sources).begin()->string() == "convert") continue;
    const std::string text = ReadFile(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kKey); it != std::sregex_iterator(); ++it) {
      keys.insert((*it)[1].str());
    }
  }
  return keys;
}

// The import of the synthetic originals installs what the front end reads,
// a model for every car the menus offer, and a text for every key the
// program's code asks for: a new key without a synthetic text fails here.
TEST_F(WholeGameTest, TheImportInstallsWhatTheGameReadsAndATextForEveryKey) {
  const fs::path pack = Data() / "assets" / "default";
  ASSERT_TRUE(CheckImport(pack));
  // The import keeps one copy of identical files and records the others as
  // aliases of it, which the game's asset tree resolves: a file is installed
  // when it is in the pack or is an alias of a file that is.
  const std::expected<std::vector<AssetAlias>, std::string> aliases = ReadAssetAliases(pack, pack);
  ASSERT_TRUE(aliases) << aliases.error();
  auto installed = [&](const fs::path& file) {
    if (fs::exists(pack / file)) return true;
    const auto alias = std::ranges::find(*aliases, file, &AssetAlias::alias);
    return alias != aliases->end() && !alias->targetInDefault && fs::exists(pack / alias->target);
  };
  for (const std::string& file : ImportedFrontEnd()) EXPECT_TRUE(installed(file)) << file << " was not imported";
  // Every car the menus offer has its model: the car select screen, the
  // paint shop, the attract demo and the races show any of them.
  const nlohmann::json menus = nlohmann::json::parse(ReadFile(pack / "n64/base/data/menus.json"), nullptr, false);
  ASSERT_TRUE(menus.contains("cars") && menus["cars"].is_array() && !menus["cars"].empty()) << "the menus offer no cars";
  for (const nlohmann::json& car : menus["cars"]) {
    const std::string directory = car.value("directory", "");
    EXPECT_TRUE(!directory.empty() && installed(fs::path("n64/base") / directory / "model.gltf"))
        << car.value("name", "") << " (" << directory << ") has no model";
  }
  // One of them is a paintable extra, a set of pictures.
  EXPECT_TRUE(std::ranges::any_of(menus["cars"], [](const nlohmann::json& car) {
    return car.value("directory", "") == "cars/beach-ball";
  })) << "no extra among the cars";
  // The seasons have names, and points to reach that a season can be lost by.
  ASSERT_TRUE(menus.contains("seasons") && menus["seasons"].is_array() && menus["seasons"].size() == 6);
  for (const nlohmann::json& season : menus["seasons"]) {
    EXPECT_NE(season.value("name", ""), "");
    EXPECT_GT(season.value("pointsNeeded", 0), 6) << "more than a second place's points";
  }
  // The disc's damage masks, 64 x 64 as the races read them.
  for (const char* mask : {"Paint/damage1.png", "Paint/damage2.png", "Paint/damage3.png"}) {
    const std::optional<Picture> picture = ReadPicture(pack / mask);
    EXPECT_TRUE(picture && picture->width == 64 && picture->height == 64) << mask;
  }
  // The cartridge's own attract demo was recorded and kept: it names a track
  // and a car of the pack.
  EXPECT_TRUE(installed("n64/base/attract.json")) << "the cartridge's attract demo";
  const std::vector<std::string> importLog =
      LogMessages(ReadFile(TheImport().root / "xdg-state" / "Brackwind" / "game.log"));
  EXPECT_FALSE(AnyStartsWith(importLog, "[warning] The attract demo is left out"));
  // The PC game's pack names the intro movie and draws its progress bar.
  const nlohmann::json hale = nlohmann::json::parse(ReadFile(pack.parent_path() / "hale" / "pack.json"), nullptr, false);
  EXPECT_TRUE(hale.is_object() && hale.contains("intro") && hale.contains("videoControls") &&
              hale["videoControls"].value("progressBar", false))
      << hale.dump();
  const nlohmann::json strings = nlohmann::json::parse(ReadFile(pack / "strings" / "en-us.json"), nullptr, false);
  ASSERT_TRUE(strings.is_object());
  const std::set<std::string> keys = TextKeysTheProgramAsksFor();
  EXPECT_GT(keys.size(), 300u) << "the scan of the sources found the race's texts and the menus'";
  for (const std::string& key : keys) {
    EXPECT_TRUE(strings.contains(key) && strings[key].is_string() && !strings[key].get<std::string>().empty())
        << key << " has no text in the import";
  }
}

// Runs the program on the imported pack with a script; the one setting the
// player brings from an earlier session: races seen from the chase camera,
// behind the player's own car (the autopilot that drives it reads no camera
// buttons).
void WholeGameTest::RunScript(std::string_view script, const std::vector<std::string>& options) {
  fs::create_directories(Config());
  // Without options of its own, a run draws its 1280 x 720 frames into a
  // 640 x 360 window at render scale 2: the screenshots are the frames, and
  // the X server (half of a run's CPU time at the full size) copies a
  // quarter of the pixels of each presented frame.
  std::vector<std::string> args = options;
  std::string video;
  if (options.empty()) {
    args = {"--width", "640", "--height", "360"};
    video = "[Video]\nRenderScale=2\n";
  }
  WriteFile(Config() / "HaleRally.ini", "[Player1]\nCamera=1\n" + settings_ + video);
  const char* scriptFile = std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT");  // for trying other runs by hand
  WriteFile(cwd_ / "script.txt", scriptFile != nullptr ? ReadFile(scriptFile) : std::string(script));
  for (const char* arg : {"--debug-gpu", "run-script", "script.txt"}) args.emplace_back(arg);
  const test::ProgramResult run = test::RunProgram(Program(), args, Environment(), "", cwd_, std::chrono::seconds(850));
  KeepRun();
  ASSERT_FALSE(run.timedOut) << ReadFile(Log());
  EXPECT_EQ(run.status, 0) << run.err << ReadFile(Log());
  // Every GPU call went through the validation layer (it opened its log),
  // and it found nothing.
  EXPECT_TRUE(fs::exists(ValidationLog()));
  EXPECT_EQ(ReadFile(ValidationLog()), "");
  log_ = LogMessages(ReadFile(Log()));
  const std::vector<std::string> broken = BrokenThings(log_);
  std::string brokenLines;
  for (size_t i = 0; i < std::min<size_t>(broken.size(), 30); ++i) brokenLines += broken[i] + "\n";
  EXPECT_TRUE(broken.empty()) << broken.size() << " lines of game.log tell of something broken:\n" << brokenLines;
}

Picture WholeGameTest::Shot(int frame) const {
  std::optional<Picture> picture = ReadPicture(ShotFile(frame));
  EXPECT_TRUE(picture) << "no screenshot of frame " << frame;
  // A missing one reads as a black frame of the usual frame size.
  return picture.value_or(Picture{1280, 720, std::vector<Rgb>(1280 * 720)});
}

// The letters of a dialog's text: white at their top fading to yellow (the
// boxes' white edges carry blue, their grey none of the yellow).
bool DialogLetters(const Rgb& c) { return c[0] > 200 && c[1] > 170 && c[2] < 200; }

// A box of a screenshot, in its pixels.
struct Box {
  int left, top, right, bottom;
};

// A dialog's text: the letters that `shot` shows and `before` (the screen
// before the dialog opened) did not, inside `box` and beside it in its rows
// (a text shown by its key runs past both sides).
struct DialogText {
  size_t inside = 0, beside = 0;
};
DialogText NewLetters(const Picture& before, const Picture& shot, const Box& box) {
  DialogText text;
  for (int y = std::max(0, box.top); y < std::min(shot.height, box.bottom); ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (!DialogLetters(shot.At(x, y)) || (x < before.width && y < before.height && shot.At(x, y) == before.At(x, y))) {
        continue;
      }
      if (x >= box.left && x < box.right) {
        ++text.inside;
      } else if (x < box.left - 6 || x >= box.right + 6) {
        ++text.beside;
      }
    }
  }
  return text;
}

// The lines of a dialog's text inside a box (within its edges): each band
// of rows with letters, white fading to yellow, and how wide its letters
// reach (the font's advance is fixed, so a line's width tells how many
// letters it has).
std::vector<int> LineWidths(const Picture& shot, const Box& box) {
  std::vector<int> widths;
  bool inLine = false;
  int left = 0, right = -1;
  for (int y = box.top; y <= box.bottom; ++y) {
    int rowLeft = box.right, rowRight = -1;
    for (int x = box.left; y < box.bottom && x < box.right; ++x) {
      const Rgb& c = shot.At(x, y);
      if (c[0] > 200 && c[1] > 170) rowLeft = std::min(rowLeft, x), rowRight = std::max(rowRight, x);
    }
    if (rowRight >= 0) {
      if (!inLine) left = rowLeft, right = rowRight;
      left = std::min(left, rowLeft), right = std::max(right, rowRight);
      inLine = true;
    } else if (inLine) {
      widths.push_back(right - left + 1);
      inLine = false;
    }
  }
  return widths;
}

// The 4:3 picture in the 1280 x 720 frame.
constexpr int kFrameLeft = 160, kFrameRight = 1120;

// A run of one race: the menu music stopped for it once, after it had
// started once before it, however often the main menu was entered, and the
// race read its music once.
void ExpectOneRaceWithItsMusic(const std::vector<std::string>& log) {
  EXPECT_EQ(std::ranges::count(log, "[info] Stopping the menu music."), 1);
  const auto raceStart = std::ranges::find(log, "[info] Stopping the menu music.");
  EXPECT_EQ(std::count(log.begin(), raceStart, "[info] Playing the menu music."), 1);
  EXPECT_EQ(std::ranges::count_if(log, [](const std::string& m) { return m.starts_with("[info] Playing the race music "); }),
            1);
}

TEST_F(WholeGameTest, ANewPlayerImportsRacesPaintsSetsOptionsAndSaves) {
  RunScript(kPlayerScript);
  if (std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT") != nullptr || HasFatalFailure()) return;
  const std::vector<std::string>& log = log_;
  auto shot = [&](int frame) { return Shot(frame); };
  // The intro's legal screen, its text light on black in the lower third.
  const Picture intro = shot(200);
  EXPECT_GT(intro.Count(0, intro.height * 2 / 3, intro.width, intro.height,
                        [](const Rgb& c) { return c[0] >= 160 && c[1] >= 160 && c[2] >= 160; }),
            1000u);
  // The main menu: its title, and the first item under it.
  const Picture menu = shot(400);
  EXPECT_TRUE(MainMenu(menu));
  EXPECT_TRUE(GradientText(menu, 230, 175, 1080, 245, 2000)) << "the first item";
  const Picture carSelect = shot(960);
  EXPECT_GT(carSelect.Colours(), 20u) << "car select shows its panel";
  // The car select's turntable shows the first car: its body on the stage
  // disc below the car's name and statistics.
  EXPECT_GT(carSelect.Count(380, 280, 900, 650, MenuCarBody), 3000u) << "the car on the car select's turntable";

  // The race in daylight: the track's sky above the horizon, the arcade's
  // ground below it, and the HUD's times at the top right under their
  // label, drawn from the disc's texts: "TOTAL TIME" in white fading to
  // grey, where a missing text would show its key in the text's default red
  // to orange, and the lap counter "LAP 1/1" at the top left, which its key
  // would stretch past a sixth of the frame's width. The chase camera
  // looks over the player's own car in the middle of the view: at frame
  // 1300, with the computer driver's car away to the left, a car's body
  // there, neither ground, sky nor text; at frame 1550 the two cars side by
  // side across the middle.
  ExpectOneRaceWithItsMusic(log);
  EXPECT_EQ(std::ranges::count_if(log, [](const std::string& m) { return m.starts_with("[info] Loaded 3 race cars in "); }),
            1);
  for (int frame : {1300, 1550}) {
    const Picture race = shot(frame);
    const int w = race.width, h = race.height;
    EXPECT_GT(race.Count(0, 0, w, h / 10, Sky), static_cast<size_t>(w * (h / 10)) * 8 / 10) << frame << ": a daylight sky";
    EXPECT_GT(race.Count(0, h * 3 / 4, w, h, Ground), static_cast<size_t>(w * h / 4 * 7 / 10)) << frame;
    EXPECT_GT(race.Count(w * 7 / 8, 35, w, 105, White), 300u) << frame << ": the HUD's times";
    EXPECT_GT(race.Count(w / 2, 10, w, 38, LightGrey), 300u) << frame << ": the times' label";
    EXPECT_EQ(race.Count(w / 2, 10, w, 38, Orange), 0u) << frame << ": no key in the label's place";
    EXPECT_GT(race.Count(0, 10, w / 4, 38, Cream), 100u) << frame << ": the lap counter";
    EXPECT_EQ(race.Count(w / 6, 10, w / 2, 38, [](const Rgb& c) { return Cream(c) || White(c); }), 0u)
        << frame << ": the lap counter's length";
  }
  auto carBody = [](const Rgb& c) { return !Ground(c) && !Sky(c) && !Yellow(c) && c != Rgb{0, 0, 0}; };
  EXPECT_GT(shot(1300).Count(440, 330, 840, 560, carBody), 15000u) << "the player's car before the chase camera";
  EXPECT_GT(shot(1550).Count(280, 290, 1000, 560, carBody), 40000u) << "the two cars side by side";
  // The race ran to its end: the player's lap is recorded.
  EXPECT_TRUE(AnyStartsWith(log, "[info] bestNumber = 0,"));
  // The results: the place in large letters, the lap and race times.
  const Picture results = shot(2950);
  EXPECT_GT(results.Count(380, 330, 900, 700, MenuCarBody), 3000u) << "the car on the results' turntable";
  EXPECT_TRUE(GradientText(results, 400, 160, 880, 215, 1500)) << "the place";
  EXPECT_GT(results.Count(450, 215, 830, 285, White), 1500u);
  EXPECT_TRUE(MainMenu(shot(3250)));

  // The paint shop: the dab turned a patch of the decal in the middle of the
  // canvas into one colour, the one of the swatch the palette strip frames
  // as the pen's (the imported car's decal palette gives it; the canvas
  // shows it through that palette, so within a step of the swatch's), and
  // the decals were saved as a note.
  const Picture before = shot(3420);
  const Picture painted = shot(3450);
  ASSERT_TRUE(before.width == painted.width && before.height == painted.height && painted.width >= 995 &&
              painted.height >= 405);
  std::map<Rgb, size_t> changed;
  for (int y = 105; y < 405; ++y) {
    for (int x = 610; x < 995; ++x) {
      if (painted.At(x, y) != before.At(x, y)) ++changed[painted.At(x, y)];
    }
  }
  const auto dab = std::ranges::max_element(changed, {}, [](const auto& entry) { return entry.second; });
  ASSERT_NE(dab, changed.end()) << "the stroke changed nothing";
  EXPECT_GT(dab->second, 200u) << "the painted texels";
  auto selectionFrame = [](const Rgb& c) { return c[0] < 80 && c[1] > 180 && c[2] > 230; };
  std::optional<Rgb> swatch;
  for (int x = 756; x + 1 < std::min(painted.width, 1100) && !swatch; ++x) {
    if (selectionFrame(painted.At(x, 431)) && !selectionFrame(painted.At(x + 1, 431))) swatch = painted.At(x + 1, 431);
  }
  ASSERT_TRUE(swatch) << "no swatch is framed as the pen's";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_LE(std::abs(int{dab->first[i]} - int{(*swatch)[i]}), 24) << "the dab's colour is the pen's swatch's";
  }
  EXPECT_NE(before.At(802, 255), *swatch) << "the canvas had another colour there before";
  const ControllerPak pak(Data() / "controller-pak", Config() / "controller-pak");
  EXPECT_TRUE(pak.ReadNote("HEXFIELD DECALS").has_value());

  // The options: the music two steps down, saved as the options note when
  // the player left them.
  EXPECT_GT(shot(3870).Colours(), 20u);
  const std::optional<std::vector<uint8_t>> options = pak.ReadNote("HEXFIELD OPTIONS");
  ASSERT_TRUE(options && options->size() >= 4);
  EXPECT_EQ((std::vector<uint8_t>(options->begin(), options->begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 8}));

  // The data screen: the overwrite question, then the saved message in its
  // grey box over the list; the season note is there.
  auto grey = [](const Picture& p) {
    return p.Count(500, 325, 780, 435, [](const Rgb& c) { return c[0] == c[1] && c[1] == c[2] && c[0] > 90 && c[0] < 200; });
  };
  EXPECT_GT(grey(shot(4380)), 10000u) << "the saved message";
  EXPECT_LT(grey(shot(4210)), 5000u) << "the list alone";
  EXPECT_TRUE(pak.ReadNote("HEXFIELD SEASON").has_value());
  // The saved message is the season's: "SEASON DATA" over "SAVED", eleven
  // letters over five (the ghost's would be fourteen).
  const std::vector<int> savedLines = LineWidths(shot(4380), {509, 335, 771, 426});
  ASSERT_EQ(savedLines.size(), 2u) << "the saved message's two lines";
  EXPECT_NEAR(static_cast<double>(savedLines[0]) / savedLines[1], 11.0 / 5.0, 0.25) << "the season's words";
  EXPECT_TRUE(MainMenu(shot(4550)));
  // The menu screens, the paint shop and the data screen keep to their 4:3
  // picture.
  for (int frame : {400, 960, 2950, 3250, 3420, 3450, 3560, 3870, 3970, 4210, 4320, 4380, 4550}) {
    EXPECT_EQ(BesideThePicture(shot(frame)), 0u) << frame << ": drawn beside the 4:3 picture";
  }

  // ---- The rest of a player's evening.

  // The paint shop's save question: its text (yellow fading to white) new
  // within its box, none of it running past the box's sides or off the 4:3
  // frame. Then the transfer box, its text within it, and its progress bar
  // growing in blue from the left within its frame.
  auto dialogText = [](const Rgb& c) { return c[0] > 200 && c[1] > 90 && c[2] < 90; };
  // Text that a shot shows and the painted canvas before the dialog did not.
  auto newText = [&](const Picture& p, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) {
        n += dialogText(p.At(x, y)) && p.At(x, y) != painted.At(x, y) ? 1 : 0;
      }
    }
    return n;
  };
  const Picture question = shot(3485);
  const int panelLeft = 490, panelRight = 790, panelTop = 300, panelBottom = 420;
  EXPECT_GT(newText(question, panelLeft, panelTop, panelRight, panelBottom), 300u) << "the question's text";
  EXPECT_LT(newText(question, 0, panelTop, panelLeft - 4, panelBottom) +
                newText(question, panelRight + 4, panelTop, question.width, panelBottom),
            50u)
      << "the question's text stays within its box";
  auto progressBlue = [](const Rgb& c) { return c[2] > 150 && c[0] < 40 && c[1] < 40; };
  const int boxLeft = 478, boxRight = 802, boxTop = 296, boxBottom = 424;
  const int barLeft = 506, barRight = 774, barTop = 375, barBottom = 403;
  std::vector<size_t> bars;
  for (int frame = 3510; frame <= 3526; frame += 2) {
    const Picture p = shot(frame);
    const size_t bar = p.Count(barLeft, barTop, barRight, barBottom, progressBlue);
    if (bar == 0) continue;
    bars.push_back(bar);
    EXPECT_EQ(p.Count(0, barTop, barLeft - 4, barBottom, progressBlue) +
                  p.Count(barRight + 4, barTop, p.width, barBottom, progressBlue),
              0u)
        << frame << ": the bar stays within its frame";
    EXPECT_GT(newText(p, boxLeft, boxTop, boxRight, barTop - 4), 150u) << frame << ": the saving text in its box";
    EXPECT_LT(newText(p, 0, boxTop, boxLeft - 4, boxBottom) + newText(p, boxRight + 4, boxTop, p.width, boxBottom), 50u)
        << frame << ": nothing of the box's text past its sides";
  }
  EXPECT_GE(bars.size(), 2u) << "the shots of the save's progress";
  EXPECT_TRUE(std::ranges::is_sorted(bars) && !bars.empty() && bars.back() > bars.front()) << "the bar grows";
  EXPECT_EQ(std::ranges::count(log, "[info] Saved color palette."), 1);

}

// The second evening: the race of two players with its pause menu and both
// results pages, the credits, and the quit.
TEST_F(WholeGameTest, TwoPlayersRacePauseReadTheirResultsRollTheCreditsAndQuit) {
  RunScript(kTwoPlayerScript);
  if (std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT") != nullptr || HasFatalFailure()) return;
  ExpectOneRaceWithItsMusic(log_);
  EXPECT_EQ(std::ranges::count_if(log_, [](const std::string& m) { return m.starts_with("[info] Loaded 1 race car in "); }),
            1)
      << "the credits' race view";
  auto shot = [&](int frame) { return Shot(frame); };

  // The two players' race, paused: the pause menu's title and its six rows,
  // centred over the first view, inside the 4:3 frame, drawn from the
  // disc's texts (each row as wide as its text in the font's fixed advance;
  // a row drawn as its key would be twice as wide or more), the selected
  // first row in the selected rows' cream, the others in the text colours
  // of the race (red to orange, orange to yellow for the volumes).
  const Picture running = shot(1610);
  const Picture paused = shot(1650);
  const Picture resumed = shot(1730);
  auto menuText = [](const Rgb& c) { return Flame(c) || Cream(c); };
  struct PauseRow {
    const char* text;
    int top;
    bool selected;
  };
  const PauseRow rows[] = {{"PAUSED", 180, false},       {"CONTINUE", 303, true},    {"RESTART RACE", 333, false},
                           {"MUSIC VOLUME 9", 363, false}, {"SFX VOLUME 4", 393, false}, {"QUIT RACE", 423, false},
                           {"QUIT GAME", 453, false}};
  std::optional<double> advance;
  for (const PauseRow& row : rows) {
    const int bottom = row.top + (row.top == 180 ? 60 : 30);
    int left = paused.width, right = -1;
    for (int y = row.top; y < bottom; ++y) {
      for (int x = 0; x < paused.width; ++x) {
        if (menuText(paused.At(x, y)) && x >= 100 && x < 1100) {  // the HUD's columns lie outside
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    EXPECT_GE(right, left) << row.text << " is not there";
    if (right < left) continue;
    EXPECT_GE(left, kFrameLeft) << row.text;
    EXPECT_LE(right, kFrameRight) << row.text;
    EXPECT_NEAR((left + right) / 2.0, 560.0, 8.0) << row.text << " is centred over the first view";
    const size_t cream = paused.Count(left, row.top, right + 1, bottom, Cream);
    const size_t flame = paused.Count(left, row.top, right + 1, bottom, Flame);
    if (row.selected) {
      EXPECT_GT(cream, 200u) << row.text;
      EXPECT_LT(flame, cream / 10) << row.text;
    } else {
      EXPECT_GT(flame, 300u) << row.text;
      EXPECT_EQ(cream, 0u) << row.text;
    }
    if (row.top == 180) continue;  // the title is twice the rows' size
    const double perLetter = (right - left + 1) / static_cast<double>(std::string_view(row.text).size());
    if (!advance) advance = perLetter;
    EXPECT_NEAR(perLetter, *advance, *advance * 0.12) << row.text << " is as wide as its text";
  }
  // Before and after the pause no menu is drawn, and the race went on.
  for (const Picture* p : {&running, &resumed}) {
    EXPECT_EQ(p->Count(400, 180, 720, 490, Cream), 0u) << "no pause menu";
  }
  size_t moved = 0;
  for (size_t i = 0; i < std::min(paused.pixels.size(), resumed.pixels.size()); ++i) {
    moved += paused.pixels[i] != resumed.pixels[i] ? 1 : 0;
  }
  EXPECT_GT(moved, paused.pixels.size() / 10) << "the race went on after the pause";
  // Both players' results: one page each, then the main menu.
  const Picture first = shot(3210);
  const Picture second = shot(3330);
  for (const Picture* p : {&first, &second}) {
    EXPECT_FALSE(MainMenu(*p));
    EXPECT_GT(p->Count(kFrameLeft, 140, kFrameRight, 400, White), 1000u) << "the place and the times";
  }
  EXPECT_NE(first.pixels, second.pixels) << "the second player's page";
  // Each page's line reads "P<player>: <place> Place". The second page is
  // player 2's: its player's digit is not the first page's; the two players
  // took the two places, and the winner's reads first: the places' digits
  // are the players' digits, each on one page ("1" the first page's own).
  const std::vector<Glyph> line1 = Glyphs(first, kResultLine);
  const std::vector<Glyph> line2 = Glyphs(second, kResultLine);
  ASSERT_GE(line1.size(), 6u) << "the first page's line";
  ASSERT_GE(line2.size(), 6u) << "the second page's line";
  const Glyph& one = line1[1];
  const Glyph& two = line2[1];
  EXPECT_FALSE(SameGlyph(one, two)) << "the second page names player 1";
  EXPECT_TRUE(SameGlyph(line1[0], line2[0])) << "both lines begin with P";
  const bool firstWon = SameGlyph(line1[3], one) && SameGlyph(line2[3], two);
  const bool secondWon = SameGlyph(line1[3], two) && SameGlyph(line2[3], one);
  EXPECT_TRUE(firstWon || secondWon) << "the places are not 1st and 2nd, one a page";

  // The credits from the options: each page's title and lines in white over
  // the demo race, centred in the 4:3 frame, then the race alone; the press
  // at its end returned to the options, and back to the main menu.
  auto creditsText = [](const Rgb& c) { return c[0] > 230 && c[1] > 230 && c[2] > 230; };
  const int textLeft = kFrameLeft + 100, textRight = kFrameRight - 100, textTop = 150, textBottom = 600;
  size_t lastPage = 0;
  for (const auto& [frame, lines] : {std::pair{4160, 3}, {4400, 4}}) {
    const Picture page = shot(frame);
    int top = page.height, bottom = -1, left = page.width, right = -1;
    for (int y = textTop; y < textBottom; ++y) {
      for (int x = textLeft; x < textRight; ++x) {
        if (!creditsText(page.At(x, y))) continue;
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
    }
    EXPECT_GE(bottom, top) << frame << ": no credits";
    if (bottom < top) continue;
    EXPECT_NEAR((left + right) / 2.0, 640.0, 12.0) << frame << ": centred";
    EXPECT_GT(bottom - top, lines * 40) << frame << ": the page's " << lines << " lines";
    EXPECT_GT(page.Count(kFrameLeft, page.height * 3 / 4, kFrameRight, page.height, Ground), 10000u)
        << frame << ": over the demo race";
    // The page keeps its own title, in the smaller letters above its first
    // line: "PROGRAMMING" over "FIRST CODER", "ARTWORK" over "TRACK ARTIST"
    // (letters of 15 against 20).
    const std::vector<int> widths = LineWidths(page, {textLeft, textTop, textRight, textBottom});
    EXPECT_EQ(widths.size(), static_cast<size_t>(lines)) << frame << ": the title and the lines";
    if (widths.size() >= 2) {
      const double expected = lines == 3 ? (11.0 * 15) / (11.0 * 20) : (7.0 * 15) / (12.0 * 20);
      EXPECT_NEAR(static_cast<double>(widths[0]) / widths[1], expected, 0.08) << frame << ": the page's own title";
    }
    lastPage = page.Count(textLeft, textTop, textRight, textBottom, creditsText);
  }
  const Picture rollEnd = shot(4570);
  EXPECT_LT(rollEnd.Count(textLeft, textTop, textRight, textBottom, creditsText), lastPage / 10) << "after the last page";
  EXPECT_GT(rollEnd.Count(kFrameLeft, rollEnd.height * 3 / 4, kFrameRight, rollEnd.height, Ground), 10000u);
  EXPECT_GT(shot(4680).Colours(), 20u) << "the options";
  EXPECT_FALSE(MainMenu(shot(4680)));
  EXPECT_TRUE(MainMenu(shot(4790)));
  // Escape twice at the main menu ended the run before its last screenshot,
  // and the settings were saved.
  EXPECT_FALSE(fs::exists(ShotFile(4930)));
  const GameConfig settings = LoadIni(Config() / "HaleRally.ini");
  EXPECT_EQ(GetIniString(settings, "Game", "Region"), "usa");
}

// What a player meets in the dialogs of the paint shop, the options and the
// data screen, with a save folder that another game's note has nearly
// filled (pointer places are in the 320 x 240 screen; the paint shop's tool
// buttons: text at (296, 156), mirror/flip at (259, 168), clear at (296,
// 168), save at (222, 180); a palette swatch at (205, 143), the canvas's
// decal at (214, 85)): the paint shop on the first car: its clear dialog,
// left with Escape; its mirror/flip dialog (the decal has no mirror), flip
// side to side chosen, left; a swatch pressed twice, its colour dialog, red
// raised and the dialog cancelled; the text tool: the letter H typed and
// stamped on the decal; the decals' save, which finds too few free pages;
// Escape, and yes to leaving without a save. The paint shop on the extra
// (four cars on): its clear dialog. The options: SAVE CONFIGURATION (four
// rows on) and LOAD CONFIGURATION (the next) with their result boxes. The
// data screen: LOAD SEASON DATA with no season saved. Escape twice.
constexpr const char* kDialogScript = ""
    "130 press start 2\n"
    "440 press right 2\n"
    "480 press right 2\n"
    "520 press right 2\n"
    "560 press right 2\n"
    "600 press a 2\n"
    "670 press a 2\n"
    "760 screenshot\n"
    "770 mouse 296 168 none 1\n"
    "772 mouse 296 168 left 3\n"
    "776 mouse 296 168 none 1\n"
    "800 screenshot\n"
    "810 key Escape 1\n"
    "840 mouse 259 168 none 1\n"
    "842 mouse 259 168 left 3\n"
    "846 mouse 259 168 none 1\n"
    "870 screenshot\n"
    "880 press right 2\n"
    "900 screenshot\n"
    "910 key Escape 1\n"
    "940 mouse 205 143 none 1\n"
    "942 mouse 205 143 left 2\n"
    "946 mouse 205 143 none 1\n"
    "948 mouse 205 143 left 2\n"
    "952 mouse 205 143 none 1\n"
    "980 screenshot\n"
    "990 press right 6\n"
    "1010 screenshot\n"
    "1020 key Escape 1\n"
    "1040 screenshot\n"
    "1050 mouse 296 156 none 1\n"
    "1052 mouse 296 156 left 3\n"
    "1056 mouse 296 156 none 1\n"
    "1070 mouse 214 85 none 1\n"
    "1072 mouse 214 85 left 3\n"
    "1076 mouse 214 85 none 1\n"
    "1100 type HI\n"
    "1110 key Return 1\n"
    "1120 mouse 214 85 none 1\n"
    "1140 screenshot\n"
    "1150 mouse 214 85 left 3\n"
    "1154 mouse 214 85 none 1\n"
    "1156 mouse 100 200 none 1\n"
    "1170 screenshot\n"
    "1180 mouse 222 180 none 1\n"
    "1182 mouse 222 180 left 3\n"
    "1186 mouse 222 180 none 1\n"
    "1210 screenshot\n"
    "1220 key Return 1\n"
    "1300 screenshot\n"
    "1310 key Return 1\n"
    "1350 screenshot\n"
    "1360 key Escape 1\n"
    "1390 screenshot\n"
    "1400 key Return 1\n"
    "1480 screenshot\n"
    "1490 press right 2\n"
    "1520 press right 2\n"
    "1550 press right 2\n"
    "1580 press right 2\n"
    "1620 press a 2\n"
    "1710 screenshot\n"
    "1720 mouse 296 168 none 1\n"
    "1722 mouse 296 168 left 3\n"
    "1726 mouse 296 168 none 1\n"
    "1750 screenshot\n"
    "1760 key Escape 1\n"
    "1790 key Escape 1\n"
    "1870 screenshot\n"
    "1880 press b 2\n"
    "1940 screenshot\n"
    "1950 press right 2\n"
    "1990 press right 2\n"
    "2030 press a 2\n"
    "2100 screenshot\n"
    "2110 press right 2\n"
    "2150 press right 2\n"
    "2190 press right 2\n"
    "2230 press right 2\n"
    "2270 press a 2\n"
    "2390 screenshot\n"
    "2400 press a 2\n"
    "2440 press right 2\n"
    "2480 press a 2\n"
    "2600 screenshot\n"
    "2610 press a 2\n"
    "2650 press b 2\n"
    "2710 screenshot\n"
    "2720 press left 2\n"
    "2770 press a 2\n"
    "2880 screenshot\n"
    "2890 press a 2\n"
    "2990 screenshot\n"
    "3000 press a 2\n"
    "3040 press b 2\n"
    "3110 screenshot\n"
    "3120 key Escape 1\n"
    "3125 key Escape 1\n"
    "3240 quit\n";

TEST_F(WholeGameTest, APlayerOpensThePaintShopsOptionsAndDataDialogs) {
  // Another game's note leaves three pages of the save folder free: too few
  // for the decals.
  const ControllerPak store(Data() / "controller-pak", Config() / "controller-pak");
  ASSERT_TRUE(store.WriteNote("OTHER GAME", std::vector<uint8_t>(120 * kPakPageSize, 0x5A)));
  RunScript(kDialogScript);
  if (std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT") != nullptr || HasFatalFailure()) return;

  // Each dialog's text in its own words, within its box: the clear
  // dialog's and the mirror/flip dialog's description boxes, the box that
  // refuses the save, the question on leaving, the options' and the data
  // screen's result boxes (their boxes in the 1280 x 720 frame).
  const Picture paintShop = Shot(760);
  struct Dialog {
    int frame, before;
    Box box;
    const char* what;
  };
  const Dialog dialogs[] = {
      {800, 760, {439, 393, 841, 480}, "the clear dialog on the car"},
      {870, 760, {418, 372, 862, 459}, "the mirror/flip dialog's mirror"},
      {900, 760, {418, 372, 862, 459}, "the mirror/flip dialog's flip"},
      {1300, 1170, {407, 226, 871, 493}, "the decals' pages-full box"},
      {1390, 1170, {442, 276, 838, 442}, "the question on leaving unsaved"},
      {1750, 1710, {439, 393, 841, 480}, "the clear dialog on the extra"},
      {2390, 2100, {484, 325, 796, 436}, "the options' configuration saved"},
      {2600, 2100, {484, 325, 796, 436}, "the options' configuration loaded"},
      {2990, 2880, {419, 325, 859, 436}, "the data screen's load without a note"},
  };
  for (const Dialog& dialog : dialogs) {
    const DialogText text = NewLetters(Shot(dialog.before), Shot(dialog.frame), dialog.box);
    EXPECT_GT(text.inside, 300u) << dialog.what << " shows its text";
    EXPECT_LT(text.beside, 30u) << dialog.what << ": its text runs past its box";
  }
  // The flip's description is not the mirror's.
  EXPECT_NE(Shot(870).pixels, Shot(900).pixels);

  // The colour dialog: its three bars in the channels' colours; raising
  // red changed the pressed swatch, and CANCEL put its colour back.
  const Picture colours = Shot(980);
  EXPECT_GT(colours.Count(560, 280, 800, 390, [](const Rgb& c) { return c[0] > 180 && c[1] < 80 && c[2] < 80; }), 300u)
      << "the red bar";
  EXPECT_GT(colours.Count(560, 280, 800, 390, [](const Rgb& c) { return c[2] > 180 && c[0] < 100; }), 300u)
      << "the blue bar";
  // Up and left of the pointer, whose arrow points there from below.
  const int swatchX = 160 + 3 * 205 - 8, swatchY = 3 * 143 - 3;
  // The dialog's own swatch shows the colour it edits.
  EXPECT_GT(Shot(1010).At(485, 336)[0], colours.At(485, 336)[0] + 10) << "red raised";
  EXPECT_EQ(colours.At(485, 336), paintShop.At(swatchX, swatchY)) << "the dialog edits the pressed swatch";
  EXPECT_EQ(Shot(1040).At(swatchX, swatchY), paintShop.At(swatchX, swatchY)) << "the colour put back";

  // The text stamp changed the decal in the canvas's middle.
  const Picture beforeStamp = Shot(1040), stamped = Shot(1170);
  size_t changed = 0;
  for (int y = 225; y < 285; ++y) {
    for (int x = 772; x < 832; ++x) changed += beforeStamp.At(x, y) != stamped.At(x, y) ? 1 : 0;
  }
  EXPECT_GT(changed, 20u) << "the stamped letter";
  // Nothing was saved into the full folder, and the other game's note is
  // there as it was.
  EXPECT_FALSE(store.ReadNote("HEXFIELD DECALS").has_value());
  EXPECT_EQ(store.ReadNote("OTHER GAME"), std::vector<uint8_t>(120 * kPakPageSize, 0x5A));
  // The options saved and read back their note.
  EXPECT_TRUE(store.ReadNote(kOptionsNoteName).has_value());
  for (const int frame : {760, 800, 1300, 1750, 2100, 2390, 2880, 2990}) {
    EXPECT_EQ(BesideThePicture(Shot(frame)), 0u) << frame << ": drawn beside the 4:3 picture";
  }
  EXPECT_TRUE(MainMenu(Shot(3110)));
}

// A time-attack race and its ghost: three laps of the time attack's track
// (the autopilot drives) to the results, on to the data screen's question,
// yes; back at the main menu, the data screen's LOAD GHOST CAR DATA (two
// rows down), which leads to the time attack's track menu; back, and out.
constexpr const char* kGhostScript =
    "autopilot\n"
    "130 press start 2\n440 press right 2\n480 press right 2\n520 press a 2\n"  // time attack
    "595 screenshot\n600 press a 2\n680 press start 2\n"                         // the track, the car
    "4300 screenshot\n4320 press a 2\n"                                          // the results
    "4420 screenshot\n4430 press a 2\n4550 screenshot\n4560 press a 2\n"           // save the ghost? yes; saved
    "4680 screenshot\n4690 press right 2\n4730 press right 2\n4770 press right 2\n4810 press a 2\n"
    "4920 screenshot\n4930 press down 2\n4970 press down 2\n5010 press a 2\n"     // load the ghost
    "5160 screenshot\n5170 press b 2\n5250 screenshot\n5260 key Escape 1\n5265 key Escape 1\n5400 quit\n";

TEST_F(WholeGameTest, ATimeAttackRaceSavesItsGhostAndLoadsItBack) {
  // A player who saves by hand: with the auto-save on (its default) the new
  // ghost is written at the finish and the results lead back to the main
  // menu without the question this test is for.
  settings_ = "[Game]\nAutoSave=0\n";
  RunScript(kGhostScript);
  if (std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT") != nullptr || HasFatalFailure()) return;
  // The data screen's question after the race, then its saved message in
  // its box: the ghost's words, "GHOST CAR DATA" over "SAVED", fourteen
  // letters over five (the season's would be eleven).
  const DialogText question = NewLetters(Shot(4300), Shot(4420), {300, 200, 980, 360});
  EXPECT_GT(question.inside, 300u) << "the question";
  const DialogText saved = NewLetters(Shot(4420), Shot(4550), {484, 309, 796, 420});
  EXPECT_GT(saved.inside, 300u) << "the saved message";
  EXPECT_LT(saved.beside, 30u) << "the saved message runs past its box";
  const std::vector<int> savedLines = LineWidths(Shot(4550), {494, 319, 786, 410});
  ASSERT_EQ(savedLines.size(), 2u) << "the saved message's two lines";
  EXPECT_NEAR(static_cast<double>(savedLines[0]) / savedLines[1], 14.0 / 5.0, 0.25) << "the ghost's words";
  const ControllerPak pak(Data() / "controller-pak", Config() / "controller-pak");
  EXPECT_TRUE(pak.ReadNote("HEXFIELD GHOST").has_value()) << "the ghost's note";
  // The load found the note and went on to the time attack's tracks (the
  // title bar the track menu showed before the race, not the main menu's),
  // with no box over the data screen.
  const Picture tracks = Shot(5160);
  EXPECT_LT(DifferentPixels(tracks, Shot(595), kTitleBar), 500u) << "the track menu's title";
  EXPECT_GT(DifferentPixels(tracks, Shot(5250), kTitleBar), 5000u) << "the main menu's title";
  EXPECT_NE(tracks.pixels, Shot(4920).pixels) << "the data screen left";
  EXPECT_TRUE(MainMenu(Shot(5250)));
  // The finish made the time the new record (no ghost raced: a time
  // attack's race has no replay after it).
  EXPECT_EQ(std::ranges::count_if(log_, [](const std::string& m) { return m.starts_with("[info] 0: "); }), 1)
      << "the race ran to its end";
}

// The main menu left alone: its time-out plays the intro, whose end starts
// the next attract demo in turn; each demo's end plays the intro again, so
// an idle game shows every demo the import recorded: the disc's two
// demonstration drives and the cartridge's own demo, and then the first
// again, which a press ends at the main menu. Run in a small window (the
// phases are told apart by their whole picture), with a screenshot every
// 100 frames.
TEST_F(WholeGameTest, TheIdleGamePlaysEveryRecordedAttractDemoInTurn) {
  constexpr int kFirstShot = 400, kEvery = 100, kLastShot = 13600, kPress = 13650, kAfterPress = 13750;
  std::string script = "130 press start 2\n";
  for (int frame = kFirstShot; frame <= kLastShot; frame += kEvery) script += std::to_string(frame) + " screenshot\n";
  script += std::to_string(kPress) + " press a 2\n" + std::to_string(kAfterPress) + " screenshot\n" +
            std::to_string(kAfterPress + 20) + " quit\n";
  RunScript(script, {"--width", "640", "--height", "360"});
  if (std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT") != nullptr || HasFatalFailure()) return;
  // The demos in the order they played: the disc's first and second drive,
  // the cartridge's recording, and the first drive again.
  std::vector<std::string> played;
  for (const std::string& m : log_) {
    if (m.starts_with("[info] Playing attract demo ")) played.push_back(m.substr(28));
  }
  ASSERT_EQ(played.size(), 4u) << "the demos played";
  EXPECT_EQ(played[0], "RallyIntro1.dat.");
  EXPECT_EQ(played[1], "RallyIntro2.dat.");
  EXPECT_TRUE(played[2].ends_with("n64/base/attract.dat.")) << played[2];
  EXPECT_EQ(played[3], "RallyIntro1.dat.");
  EXPECT_EQ(std::ranges::count_if(log_, [](const std::string& m) { return m.starts_with("[info] Loaded 1 race car in "); }),
            4)
      << "each demo's race view";
  // What each screenshot shows: the main menu (its red title bar), a race
  // view (the whole picture drawn), or the intro (black around its logos
  // and texts); and the runs of shots of one kind, in order.
  enum class Seen { kMenu, kRace, kIntro };
  auto seen = [](const Picture& p) {
    const int w = p.width, h = p.height;
    const size_t titleBar =
        p.Count(w * 23 / 128, h / 18, w * 27 / 32, h * 7 / 36, [](const Rgb& c) { return c == Rgb{160, 30, 30}; });
    if (titleBar > static_cast<size_t>(w * h) / 40) return Seen::kMenu;
    const size_t lit = p.Count(0, 0, w, h, [](const Rgb& c) { return c != Rgb{0, 0, 0}; });
    return lit > static_cast<size_t>(w * h) * 9 / 10 ? Seen::kRace : Seen::kIntro;
  };
  struct Run {
    Seen kind;
    int first, last;
  };
  std::vector<int> frames;
  for (int frame = kFirstShot; frame <= kLastShot; frame += kEvery) frames.push_back(frame);
  frames.push_back(kAfterPress);
  std::vector<Run> runs;
  for (const int frame : frames) {
    const Seen kind = seen(Shot(frame));
    if (runs.empty() || runs.back().kind != kind) runs.push_back({kind, frame, frame});
    runs.back().last = frame;
  }
  std::string order;
  for (const Run& run : runs) order += run.kind == Seen::kMenu ? 'M' : run.kind == Seen::kRace ? 'R' : 'I';
  // The menu, the intro, then demo, intro three times over (the third
  // demo's end brought the intro back, not the menu), the first demo again,
  // and the main menu after the press.
  EXPECT_EQ(order, "MIRIRIRIRM") << "what the idle game showed, a letter for each run of screenshots";
  if (order != "MIRIRIRIRM") return;
  // The disc's drives run their full demonstration time (over half a
  // minute); the cartridge's recording its ten seconds. Each race view
  // draws its track: the disc's drives the arena's sky and ground and the
  // prompt to leave the demo; the cartridge's demo its own foggy
  // weather, more than a flat fill.
  const Run drives[] = {runs[2], runs[4]};
  for (const Run& drive : drives) {
    EXPECT_GT(drive.last - drive.first, 1800) << drive.first << ": the drive's length";
    const Picture p = Shot(drive.first + kEvery * 5);
    const int w = p.width, h = p.height;
    EXPECT_GT(p.Count(0, 0, w, h / 10, Sky), static_cast<size_t>(w * (h / 10)) * 8 / 10) << drive.first;
    EXPECT_GT(p.Count(0, h * 3 / 4, w, h, Ground), static_cast<size_t>(w * h / 4) / 2) << drive.first;
    EXPECT_GT(p.Count(w * 3 / 4, h * 7 / 8, w, h, Orange), 10u) << drive.first << ": the demo's exit prompt";
  }
  const Run& cartridge = runs[6];
  const int cartridgeFrames = cartridge.last - cartridge.first + kEvery;
  EXPECT_NEAR(cartridgeFrames, static_cast<int>(test::kCartridgeDemoFrames) * 2, 2 * kEvery)
      << "the cartridge's demo at 30 of its frames a second";
  const Picture cartridgeView = Shot(cartridge.first + kEvery);
  const int w = cartridgeView.width, h = cartridgeView.height;
  EXPECT_GT(cartridgeView.Colours(), 20u) << "the cartridge's demo draws its track";
  EXPECT_EQ(cartridgeView.Count(w * 3 / 4, h * 7 / 8, w, h, Orange), 0u)
      << "the cartridge's demo shows no prompt of the disc's demos";
}

// The PC game's preset (its pack, a 4:3 picture) in the 16:9 window: the
// pack's intro plays the movie under its progress bar, which spans the
// 4:3 picture's foot and grows along it, while the columns beside the
// picture stay black.
TEST_F(WholeGameTest, TheIntroMovieOfA43PresetKeepsItsProgressBarInThePicture) {
  RunScript("8 screenshot\n20 screenshot\n32 screenshot\n44 screenshot\n90 quit\n", {"--preset", "hr"});
  if (std::getenv("BRACKWIND_WHOLE_GAME_SCRIPT") != nullptr || HasFatalFailure()) return;
  auto progress = [](const Rgb& c) { return c[0] > 150 && c[2] < 60; };
  std::vector<int> ends;
  // The second's movie fills frames 1 to 60.
  for (const int frame : {8, 20, 32, 44}) {
    const Picture p = Shot(frame);
    EXPECT_EQ(BesideThePicture(p), 0u) << frame << ": drawn beside the 4:3 picture";
    // The bar's two rows at the picture's foot: its track across the whole
    // picture, its grown part from the picture's left edge.
    const int foot = p.height - 1;
    EXPECT_GE(p.Count(160, foot, 1120, foot + 1, [](const Rgb& c) { return c != Rgb{0, 0, 0}; }), 950u)
        << frame << ": the bar spans the picture";
    int right = -1;
    for (int x = 0; x < p.width; ++x) {
      if (progress(p.At(x, foot))) right = x;
    }
    if (right < 0) continue;
    EXPECT_TRUE(progress(p.At(161, foot))) << frame << ": the bar grows from the picture's left edge";
    EXPECT_LT(right, 1120) << frame;
    ends.push_back(right);
  }
  EXPECT_EQ(ends.size(), 4u) << "the shots of the movie's progress";
  EXPECT_TRUE(std::ranges::is_sorted(ends) && !ends.empty() && ends.back() > ends.front() + 400) << "the bar grows";
}

}  // namespace
}  // namespace brackwind
