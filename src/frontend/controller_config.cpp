/*
 * Runs a menu of seven controller rows, five drawn as a labelled picture and two as lines of text.
 * Build has to succeed before the first Process call, because it fills the items and pictures that
 * the other methods use. Process then runs once a frame: when the screen is not yet running it
 * resets the scene, installs DrawRow as the row overlay and lets Enter pick the starting row;
 * after that the list works on row_ and Step acts on the result. The items, labels, text pages and
 * kRowPreset share one row order, so they must change together.
 */
#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "frontend/controller_config.h"

#include "menuscene/choice_list.h"
#include "menuscene/menu_scene.h"
#include "render/flat_draws.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/control_bindings.h"
#include "sdl/file_system.h"
#include "sdl/png_io.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Position in the 320 x 240 menu space; align goes unchanged to MenuTextStyle, where 1 centres the
// text on x.
struct LayoutLabel {
  const char* text;
  int32_t x, y, align;
};

// Indexed by rows 0 to 4. The positions are absolute, not relative to the picture, so moving the
// picture in DrawRow means moving these labels too.
const std::array<std::vector<LayoutLabel>, 5> kLayoutLabels = {{
    {{"%wwACCELERATE", 201, 127, 0}, {"%wwPLUS BRAKE = E-BRAKE", 193, 135, 0}, {"%wwCHANGE VIEW", 215, 104, 0},
     {"%wwGEAR UP", 199, 86, 0}, {"%wwSTEERING / REVERSE", 107, 99, 2}, {"%wwGEAR DOWN", 117, 131, 2},
     {"%wwBRAKE", 156, 86, 1}},
    {{"%wwACCELERATE", 201, 128, 0}, {"%wwCHANGE VIEW", 215, 104, 0}, {"%wwGEAR UP", 199, 86, 0},
     {"%wwE-BRAKE", 211, 118, 0}, {"%wwSTEERING / REVERSE", 107, 99, 2}, {"%wwGEAR DOWN", 117, 131, 2},
     {"%wwBRAKE", 156, 86, 1}},
    {{"%wwACCELERATE", 201, 127, 0}, {"%wwPLUS BRAKE = E-BRAKE", 193, 135, 0}, {"%wwCHANGE VIEW", 215, 104, 0},
     {"%wwGEAR UP", 199, 86, 0}, {"%wwSTEERING, REVERSE", 107, 125, 2}, {"%wwGEAR DOWN", 116, 88, 2},
     {"%wwBRAKE", 156, 86, 1}},
    {{"%wwGEAR DOWN", 201, 128, 0}, {"%wwCHANGE VIEW", 216, 103, 0}, {"%wwACCELERATE / REVERSE,", 124, 89, 2},
     {"%wwSTEERING ", 124, 97, 2}, {"%wwGEAR UP/DOWN", 110, 114, 2}, {"%wwBRAKE", 119, 129, 2},
     {"%wwPLUS ACCELERATE = E-BRAKE ", 119, 137, 2}, {"%wwGEAR UP", 156, 86, 1}},
    {{"%wwBRAKE", 199, 89, 0}, {"%wwACCELERATE", 208, 110, 0}, {"%wwPLUS BRAKE = E-BRAKE", 200, 118, 0},
     {"%wwCHANGE VIEW", 167, 85, 1}, {"%wwSTEERING", 114, 124, 2}, {"%wwREVERSE", 127, 87, 2},
     {"%wwGEAR UP/DOWN", 116, 101, 2}},
}};

// Indexed by row - 5. These lines are plain text, not built from the bindings, so a change to
// presets 0 and 1 has to be repeated here by hand.
const std::array<std::array<const char*, 6>, 2> kTextPages = {{
    {"%wwACCELERATE  SOUTH BUTTON, RIGHT TRIGGER", "%wwBRAKE  EAST BUTTON, LEFT TRIGGER", "%wwREVERSE  WEST BUTTON",
     "%wwGEAR UP/DOWN  RIGHT/LEFT SHOULDER", "%wwSTEERING  LEFT STICK, D-PAD", "%wwCHANGE VIEW  RIGHT STICK, NORTH BUTTON"},
    {"%wwACCELERATE  EAST BUTTON", "%wwBRAKE  SOUTH BUTTON", "%wwREVERSE  WEST BUTTON",
     "%wwGEAR UP/DOWN  RIGHT/LEFT SHOULDER OR TRIGGER", "%wwSTEERING  LEFT STICK, D-PAD",
     "%wwCHANGE VIEW  RIGHT STICK, NORTH BUTTON"},
}};

// Row r's entry in the input bindings' preset table.
constexpr std::array<size_t, 7> kRowPreset = {2, 3, 4, 5, 6, 0, 1};

// The picture's red channel as intensity and alpha.
std::unique_ptr<GpuTexture> LoadLayoutTexture(SceneRenderer& renderer, const PackEntry& entry) {
  std::string outside;
  SDL_Surface* loaded = LoadPng(entry, kTexturePicture, &outside);
  // RGBA32 puts red in the first byte of each pixel on every platform, which the loop below relies
  // on. A failed conversion takes the same path as a failed load.
  SDL_Surface* rgba = loaded != nullptr ? SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32) : nullptr;
  SDL_DestroySurface(loaded);
  if (rgba == nullptr) {
    // A picture past its bound, or past the menus' budget, is named with
    // the bound it passes, as every other menu picture is.
    if (outside.empty()) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read %s.", entry.Name().c_str());
    } else {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot read %s: %s.", entry.Name().c_str(), outside.c_str());
    }
    NoteRefusedEntry(entry, outside.empty() ? std::string("it is not a readable PNG picture") : outside);
    return nullptr;
  }
  // Packed without padding, unlike the surface, whose rows may be longer than w * 4 bytes; hence
  // pitch steps the source and the width steps the target.
  std::vector<std::byte> pixels(static_cast<size_t>(rgba->w) * static_cast<size_t>(rgba->h) * 4);
  for (int y = 0; y < rgba->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<ptrdiff_t>(y) * rgba->pitch;
    for (int x = 0; x < rgba->w; ++x) {
      const auto r = static_cast<std::byte>(row[4 * x]);
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(rgba->w) + static_cast<size_t>(x)) * 4;
      // A red of 128 becomes 128 in all four channels, and a red of 0 becomes a texel with alpha
      // 0.
      pixels[at] = pixels[at + 1] = pixels[at + 2] = pixels[at + 3] = r;
    }
  }
  auto texture = renderer.CreateTexture(rgba->w, rgba->h, pixels, true, false);
  SDL_DestroySurface(rgba);
  return texture;
}

// Takes x and y in 320 x 240 units and doubles them: 111, 85 gives a quad from 222, 170 to 430,
// 266. A tint of 0 draws in black, 255 in white.
void DrawLayoutImage(SceneRenderer& renderer, const GpuTexture* texture, int32_t x, int32_t y, uint8_t tint) {
  FlatStyle style;
  style.texture = texture;
  // Primitive colour x texel, the texel's intensity as alpha.
  style.combineHigh = 0x00F3FFE7;
  style.combineLow = 0xFFFDF2F9;
  const float level = static_cast<float>(tint) / 255.0f;
  style.prim = {level, level, level, 1.0f};
  const float x0 = static_cast<float>(2 * x);
  const float y0 = static_cast<float>(2 * y);
  std::array<FlatVertex, 4> quad;
  // Corners run round the quad from the top left as x, y, u, v. The texture coordinates span 0 to
  // 1, so a picture of any pixel size is stretched to 208 x 96.
  const float corners[4][4] = {{x0, y0, 0, 0}, {x0 + 208, y0, 1, 0}, {x0 + 208, y0 + 96, 1, 1}, {x0, y0 + 96, 0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].u = corners[i][2];
    quad[i].v = corners[i][3];
  }
  const Matrix4 projection = MenuProjection(renderer);
  renderer.QueueFlatDraw(quad, style, projection.data(), false);
}

}  // namespace

// Row 0 gives preset 2 and row 5 gives preset 0. A row outside the table gives an empty name
// instead of reading past its end.
std::string_view ControllerPresetName(int32_t row) {
  if (row < 0 || row >= static_cast<int32_t>(kRowPreset.size())) return {};
  return kControlPresets[kRowPreset[static_cast<size_t>(row)]].name;
}

void ControllerConfigScreen::DrawRow(const MenuScene& scene, SceneRenderer& renderer, int32_t row) const {
  const Matrix4 projection = MenuProjection(renderer);
  if (row == 5 || row == 6) {
    const auto& page = kTextPages[static_cast<size_t>(row - 5)];
    for (size_t i = 0; i < page.size(); ++i) {
      DrawText(scene.Font(), renderer, page[i], 160, 90 + 9 * static_cast<int32_t>(i), MenuTextStyle(8, 1),
               projection.data());
    }
    return;
  }
  // Keeps the index inside the two five-entry tables; any other row draws nothing.
  if (row < 0 || row > 4) return;
  const GpuTexture* picture = layoutTextures_[static_cast<size_t>(row)].get();
  const int32_t x = row == 4 ? 110 : 111;
  const int32_t y = row == 4 ? 81 : 85;
  // Two black passes and then a white one at the same place. The white pass has to come last, or
  // the black would cover it.
  DrawLayoutImage(renderer, picture, x, y, 0);
  DrawLayoutImage(renderer, picture, x, y, 0);
  DrawLayoutImage(renderer, picture, x, y, 255);
  for (const LayoutLabel& label : kLayoutLabels[static_cast<size_t>(row)]) {
    DrawText(scene.Font(), renderer, label.text, label.x, label.y, MenuTextStyle(8, label.align),
             projection.data());
  }
}

bool ControllerConfigScreen::Build(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory) {
  // Stands in when there is no items.json: the row then has no model but still holds its place, so
  // the rows after it keep their numbers. An items.json that is present but fails to load fails
  // the whole build.
  MenuItem wheel{"Steering Wheel", MenuItemFlag::FaceFront, nullptr, false, false};
  const PackEntry wheelDirectory = menuAssetDirectory / "menu-items/controllerscreenitems";
  if ((wheelDirectory / "items.json").IsFile()) {
    static constexpr std::array<std::string_view, 1> kWheel = {"steering-wheel"};
    auto items = LoadMenuItems(scene, renderer, wheelDirectory, kWheel);
    if (!items || items->empty()) return false;
    wheel = items->front();
  }
  SceneModel* controller =
      scene.LoadModel(renderer, menuAssetDirectory / "menu-items/options/controller-configuration.gltf");
  if (controller == nullptr) return false;
  auto row = [controller](const char* name) {
    return MenuItem{name, MenuItemFlag::FaceFront, controller, false, false};
  };
  // The position here is the row number that kRowPreset translates: the wheel is row 4 and KART is
  // row 6. All rows but the wheel share one model.
  items_ = {row("TYPE A"), row("TYPE B"), row("TYPE C"), row("TYPE D"), wheel, row("DEFAULT"), row("KART")};
  for (size_t j = 0; j < layoutTextures_.size(); ++j) {
    layoutTextures_[j] = LoadLayoutTexture(
        renderer, menuAssetDirectory / ("data/g_texControllerLayout" + std::to_string(j) + ".png"));
    if (!layoutTextures_[j]) return false;
  }
  return true;
}

void ControllerConfigScreen::Enter(const MenuContext& context, int32_t player) {
  const SeasonData& data = player == 1 ? context.season2 : context.season1;
  // The season data holds just the five picture layouts, so a stored 9 starts on row 4 and a
  // negative value on row 0.
  row_ = std::clamp(data.controllerLayout, 0, 4);
  if (context.settings != nullptr) {
    if (const auto preset = GetIniString(*context.settings, "Controls", "Preset")) {
      for (int32_t r = 0; r < static_cast<int32_t>(kRowPreset.size()); ++r) {
        // Case is ignored. A name that matches no row leaves the row taken from the season data.
        if (SDL_strcasecmp(std::string(ControllerPresetName(r)).c_str(), preset->c_str()) == 0) row_ = r;
      }
    }
  }
  entry_ = ScreenEntry::kRunning;
}

ScreenEntry ControllerConfigScreen::Step(MenuContext& context, ListResult result, int32_t player) {
  // Any other result keeps the screen as it is, with nothing stored.
  if (result != ListResult::kChosen && result != ListResult::kLeft) return entry_;
  if (result == ListResult::kChosen) {
    SeasonData& data = player == 1 ? context.season2 : context.season1;
    // The two text rows have no layout number. Choosing row 6 while the layout is 2 leaves the 2
    // in place, and the preset name in the settings is what brings the next Enter back to row 6.
    if (row_ < 5) data.controllerLayout = row_;
    if (context.settings != nullptr) {
      // The name has to be in the settings before ReapplyControls gets them. A failed file write
      // is logged, but the choice stays in the settings in memory.
      SetIniValue(*context.settings, "Controls", "Preset", ControllerPresetName(row_));
      ReapplyControls(*context.settings);
      if (!context.SaveSettingsFile(*context.settings)) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot write %s.",
                     PathToGenericUtf8(context.settingsPath).c_str());
      }
    }
  }
  context.SetScreen(MenuScreen::kOptions);
  // Makes the next Process call set the screen up again.
  return entry_ = ScreenEntry::kAfresh;
}

void ControllerConfigScreen::Process(MenuContext& context, SceneRenderer& renderer, float seconds,
                                     const MenuButtons& buttons) {
  MenuScene& scene = context.Scene();
  const int32_t player = scene.ChoosingPlayer() == 1 ? 1 : 0;
  if (entry_ != ScreenEntry::kRunning) {
    scene.ResetScreen();
    scene.panel = MenuPanel{scene.TitleBarTexture(), 22, 9, 280, 42};
    // The overlay holds this and a reference to the scene, so both must outlive it.
    scene.rowOverlay = [this, &scene](SceneRenderer& r, int32_t row) { DrawRow(scene, r, row); };
    Enter(context, player);
  }
  ChoiceList list;
  list.title = player == 0 ? "Controller 1" : "Controller 2";
  list.items = items_;
  list.selected = &row_;
  list.primaryColour = {8, 0, 0};
  list.environmentColour = {160, 128, 32};
  // The list gets the first player's buttons even when player 1 opened the screen; player just
  // selects the title and the season data.
  Step(context, ToListResult(scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list)),
       player);
}

}  // namespace brackwind
