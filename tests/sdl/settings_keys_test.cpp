/*
 * Checks how settings read from INI text are validated and given defaults, and how aspect ratios,
 * control keys and record names are spelled. Most cases build a small document from text, run the
 * validation on it in place, and then ask whether the key is still there, so a refused value shows
 * up as a missing key. The warnings written along the way are captured by swapping SDL's
 * process-wide log callback for the life of one object. Tables hold the accepted and refused
 * values, many of them just inside or just outside a limit.
 */
#include <gtest/gtest.h>

#include "sdl/settings_keys.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <SDL3/SDL_log.h>

namespace brackwind {
namespace {

// The warnings the validation writes while it lives.
class WarningLines {
 public:
  WarningLines() {
    // The old callback must be read before the new one is set. Otherwise the destructor would put
    // back this object's own callback, with a pointer to an object that is gone.
    SDL_GetLogOutputFunction(&previous_, &previousData_);
    SDL_SetLogOutputFunction(
        [](void* self, int, SDL_LogPriority priority, const char* message) {
          // SDL hands back the pointer registered with the callback. The lambda captures nothing,
          // as SDL takes a plain function pointer, so this pointer is its only way to the object.
          auto& lines = static_cast<WarningLines*>(self)->lines;
          // A line at another priority is stored with a prefix, so a comparison with the bare
          // warning text fails on a wrong priority too.
          lines.push_back(std::string(priority == SDL_LOG_PRIORITY_WARN ? "" : "not a warning: ") + message);
        },
        this);
  }
  ~WarningLines() { SDL_SetLogOutputFunction(previous_, previousData_); }
  // SDL holds this object's address, and a copy's destructor would restore the old callback while
  // the first object still expects to be listening.
  WarningLines(const WarningLines&) = delete;
  WarningLines& operator=(const WarningLines&) = delete;

  std::vector<std::string> lines;

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previousData_ = nullptr;
};

// A single malformed line makes ParseIni return an empty document, so case texts must be well
// formed or a key would seem to have been removed by the validation.
GameConfig Validated(std::string_view text) {
  GameConfig config = ParseIni(text);
  ValidateVideoSettings(config);
  return config;
}

// Tests for presence alone: a key with an empty value counts as there, which the empty AspectRatio
// case relies on.
bool Has(const GameConfig& config, std::string_view section, std::string_view key) {
  return GetIniString(config, section, key).has_value();
}

// Limits are inclusive: a Width of 16384 stays and a Height of 16385 goes. Antialias is a set
// rather than a range, so 3 is refused although it lies between 1 and 8.
TEST(ValidateVideoSettings, KeepsOrRemovesEachValue) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
    bool kept;
  } cases[] = {
      {"Video", "Width", "1", true},          {"Video", "Width", "16384", true},
      {"Video", "Width", "0", false},         {"Video", "Height", "16385", false},
      {"Video", "Height", "tall", false},     {"Video", "RefreshRate", "0", true},
      {"Video", "RefreshRate", "-1", false},  {"Video", "FrameRateLimit", "2147483647", true},
      {"Video", "AnisotropicFiltering", "16", true}, {"Video", "AnisotropicFiltering", "17", false},
      {"Video", "Antialias", "1", true},      {"Video", "Antialias", "8", true},
      {"Video", "Antialias", "3", false},     {"Video", "Antialias", "16", false},
      {"Video", "Antialias", "x", false},     {"Video", "RenderScale", "0.25", true},
      {"Video", "RenderScale", "4", true},    {"Video", "RenderScale", "0.2", false},
      {"Video", "FieldOfView", "2", true},    {"Video", "FieldOfView", "2.5", false},
      {"Video", "DrawDistance", "1", true},   {"Video", "DrawDistance", "0.5", false},
      {"Video", "DrawDistance", "far", false}, {"Game", "XmMusicGain", "0", true},
      {"Game", "XmMusicGain", "8", true},     {"Game", "XmMusicGain", "9", false},
      {"Game", "XmMusicGain", "inf", false},  {"Video", "AspectRatio", "16:9", true},
      {"Video", "AspectRatio", "AUTO", true}, {"Video", "AspectRatio", "", true},
      {"Video", "AspectRatio", "4:0", false}, {"Video", "AspectRatio", "wide", false},
      {"Video", "AspectRatio", "-1", false},  {"Video", "AspectRatio", "0", false},
      // Keys outside the checked set are never touched.
      {"Game", "Width", "0", true},           {"Video", "TextureFilter", "bogus", true},
  };
  for (const auto& c : cases) {
    const GameConfig config = Validated(std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n");
    EXPECT_EQ(Has(config, c.section, c.key), c.kept) << c.section << "/" << c.key << "=" << c.value;
    // A removal leaves the section in place.
    EXPECT_EQ(config.sections.size(), 1u);
  }
}

// Every value dropped is said once, with its key, its value and what the
// key takes; a value kept says nothing.
TEST(ValidateVideoSettings, EachRefusedValueIsLoggedOnce) {
  const struct {
    const char* line;  // in [Video] unless it names its section
    const char* warning;  // empty: kept, no warning
  } cases[] = {
      {"Width=99999", "Ignoring [Video] Width=99999: it must be a whole number from 1 to 16384. The default is used."},
      {"Height=-5", "Ignoring [Video] Height=-5: it must be a whole number from 1 to 16384. The default is used."},
      {"Antialias=3", "Ignoring [Video] Antialias=3: it must be 1, 2, 4 or 8. The default is used."},
      {"RenderScale=nan", "Ignoring [Video] RenderScale=nan: it must be a number from 0.25 to 4. The default is used."},
      {"FieldOfView=inf", "Ignoring [Video] FieldOfView=inf: it must be a number from 0.25 to 2. The default is used."},
      {"FrameRateLimit=-1",
       "Ignoring [Video] FrameRateLimit=-1: it must be a whole number from 0 to 2147483647. The default is used."},
      {"AnisotropicFiltering=x",
       "Ignoring [Video] AnisotropicFiltering=x: it must be a whole number from 0 to 16. The default is used."},
      {"AspectRatio=wide",
       "Ignoring [Video] AspectRatio=wide: it must be auto, a ratio such as 16:9, or a number above 0. The default is "
       "used."},
      {"[Game]\nXmMusicGain=9", "Ignoring [Game] XmMusicGain=9: it must be a number from 0 to 8. The default is used."},
      {"InternalWidth=640", "Ignoring [Video] InternalWidth=640: InternalWidth and InternalHeight must both be 0, or "
                            "at least 320 and 240. The default is used."},
      {"Width=16384", ""},
      {"RenderScale=0.25", ""},
      {"Antialias=8", ""},
      {"InternalWidth=320\nInternalHeight=240", ""},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case starts with no lines and gives the callback back at the end of
    // the pass, so no warning leaks into the next case.
    WarningLines log;
    const std::string line = c.line;
    // A case that starts with a bracket brings its own section heading; the others are placed
    // under [Video].
    Validated(line.starts_with("[") ? line + "\n" : "[Video]\n" + line + "\n");
    // Comparing the whole list also catches a warning written twice, or one written for a value
    // that is kept.
    EXPECT_EQ(log.lines, *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.line;
  }
  // Both sides of a half-set internal size go, each with its line.
  WarningLines log;
  Validated("[Video]\nInternalWidth=640\nInternalHeight=0\n");
  // Stops the test here on a wrong count, since the next lines index both entries.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_TRUE(log.lines[0].starts_with("Ignoring [Video] InternalWidth=640: ")) << log.lines[0];
  EXPECT_TRUE(log.lines[1].starts_with("Ignoring [Video] InternalHeight=0: ")) << log.lines[1];
}

// A side that is absent fails the pair just as one that is too small does: 640 alone goes, and so
// does 319 by 240. Only 0 by 0 escapes the minimum.
TEST(ValidateVideoSettings, InternalSizeNeedsBothSidesAndTheConsoleMinimum) {
  const struct {
    const char* text;
    bool kept;
  } cases[] = {
      {"InternalWidth=640\n", false},
      {"InternalHeight=480\n", false},
      {"InternalWidth=319\nInternalHeight=240\n", false},
      {"InternalWidth=320\nInternalHeight=239\n", false},
      {"InternalWidth=320\nInternalHeight=240\n", true},
      {"InternalWidth=0\nInternalHeight=0\n", true},
      {"InternalWidth=640\nInternalHeight=0\n", false},
      {"InternalWidth=16385\nInternalHeight=480\n", false},  // the width goes first, then the pair
  };
  for (const auto& c : cases) {
    const GameConfig config = Validated(std::string("[Video]\n") + c.text);
    EXPECT_EQ(Has(config, "Video", "InternalWidth") || Has(config, "Video", "InternalHeight"), c.kept) << c.text;
    // With the check above, this rules out a lone survivor: either both sides stay or neither
    // does.
    EXPECT_EQ(Has(config, "Video", "InternalWidth"), Has(config, "Video", "InternalHeight")) << c.text;
  }
}

// Auto and blank text give 0, while a written 0 is refused with nullopt, so callers can tell the
// two apart. 1e39 is refused because it is beyond the range of a float.
TEST(ParseAspectRatio, Grammar) {
  const struct {
    const char* text;
    std::optional<float> expected;
  } cases[] = {
      {"auto", 0.0f},      {"AUTO", 0.0f},         {"", 0.0f},       {"  ", 0.0f},    {"16:9", 16.0f / 9.0f},
      {" 4 : 3 ", 4.0f / 3.0f}, {"1.6", 1.6f},    {"21:9:1", std::nullopt}, {"4:0", std::nullopt},
      {"4:-3", std::nullopt}, {"-4:3", std::nullopt}, {"0", std::nullopt}, {"-1.5", std::nullopt},
      {"wide", std::nullopt}, {":", std::nullopt},  {"4:", std::nullopt}, {"1e39", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAspectRatio(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_NEAR(*ParseAspectRatio("16:9"), 1.778f, 0.001f);
}

TEST(SettingDefaults, FillOnlyMissingKeys) {
  GameConfig config = ParseIni("[video]\nwidth=640\n[Game]\nMusic=CD\n");
  // The lower-case names in the text must count as present, or the defaults would replace the 640
  // checked below.
  EXPECT_EQ(ApplySettingDefaults(config), 38);
  EXPECT_EQ(GetIniString(config, "Video", "Width"), "640");
  EXPECT_EQ(GetIniString(config, "Game", "Music"), "CD");
  EXPECT_EQ(GetIniString(config, "Video", "VSync"), "1");
  // The fallback is false, so true can only come from the stored default.
  EXPECT_TRUE(GetIniBool(config, "Video", "VSync", false));
  // A missing key would give nullopt, which is not equal to an empty string, so this shows that
  // the key was added with an empty value.
  EXPECT_EQ(GetIniString(config, "Video", "GpuDriver"), "");
  EXPECT_EQ(GetIniString(config, "Controls", "Preset"), "Default");
  // Nothing is missing after the first call, so a second one adds nothing.
  EXPECT_EQ(ApplySettingDefaults(config), 0);

  // Every default passes the load-time validation unchanged.
  GameConfig defaults;
  ApplySettingDefaults(defaults);
  // The validation edits its argument, so it runs on a copy and the untouched defaults remain to
  // compare with.
  GameConfig validated = defaults;
  ValidateVideoSettings(validated);
  EXPECT_EQ(validated, defaults);
}

TEST(SettingKeys, ActionKeysAndRecordNames) {
  // The set merges repeated names, so this counts distinct keys.
  EXPECT_EQ(std::set<std::string_view>(kControlActionKeys.begin(), kControlActionKeys.end()).size(), 33u);
  EXPECT_EQ(kControlActionKeys.front(), "SteerLeft");
  EXPECT_EQ(kControlActionKeys.back(), "MenuStickDown");
  // The track number is written as given, without padding or offset: 3 with true gives Track3Lap,
  // 12 with false gives Track12Race.
  EXPECT_EQ(RecordKey(3, true), "Track3Lap");
  EXPECT_EQ(RecordKey(12, false), "Track12Race");
}

}  // namespace
}  // namespace brackwind
