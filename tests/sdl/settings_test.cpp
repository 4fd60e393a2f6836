#include <gtest/gtest.h>

#include "sdl/settings.h"

#include <SDL3/SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "sdl/debug_log.h"
#include "sdl/durable_file.h"
#include "sdl/settings_keys.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Lists "section/key=value" in document order, to compare whole documents.
std::vector<std::string> Entries(const GameConfig& config) {
  std::vector<std::string> entries;
  for (const auto& [section, keys] : config.sections) {
    if (keys.empty()) {
      entries.push_back(section + "/");
    }
    for (const auto& [key, value] : keys) {
      entries.push_back(section + "/" + key + "=" + value);
    }
  }
  return entries;
}

using Lines = std::vector<std::string>;

TEST(ParseIni, ReadsSectionsKeysAndComments) {
  const GameConfig config = ParseIni(
      "top = level\n"
      "# comment\n"
      "; another\n"
      "\n"
      "[ Video ] ; trailing comment\n"
      "Width = 1920\n"
      "Formula = a=b = c \n"
      "Empty =\n"
      "[Game]# hash comment\n"
      "Music=CD\n");
  EXPECT_EQ(Entries(config), (Lines{"/top=level", "Game/Music=CD", "Video/Empty=", "Video/Formula=a=b = c",
                                    "Video/Width=1920"}));
}

TEST(ParseIni, AnyBadLineEmptiesTheWholeDocument) {
  for (const char* text : {
           "[Video]\nWidth=1\nno equals sign\n",
           "[Video]\n=value\n",
           "[Video]\n  = value\n",
           "[Video] trailing\nWidth=1\n",
           "[Video\nWidth=1\n",
       }) {
    EXPECT_TRUE(ParseIni(text).sections.empty()) << text;
    EXPECT_FALSE(TryParseIni(text).has_value()) << text;
  }
}

TEST(ParseIni, NamesFoldCaseAndKeepTheirFirstSpelling) {
  const GameConfig config = ParseIni("[video]\nwidth=1\n[VIDEO]\nWIDTH=2\nHeight=3\n");
  EXPECT_EQ(Entries(config), (Lines{"video/Height=3", "video/width=2"}));
  EXPECT_EQ(GetIniString(config, "ViDeO", "wIdTh"), "2");
}

TEST(ParseIni, LineEndsByteOrderMarkAndCarriageReturns) {
  EXPECT_EQ(ParseIni("[A]\r\nk=v\r\n"), ParseIni("[A]\nk=v\n"));
  EXPECT_EQ(GetIniString(ParseIni("[A]\nk=a\rb\r\n"), "A", "k"), "a\rb");
  EXPECT_TRUE(ParseIni("\xEF\xBB\xBF").sections.empty());
  EXPECT_TRUE(TryParseIni("\xEF\xBB\xBF").has_value());
  EXPECT_EQ(GetIniString(ParseIni("\xEF\xBB\xBF[A]\nk=v"), "A", "k"), "v");
  // A header with no keys after it makes no section.
  EXPECT_EQ(Entries(ParseIni("[A]\n[B]\nk=v\n")), (Lines{"B/k=v"}));
}

TEST(ParseIni, StrictUtf8AndControlCharacters) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {std::string("[A]\nk=v\0\n", 9), false},
      {"[A]\nk=\xC0\x80\n", false},          // overlong pair
      {"[A]\nk=\xE0\x80\xAF\n", false},      // overlong three-byte form
      {"[A]\nk=\xF0\x8F\xBF\xBF\n", false},  // overlong four-byte form
      {"[A]\nk=\xED\xA0\x80\n", false},      // surrogate
      {"[A]\nk=\xF4\x90\x80\x80\n", false},  // above U+10FFFF
      {"[A]\nk=\x80\n", false},              // lone continuation byte
      {"[A]\nk=\xE2\x82", false},            // runs past the end
      {"[A]\nk=\xE2\x28\xA1\n", false},      // bad continuation
      {"[A]\nk=\x1B\n", false},              // escape
      {"[A]\nk=\x7F\n", true},               // DEL is allowed
      {"[A]\nk=\tcaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryParseIni(c.text).has_value(), c.valid) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(GetIniString(ParseIni("[A]\nk=caf\xC3\xA9"), "A", "k"), "caf\xC3\xA9");
}

TEST(SerializeIni, WritesSortedSectionsWithCrLf) {
  GameConfig config;
  SetIniValue(config, "Video", "Width", "640");
  SetIniValue(config, "", "loose", "1");
  SetIniValue(config, "game", "Music", "XM");
  SetIniValue(config, "Video", "aspectRatio", "4:3");
  EXPECT_EQ(SerializeIni(config),
            "[]\r\nloose=1\r\n"
            "\r\n[game]\r\nMusic=XM\r\n"
            "\r\n[Video]\r\naspectRatio=4:3\r\nWidth=640\r\n");
  EXPECT_EQ(ParseIni(SerializeIni(config)), config);
  EXPECT_EQ(SerializeIni(GameConfig{}), "");
}

TEST(SaveIni, RoundTripsThroughTheFileAndLeavesTheLockFile) {
  test::TempDir dir("ini");
  const fs::path file = dir / "config" / "HaleRally.ini";
  GameConfig config;
  SetIniValue(config, "Records", "Track3Lap", "61.250000");
  SetIniValue(config, "Video", "Width", "800");
  ASSERT_TRUE(SaveIni(config, file));
  EXPECT_EQ(LoadIni(file), config);
  EXPECT_TRUE(fs::exists(dir / "config" / "HaleRally.ini.lock"));
  ASSERT_TRUE(SaveIni(GameConfig{}, file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

// What is saved always loads: names and values that would not read back as
// they are never enter a document, and a document holding them is not
// written.
TEST(SaveIni, WhatIsSavedAlwaysLoads) {
  test::TempDir dir("ini");
  const fs::path file = dir / "HaleRally.ini";
  GameConfig config;
  ASSERT_TRUE(SetIniValue(config, "Records", "Track3Lap", "61.25"));
  ASSERT_TRUE(SetIniValue(config, "Game", "Name", "caf\xC3\xA9 = a\rb\tc"));  // CR and TAB inside stay
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } refused[] = {
      {"Game", "Name", "Bob\n[Evil]\nx=1"}, {"Game", "Name", "Bob\r\n"}, {"Game", "Name", " Bob"},
      {"Game", "Name", "Bob\t"},             {"Game", "Name", std::string("B\0b", 3)}, {"Game", "Name", "\xC0\x80"},
      {"Game", "Name", "bell\a"},            {"Game", "a=b", "1"},             {"Game", "[k", "1"},
      {"Game", "#k", "1"},                    {"Game", ";k", "1"},              {"Game", "", "1"},
      {"Game", " k", "1"},                    {"a]b", "k", "1"},               {"a\nb", "k", "1"},
      {" Game", "k", "1"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(SetIniValue(config, c.section, c.key, c.value)) << c.section << '/' << c.key << '=' << c.value;
  }
  EXPECT_EQ(GetIniString(config, "Game", "Name"), "caf\xC3\xA9 = a\rb\tc");
  ASSERT_TRUE(SaveIni(config, file));
  EXPECT_EQ(LoadIni(file), config);

  // Filled past SetIniValue: refused as a whole, the old file kept.
  GameConfig forced = config;
  forced.sections["Game"]["Name"] = "Bob\n[Evil]";
  EXPECT_FALSE(SaveIni(forced, file));
  forced.sections["Game"]["Name"] = "Bob ";
  EXPECT_FALSE(SaveIni(forced, file));
  EXPECT_EQ(LoadIni(file), config);
  // An empty section is written as a lone header; that still loads.
  forced = config;
  forced.sections["Empty"];
  EXPECT_TRUE(SaveIni(forced, file));
  EXPECT_EQ(LoadIni(file), config);
}

// A settings file the user made read-only is not replaced, and a private
// one stays private.
TEST(SaveIni, KeepsTheFilesPermissions) {
  test::TempDir dir("ini");
  const fs::path file = dir / "HaleRally.ini";
  ASSERT_TRUE(SaveIni(ParseIni("[Video]\nWidth=640"), file));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(SaveIni(ParseIni("[Video]\nWidth=800"), file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(SaveIni(ParseIni("[Video]\nWidth=1024"), file));
  EXPECT_EQ(GetIniString(LoadIni(file), "Video", "Width"), "800");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::group_read);
}

TEST(SaveIni, FailureIsReported) {
  test::TempDir dir("ini");
  fs::create_directories(dir / "HaleRally.ini" / "occupied");
  EXPECT_FALSE(SaveIni(ParseIni("[A]\nk=v"), dir / "HaleRally.ini"));
}

TEST(LoadIni, MissingOversizedOrMalformedFilesGiveEmptyDocuments) {
  test::TempDir dir("ini");
  EXPECT_TRUE(LoadIni(dir / "missing.ini").sections.empty());
  test::WriteFile(dir / "bad.ini", "[Video]\nWidth=640\noops\n");
  EXPECT_TRUE(LoadIni(dir / "bad.ini").sections.empty());
  std::string large = "[A]\nk=";
  large.append(kIniSizeLimit, 'x');
  test::WriteFile(dir / "large.ini", large);
  EXPECT_TRUE(LoadIni(dir / "large.ini").sections.empty());
}

TEST(LoadIni, ValidationRemovesKeysButKeepsTheSectionUntilTheNextLoad) {
  test::TempDir dir("ini");
  const fs::path file = dir / "HaleRally.ini";
  test::WriteFile(file, "[Video]\nAntialias=3\n");
  const GameConfig loaded = LoadIni(file);
  EXPECT_EQ(Entries(loaded), (Lines{"Video/"}));
  ASSERT_TRUE(SaveIni(loaded, file));
  EXPECT_EQ(test::ReadFile(file), "[Video]\r\n");
  EXPECT_TRUE(LoadIni(file).sections.empty());
}

TEST(IniGetters, Integers) {
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"0", 0},     {"-0", 0},       {"007", 7},
      {"2147483648", -5},         {"-2147483649", -5},        {"+1", -5},   {"12abc", -5},   {"-", -5},
      {"", -5},                   {" 1", -5},                 {"1 ", -5},   {"99999999999999999999", -5},
  };
  for (const auto& c : cases) {
    GameConfig config;
    SetIniValue(config, "S", "K", c.value);
    EXPECT_EQ(GetIniInt(config, "S", "K", -5), c.expected) << '"' << c.value << '"';
  }
  EXPECT_EQ(GetIniInt(GameConfig{}, "S", "K", 42), 42);
}

TEST(IniGetters, IndexWithinCount) {
  GameConfig config;
  SetIniValue(config, "Player1", "Camera", "3");
  EXPECT_EQ(GetIniIndex(config, "Player1", "Camera", 4, 1), 3);
  EXPECT_EQ(GetIniIndex(config, "Player1", "Camera", 3, 1), 1);
  SetIniValue(config, "Player1", "Camera", "-1");
  EXPECT_EQ(GetIniIndex(config, "Player1", "Camera", 4, 2), 2);
  SetIniValue(config, "Player1", "Camera", "x");
  EXPECT_EQ(GetIniIndex(config, "Player1", "Camera", 4, 0), 0);
}

TEST(IniGetters, Booleans) {
  const struct {
    const char* value;
    bool fallback;
    bool expected;
  } cases[] = {
      {"Yes", false, true},  {"TRUE", false, true}, {"on", false, true},  {"2", false, true},
      {"-1", false, true},   {"0", true, false},    {"OFF", true, false}, {"no", true, false},
      {"False", true, false}, {"maybe", true, true}, {"maybe", false, false}, {"", true, true},
      {"1.0", false, false},
  };
  for (const auto& c : cases) {
    GameConfig config;
    SetIniValue(config, "Game", "PlayMusic", c.value);
    EXPECT_EQ(GetIniBool(config, "Game", "PlayMusic", c.fallback), c.expected) << '"' << c.value << '"';
  }
  EXPECT_TRUE(GetIniBool(GameConfig{}, "Game", "PlayMusic", true));
}

TEST(IniGetters, Floats) {
  const struct {
    const char* value;
    float expected;
  } cases[] = {
      {"1e3", 1000.0f}, {"0.25", 0.25f}, {"-2.5", -2.5f}, {".5", 0.5f}, {"1.5 ", -7.0f}, {" 1.5", -7.0f},
      {"inf", -7.0f},   {"nan", -7.0f},  {"1,5", -7.0f},  {"2f", -7.0f}, {"1e39", -7.0f}, {"", -7.0f},
  };
  for (const auto& c : cases) {
    GameConfig config;
    SetIniValue(config, "Video", "RenderScale", c.value);
    EXPECT_EQ(GetIniFloat(config, "Video", "RenderScale", -7.0f), c.expected) << '"' << c.value << '"';
  }
}

TEST(IniDocument, CopiesAreIndependentAndRemovalKeepsTheSection) {
  GameConfig config;
  SetIniValue(config, "Game", "Units", "kph");
  GameConfig saved = config;
  SetIniValue(config, "Game", "UNITS", "mph");
  EXPECT_EQ(GetIniString(saved, "Game", "Units"), "kph");
  EXPECT_EQ(Entries(config), (Lines{"Game/Units=mph"}));
  EXPECT_TRUE(RemoveIniValue(config, "game", "units"));
  EXPECT_FALSE(RemoveIniValue(config, "game", "units"));
  EXPECT_EQ(Entries(config), (Lines{"Game/"}));
  EXPECT_FALSE(GetIniString(config, "Missing", "Key").has_value());
}

// Collects the lines that reach SDL's log while it lives.
class SettingsLogCapture {
 public:
  SettingsLogCapture() {
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(&SettingsLogCapture::Output, this);
    SDL_SetLogPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_VERBOSE);
  }
  ~SettingsLogCapture() {
    SDL_SetLogOutputFunction(previous_, previousData_);
    SDL_ResetLogPriorities();
  }
  struct Line {
    int category;
    SDL_LogPriority priority;
    std::string message;
  };
  std::vector<Line> lines;

 private:
  static void Output(void* data, int category, SDL_LogPriority priority, const char* message) {
    static_cast<SettingsLogCapture*>(data)->lines.push_back({category, priority, message});
  }
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
};

TEST(DebugPrintf, LogsVerboseAudioLinesWithoutTheTrailingNewline) {
  SettingsLogCapture capture;
  DebugPrintf("Loaded %d patterns from %s.\n", 12, "menu.xm");
  DebugPrintf("%s", "none");
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].message, "Loaded 12 patterns from menu.xm.");
  EXPECT_EQ(capture.lines[0].category, SDL_LOG_CATEGORY_AUDIO);
  EXPECT_EQ(capture.lines[0].priority, SDL_LOG_PRIORITY_VERBOSE);
  EXPECT_EQ(capture.lines[1].message, "none");
}

TEST(LoadSettingsFile, GoodOrMissingFilesAreNotKept) {
  test::TempDir dir("settings");
  const fs::path file = dir / "HaleRally.ini";
  SettingsLogCapture capture;
  const auto missing = LoadSettingsFile(file);
  EXPECT_FALSE(missing.damaged);
  EXPECT_TRUE(missing.mayOverwrite);
  test::WriteFile(file, "[Video]\nWidth=640\nAntialias=3\n");
  const auto good = LoadSettingsFile(file);
  EXPECT_FALSE(good.damaged);
  EXPECT_EQ(Entries(good.config), (Lines{"Video/Width=640"}));
  EXPECT_FALSE(fs::exists(dir / "HaleRally.ini.bad"));
  // A refused value is said, and the file is good all the same.
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].message, "Ignoring [Video] Antialias=3: it must be 1, 2, 4 or 8. The default is used.");
}

TEST(LoadSettingsFile, DamagedFileIsKeptBesideItselfWithAWarning) {
  test::TempDir dir("settings");
  const fs::path file = dir / "HaleRally.ini";
  const fs::path bad = dir / "HaleRally.ini.bad";
  const std::string damaged = "[Records]\r\nTrack0Lap=61.5\r\n\x01stray\r\n";
  test::WriteFile(file, damaged);
  SettingsLogCapture capture;
  const auto loaded = LoadSettingsFile(file);
  EXPECT_TRUE(loaded.damaged);
  EXPECT_TRUE(loaded.mayOverwrite);
  // Every line that reads alone is kept; the one that does not is named.
  EXPECT_EQ(GetIniString(loaded.config, "Records", "Track0Lap"), "61.5");
  EXPECT_EQ(loaded.unreadLines, std::vector<size_t>{3});
  EXPECT_EQ(loaded.keptAs, bad);
  EXPECT_EQ(test::ReadFile(bad), damaged);
  // The lines read are written back at once: a run that ends before its
  // save loses none, and the next start does not keep the file again.
  EXPECT_EQ(test::ReadFile(file), "[Records]\r\nTrack0Lap=61.5\r\n");
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].priority, SDL_LOG_PRIORITY_WARN);
  EXPECT_NE(capture.lines[0].message.find(file.string()), std::string::npos);
  EXPECT_NE(capture.lines[0].message.find(bad.string()), std::string::npos);

  // The run then saves its defaults over the settings file; the copy stays.
  GameConfig config = loaded.config;
  ApplySettingDefaults(config);
  ASSERT_TRUE(SaveIni(config, file));
  EXPECT_EQ(test::ReadFile(bad), damaged);
  EXPECT_TRUE(LoadSettingsFile(file).keptAs == std::nullopt);

  // A second damaged file gets a name of its own: the first one's records
  // stay, and no lock file is left beside either kept copy.
  const std::string second = "[Records]\nTrack1Lap=70.25\nno equals sign\n";
  test::WriteFile(file, second);
  const auto again = LoadSettingsFile(file);
  EXPECT_EQ(again.keptAs, dir / "HaleRally.ini.2.bad");
  EXPECT_EQ(test::ReadFile(bad), damaged);
  EXPECT_EQ(test::ReadFile(dir / "HaleRally.ini.2.bad"), second);
  EXPECT_FALSE(fs::exists(dir / "HaleRally.ini.bad.lock"));
  EXPECT_FALSE(fs::exists(dir / "HaleRally.ini.2.bad.lock"));
}

// One byte that is not UTF-8 (a Latin-1 letter in a value) costs that line
// alone; a heading that cannot be read costs the keys under it, which then
// belong to no known section. The lines are named in the log.
TEST(LoadSettingsFile, ALineThatCannotBeReadCostsThatLineAlone) {
  const struct {
    const char* what;
    std::string text;
    std::vector<size_t> unread;
    std::vector<std::pair<std::string, std::string>> kept;  // "Section/Key", value
  } cases[] = {
      {"a Latin-1 letter in a value", "[Player1]\nName=Ren\xE9\nCar=3\n[Records]\nTrack0Lap=61.5\n", {2},
       {{"Player1/Car", "3"}, {"Records/Track0Lap", "61.5"}}},
      {"a heading that cannot be read", "[Play\xE9r1]\nCar=3\nTires=1\n[Records]\nTrack0Lap=61.5\n", {1, 2, 3},
       {{"Records/Track0Lap", "61.5"}}},
      {"two lines, CRLF and a byte order mark",
       "\xEF\xBB\xBF[Records]\r\nTrack0Lap=61.5\r\nno equals sign\r\nTrack1Lap=7\xFF\r\nTrack2Lap=9\r\n", {3, 4},
       {{"Records/Track0Lap", "61.5"}, {"Records/Track2Lap", "9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir("settings");
    const fs::path file = dir / "HaleRally.ini";
    test::WriteFile(file, c.text);
    SettingsLogCapture capture;
    const auto loaded = LoadSettingsFile(file);
    EXPECT_EQ(loaded.unreadLines, c.unread);
    for (const auto& [where, value] : c.kept) {
      const size_t slash = where.find('/');
      EXPECT_EQ(GetIniString(loaded.config, where.substr(0, slash), where.substr(slash + 1)), value) << where;
    }
    EXPECT_EQ(loaded.keptAs, dir / "HaleRally.ini.bad");
    EXPECT_EQ(test::ReadFile(dir / "HaleRally.ini.bad"), c.text);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].message.find("cannot be read at line " + UnreadLinesText(c.unread)), std::string::npos)
        << capture.lines[0].message;
  }
  EXPECT_EQ(UnreadLinesText({3}), "3");
  EXPECT_EQ(UnreadLinesText({3, 7}), "3 and 7");
  EXPECT_EQ(UnreadLinesText({3, 5, 7}), "3, 5 and 7");
}

int stepsLeft = 0;
void KillAtTheStep() {
  if (--stepsLeft < 0) {
    ::raise(SIGKILL);
  }
}

// Whatever ends the run at any step of the load (a kill, a crash, a power
// cut), one file under the settings' name holds every line that can be
// read: the file as it was, or the lines written back; and the file as it
// was is never lost. The lines written back pass the checks a whole file
// passes: a width of 0 reaches neither the game nor the file.
TEST(LoadSettingsFile, AKillAtAnyStepOfTheLoadLosesNoLine) {
  const std::string damaged =
      "[Game]\nAssetPack=mine\nMusic=0\n[Video]\nWidth=0\nHeight=720\n[Controls]\nCamera=2\xE9\nView=1\n";
  const Lines good = {"Controls/View=1", "Game/AssetPack=mine", "Game/Music=0", "Video/Height=720"};
  bool finished = false;
  for (int step = 0; !finished && step < 64; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    test::TempDir dir("settings-kill");
    const fs::path file = dir / "HaleRally.ini";
    test::WriteFile(file, damaged);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      stepsLeft = step;
      SetFileStepHookForTesting(KillAtTheStep);
      const LoadedSettings loaded = LoadSettingsFile(file);
      // The game is given what the file now holds.
      ::_exit(Entries(loaded.config) == good ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    const std::string under = test::ReadFile(file);
    if (under != damaged) {
      EXPECT_EQ(Entries(ParseIni(under)), good) << under;
      EXPECT_EQ(under.find("Width"), std::string::npos) << under;
      EXPECT_EQ(test::ReadFile(dir / "HaleRally.ini.bad"), damaged);
    }
    // The next start loads every good line, whatever the kill left.
    SettingsLogCapture capture;
    EXPECT_EQ(Entries(LoadSettingsFile(file).config), good);
  }
  EXPECT_TRUE(finished);
}

// A damaged file the player made read-only is theirs to lift: it stays as
// it is, nothing is kept beside it, and the run may not save over it.
TEST(LoadSettingsFile, AReadOnlyDamagedFileIsLeftAndNotSavedOver) {
  test::TempDir dir("settings");
  const fs::path file = dir / "HaleRally.ini";
  const std::string damaged = "[Game]\nMusic=0\nbroken\n";
  test::WriteFile(file, damaged);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  SettingsLogCapture capture;
  const auto loaded = LoadSettingsFile(file);
  EXPECT_FALSE(loaded.mayOverwrite);
  EXPECT_EQ(Entries(loaded.config), (Lines{"Game/Music=0"}));
  EXPECT_EQ(test::ReadFile(file), damaged);
  EXPECT_FALSE(fs::exists(dir / "HaleRally.ini.bad"));
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].message.find("at line 3 and is read-only"), std::string::npos) << capture.lines[0].message;
}

TEST(LoadSettingsFile, OversizedFileIsKeptToo) {
  test::TempDir dir("settings");
  const fs::path file = dir / "HaleRally.ini";
  std::string large = "[Records]\nTrack1Race=200.0\n;";
  large.append(kIniSizeLimit, 'x');
  test::WriteFile(file, large);
  SettingsLogCapture capture;
  const auto loaded = LoadSettingsFile(file);
  EXPECT_TRUE(loaded.damaged);
  ASSERT_TRUE(loaded.keptAs.has_value());
  EXPECT_EQ(fs::file_size(*loaded.keptAs), large.size());
}

TEST(LoadSettingsFile, ForbidsSavingWhenTheCopyCannotBeMade) {
  test::TempDir dir("settings");
  const fs::path file = dir / "HaleRally.ini";
  test::WriteFile(file, "garbage line\n");
  // Every kept name taken (earlier copies, or anything else there): none is
  // replaced, and the file stays.
  fs::create_directories(dir / "HaleRally.ini.bad" / "occupied");
  for (int copy = 2; copy <= 100; ++copy) {
    test::WriteFile(dir / ("HaleRally.ini." + std::to_string(copy) + ".bad"), "kept " + std::to_string(copy));
  }
  SettingsLogCapture capture;
  const auto loaded = LoadSettingsFile(file);
  EXPECT_TRUE(loaded.damaged);
  EXPECT_FALSE(loaded.keptAs.has_value());
  EXPECT_FALSE(loaded.mayOverwrite);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].priority, SDL_LOG_PRIORITY_WARN);
  EXPECT_EQ(test::ReadFile(file), "garbage line\n");
  EXPECT_EQ(test::ReadFile(dir / "HaleRally.ini.100.bad"), "kept 100");
  EXPECT_TRUE(fs::is_directory(dir / "HaleRally.ini.bad" / "occupied"));
}

}  // namespace
}  // namespace brackwind
