/*
 * Holds the default settings and weeds out loaded values that are out of range. A bad value is
 * removed, not corrected, so afterwards its key looks as if it had never been written, and a
 * getter's fallback or ApplySettingDefaults supplies the value. That makes the order matter:
 * validating after the defaults were filled in would leave refused keys absent. The range helpers
 * skip absent keys and pass bad ones to Refuse, which warns and removes.
 */
#include "sdl/settings_keys.h"

#include <climits>
#include <cmath>
#include <initializer_list>

#include <SDL3/SDL_log.h>

#include <fmt/format.h>

#include "sdl/text.h"

namespace brackwind {

namespace {

// A value dropped on load is a setting the player wrote and would otherwise
// find ignored without a word: the log names the key, the value and what
// the key takes.
void Refuse(GameConfig& config, std::string_view section, std::string_view key, std::string_view rule) {
  // The value is copied before the key is removed, because the warning quotes it.
  const std::string value = GetIniString(config, section, key).value_or("");
  // The message goes through "%s" since it holds text from the file, where a percent sign would
  // otherwise be taken as a format directive.
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s",
              PrintableText(fmt::format("Ignoring [{}] {}={}: {}. The default is used.", section, key, value, rule))
                  .c_str());
  RemoveIniValue(config, section, key);
}

// The bounds are inclusive, and low must stay above INT32_MIN, or text that is no integer would
// pass. Absent keys return early; they would read as INT32_MIN too and be reported as refused.
void RemoveIntOutside(GameConfig& config, std::string_view section, std::string_view key, int64_t low,
                      int64_t high) {
  if (!GetIniString(config, section, key)) {
    return;
  }
  // A value that is no integer reads as the lowest one and goes too.
  const int32_t value = GetIniInt(config, section, key, INT32_MIN);
  if (value < low || value > high) {
    Refuse(config, section, key, fmt::format("it must be a whole number from {} to {}", low, high));
  }
}

void RemoveFloatOutside(GameConfig& config, std::string_view section, std::string_view key, float low, float high) {
  const auto text = GetIniString(config, section, key);
  if (!text) {
    return;
  }
  const auto value = ParseIniFloat(*text);
  // Both ends are accepted: with 0.25 to 4, the value 4 stays and 4.5 goes. Text that does not
  // parse as a finite float is refused as well.
  if (!value || !(*value >= low && *value <= high)) {
    Refuse(config, section, key, fmt::format("it must be a number from {} to {}", low, high));
  }
}

}  // namespace

// The array size has to follow the rows: an extra row fails to compile, but a missing one compiles
// and leaves an entry with no setting in it. Numeric defaults should lie within the limits of
// ValidateVideoSettings, or a saved default would be refused at the next load.
const std::array<SettingDefault, 40> kSettingDefaults = {{
    {ini::kVideo, "Driver", "SDL"},
    {ini::kVideo, "Width", "1280"},
    {ini::kVideo, "Height", "720"},
    {ini::kVideo, "Fullscreen", "0"},
    {ini::kVideo, "FullscreenMode", "borderless"},
    {ini::kVideo, "RefreshRate", "0"},
    {ini::kVideo, "VSync", "1"},
    {ini::kVideo, "FrameRateLimit", "0"},
    {ini::kVideo, "InternalWidth", "0"},
    {ini::kVideo, "InternalHeight", "0"},
    {ini::kVideo, "RenderScale", "1"},
    {ini::kVideo, "AspectRatio", "auto"},
    {ini::kVideo, "GraphicsPreset", "custom"},
    {ini::kVideo, "ScaleFilter", "linear"},
    {ini::kVideo, "ScreenShader", "none"},
    {ini::kVideo, "HdrOutput", "auto"},
    {ini::kVideo, "FieldOfView", "1"},
    {ini::kVideo, "DrawDistance", "1"},
    {ini::kVideo, "TextureFilter", "modern"},
    {ini::kVideo, "AnisotropicFiltering", "0"},
    {ini::kVideo, "Antialias", "1"},
    {ini::kVideo, "AlphaToCoverage", "1"},
    {ini::kVideo, "AntialiasPost", "none"},
    {ini::kVideo, "GpuDriver", ""},
    {ini::kVideo, "GpuPreference", "auto"},
    {ini::kVideo, "UnlockedFramerate", "0"},
    {ini::kVideo, "WideMenus", "0"},
    {ini::kGame, "PlayMusic", "1"},
    {ini::kGame, "PlaySFX", "1"},
    {ini::kGame, "WaitForStart", "0"},
    {ini::kGame, "PauseOnFocusLoss", "1"},
    {ini::kGame, "GameMode", "1"},
    {ini::kGame, "Music", "N64"},
    {ini::kGame, "WindowReflections", "auto"},
    {ini::kGame, "AssetPack", "default"},
    {ini::kGame, "Language", "en-us"},
    {ini::kGame, "TitleScreen", "regional"},
    {ini::kControls, "Preset", "Default"},
    {ini::kControls, "Player1", "auto"},
    {ini::kControls, "Player2", "auto"},
}};

// With fewer than 33 names the rest would be empty strings, which IsStorableIniName does not
// accept as keys.
const std::array<std::string_view, 33> kControlActionKeys = {
    "SteerLeft",   "SteerRight",    "Accelerate",      "Brake",        "Reverse",        "GearUp",
    "GearDown",    "CockpitCamera", "BumperCamera",    "ChaseCamera",  "PauseMenuUp",    "PauseMenuDown",
    "PauseMenuSelect", "Pause",     "StartOrRespawn",  "MenuA",        "MenuB",          "MenuZ",
    "MenuStart",   "MenuL",         "MenuR",           "MenuCUp",      "MenuCDown",      "MenuCLeft",
    "MenuCRight",  "MenuDUp",       "MenuDDown",       "MenuDLeft",    "MenuDRight",     "MenuStickLeft",
    "MenuStickRight", "MenuStickUp", "MenuStickDown",
};

// Only absent keys are filled, so a key present with an unusable value keeps it. The result counts
// the keys that were absent.
int ApplySettingDefaults(GameConfig& config) {
  int added = 0;
  for (const auto& entry : kSettingDefaults) {
    if (!GetIniString(config, entry.section, entry.key)) {
      SetIniValue(config, entry.section, entry.key, entry.value);
      ++added;
    }
  }
  return added;
}

// RecordKey(3, true) gives "Track3Lap" and RecordKey(3, false) gives "Track3Race".
std::string RecordKey(int track, bool lap) { return "Track" + std::to_string(track) + (lap ? "Lap" : "Race"); }

void ValidateVideoSettings(GameConfig& config) {
  using ini::kVideo;
  // The single ranges are checked before the rules that combine keys, so the pair check below sees
  // a refused side as 0.
  RemoveIntOutside(config, kVideo, "Width", 1, 16384);
  RemoveIntOutside(config, kVideo, "Height", 1, 16384);
  RemoveIntOutside(config, kVideo, "RefreshRate", 0, INT32_MAX);
  RemoveIntOutside(config, kVideo, "FrameRateLimit", 0, INT32_MAX);
  RemoveIntOutside(config, kVideo, "InternalWidth", 0, 16384);
  RemoveIntOutside(config, kVideo, "InternalHeight", 0, 16384);

  // A fixed internal size needs both sides, and at least the console's.
  const int32_t internalWidth = GetIniInt(config, kVideo, "InternalWidth", 0);
  const int32_t internalHeight = GetIniInt(config, kVideo, "InternalHeight", 0);
  // An absent side reads as 0, so a width without a height is refused. 0 with 0 passes, 640 with
  // 480 passes, 300 with 240 does not. If InternalWidth was 20000 it is already gone, and a height
  // of 720 goes here with it.
  if ((internalWidth == 0) != (internalHeight == 0) ||
      (internalWidth != 0 && (internalWidth < 320 || internalHeight < 240))) {
    for (const std::string_view key : {"InternalWidth", "InternalHeight"}) {
      // One side may be absent or already removed; without this test it would be reported with an
      // empty value.
      if (GetIniString(config, kVideo, key)) {
        Refuse(config, kVideo, key, "InternalWidth and InternalHeight must both be 0, or at least 320 and 240");
      }
    }
  }

  RemoveIntOutside(config, kVideo, "AnisotropicFiltering", 0, 16);

  if (GetIniString(config, kVideo, "Antialias")) {
    // Text that is no integer reads as 0, which is not an accepted count, so it is refused along
    // with values such as 3.
    const int32_t samples = GetIniInt(config, kVideo, "Antialias", 0);
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8) {
      Refuse(config, kVideo, "Antialias", "it must be 1, 2, 4 or 8");
    }
  }

  RemoveFloatOutside(config, kVideo, "RenderScale", 0.25f, 4.0f);
  RemoveFloatOutside(config, kVideo, "FieldOfView", 0.25f, 2.0f);
  RemoveFloatOutside(config, kVideo, "DrawDistance", 1.0f, 4.0f);
  RemoveFloatOutside(config, ini::kGame, "XmMusicGain", 0.0f, 8.0f);

  // Only the presence of a result counts: "auto" parses to 0, which is still a result and passes.
  if (const auto aspect = GetIniString(config, kVideo, "AspectRatio"); aspect && !ParseAspectRatio(*aspect)) {
    Refuse(config, kVideo, "AspectRatio", "it must be auto, a ratio such as 16:9, or a number above 0");
  }
}

// Returns 0 for "auto" or blank text, a positive ratio otherwise, and nothing for text it refuses.
// Callers must treat 0 as a separate case and not as a ratio. "16:9" gives about 1.78, and "1.5"
// gives 1.5.
std::optional<float> ParseAspectRatio(std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  if (lower.empty() || lower == "auto") {
    return 0.0f;
  }
  std::optional<float> ratio;
  if (const size_t colon = trimmed.find(':'); colon != std::string_view::npos) {
    // ParseIniFloat takes no white space, so each side is trimmed and "16 : 9" is accepted.
    const auto width = ParseIniFloat(TrimBlanks(trimmed.substr(0, colon)));
    const auto height = ParseIniFloat(TrimBlanks(trimmed.substr(colon + 1)));
    // The height is tested before dividing; a width of zero or less is left to the check at the
    // end.
    if (width && height && *height > 0.0f) {
      ratio = *width / *height;
    }
  } else {
    ratio = ParseIniFloat(trimmed);
  }
  // Two finite sides can still divide to infinity or down to 0, so the quotient is checked too.
  // This also keeps "0" and "0:9" from being returned as 0 and mistaken for "auto".
  if (!ratio || !std::isfinite(*ratio) || !(*ratio > 0.0f)) {
    return std::nullopt;
  }
  return ratio;
}

}  // namespace brackwind
