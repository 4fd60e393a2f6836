// Screen 6: the options. The cartridge game's own rows (the two volume
// levels, the speed unit, the controller configuration, the configuration
// note and the credits) and then one row per options-model row, whose
// changes are saved at once and applied, or restart the game, when the
// screen is left.
#include <SDL3/SDL_log.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "assets/pack_directories.h"
#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kBgmRow = 0;
constexpr int32_t kSfxRow = 1;
constexpr int32_t kUnitsRow = 2;
constexpr int32_t kControllerRow = 3;
constexpr int32_t kSaveConfigurationRow = 4;
constexpr int32_t kLoadConfigurationRow = 5;
constexpr int32_t kUsaCreditsRow = 6;

}  // namespace

bool BuildOptionsItems(Menus& menus, SceneRenderer& renderer, const fs::path& menuAssetDirectory) {
  const fs::path directory = menuAssetDirectory / "menu-items" / "options";
  static constexpr std::array<std::string_view, 1> kCredits = {"credits"};
  auto credits = LoadMenuItems(menus.Scene(), renderer, directory, kCredits);
  menus.usaCartridge = ReadCartridgeRegion(menuAssetDirectory) == "usa";
  std::optional<std::vector<MenuItem>> rows;
  if (menus.usaCartridge) {
    static constexpr std::array<std::string_view, 5> kKeys = {"bgm", "sfx", "units", "controller-configuration",
                                                              "save-configuration"};
    rows = LoadMenuItems(menus.Scene(), renderer, directory, kKeys);
    SceneModel* loadModel =
        menus.Scene().LoadModel(renderer, menuAssetDirectory / "tracks" / "load-and-gamewin" / "menu-model.gltf");
    if (!credits || !rows || loadModel == nullptr) return false;
    rows->push_back(MenuItem{"Load Configuration", MenuItemFlag::Immediate, loadModel, false, false});
  } else {
    static constexpr std::array<std::string_view, 4> kKeys = {"bgm", "sfx", "units", "controller-configuration"};
    rows = LoadMenuItems(menus.Scene(), renderer, directory, kKeys);
    if (!credits || !rows) return false;
  }
  rows->push_back(credits->front());
  menus.optionsItems = std::move(*rows);
  return true;
}

void Menus::ToggleUnits() {
  milesPerHour = !milesPerHour;
  if (SaveUnitsSetting(*this)) {
    optionsNoteChanged = true;
  } else {
    milesPerHour = !milesPerHour;
  }
}

void Menus::ProcessOptionsMenu(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = Scene();
  if (optionsState != ScreenEntry::kRunning) {
    scene.ResetScreen();
    scene.rowOverlay = [this](SceneRenderer& r, int32_t row) { DrawOptionsRow(r, row); };
    scene.panel = MenuPanel{scene.TitleBarTexture(), 22, 9, 280, 42};
    if (optionsState == ScreenEntry::kAfresh) {
      optionsNoteChanged = false;
      optionsRow = 0;
    }
    optionsState = ScreenEntry::kRunning;
  }

  if (optionsItems.size() > 2) {
    optionsItems[kBgmRow].name = "BGM Volume: " + std::to_string(bgmLevel);
    optionsItems[kSfxRow].name = "SFX Volume: " + std::to_string(sfxLevel);
    optionsItems[kUnitsRow].name = milesPerHour ? "Units: mph" : "Units: kph";
  }
  if (optionsMenu) {
    for (size_t i = static_cast<size_t>(firstOptionsModelRow); i < optionsItems.size(); ++i) {
      const size_t modelRow = i - static_cast<size_t>(firstOptionsModelRow);
      MenuItem& item = optionsItems[i];
      item.name = optionsMenu->RowText(modelRow);
      item.flags &= ~uint32_t{MenuItemFlag::Disabled};
      if (!optionsMenu->IsRowEditable(modelRow)) item.flags |= MenuItemFlag::Disabled;
    }
  }

  // The note dialog reads player 1's buttons from this copy.
  noteDialogButtons = buttons.players[0];

  ChoiceList list;
  list.title = "OPTIONS";
  list.items = optionsItems;
  list.selected = &optionsRow;
  list.primaryColour = {0, 0, 0};
  list.environmentColour = {128, 64, 32};
  // While the configuration note is being loaded or saved the list gets
  // no input.
  const std::array<PlayerMenuButtons, 1> noInput{};
  const bool dialogOpen = loadConfigurationPending || saveConfigurationPending;
  const int32_t before = scene.ShownRow();
  const int32_t result = scene.RunChoiceList(
      renderer, seconds, dialogOpen ? std::span<const PlayerMenuButtons>(noInput) : std::span(buttons.players).first(1),
      list);
  const int32_t row = optionsRow;

  if (optionsMenu && (scene.ShownRow() != before || result == 2)) optionsMenu->ForgetPresetBase();

  if (optionsMenu && row >= firstOptionsModelRow && (result == 1 || result == 3 || result == 4)) {
    const auto modelRow = static_cast<size_t>(row - firstOptionsModelRow);
    const int32_t changed = optionsMenu->ChangeRowAndSave(
        modelRow, result == 4 ? -1 : 1, [this](const GameConfig& document) { return SaveSettingsFile(document); });
    if (changed != 0) {
      settingsSaveFailed = changed == 2;
      if (changed == 1) {
        optionsApplyNeeded = true;
        optionsRestartNeeded = optionsRestartNeeded || optionsMenu->RowRestartsGame(modelRow);
      }
    }
    return;
  }

  auto runCredits = [this] {
    optionsState = ScreenEntry::kAgain;
    SetAction(MenuAction::kCredits);
  };
  switch (result) {
    case 1:
      if (!usaCartridge && row == kSaveConfigurationRow) {
        runCredits();
      } else if (row == kUnitsRow) {
        ToggleUnits();
      } else if (row == kControllerRow) {
        optionsState = ScreenEntry::kAgain;
        SetScreen(kControllerConfig);
      } else if (row == kSaveConfigurationRow) {
        saveConfigurationPending = true;
      } else if (row == kLoadConfigurationRow) {
        loadConfigurationPending = true;
      } else if (row == kUsaCreditsRow) {
        runCredits();
      }
      break;
    case 2:
      SetScreen(kMainMenu);
      optionsState = ScreenEntry::kAfresh;
      if (optionsNoteChanged && !WriteOptionsNote(*this, 0)) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save options.");
      }
      if (optionsApplyNeeded) {
        SetAction(optionsRestartNeeded ? MenuAction::kReinitialise : MenuAction::kApplySettings);
        optionsApplyNeeded = false;
        optionsRestartNeeded = false;
      }
      break;
    case 3:
    case 4: {
      const int32_t step = result == 3 ? 1 : -1;
      if (row == kBgmRow) {
        bgmLevel = std::clamp(bgmLevel + step, 0, 10);
        ApplyVolumes();
        optionsNoteChanged = true;
      } else if (row == kSfxRow) {
        const int32_t old = sfxLevel;
        sfxLevel = std::clamp(sfxLevel + step, 0, 10);
        ApplyVolumes();
        optionsNoteChanged = true;
        if (!SaveSfxVolumeSetting(*this)) {
          sfxLevel = old;
          ApplyVolumes();
        }
      } else if (row == kUnitsRow) {
        ToggleUnits();
      }
      break;
    }
    default:
      break;
  }
}

void Menus::DrawOptionsRow(SceneRenderer& renderer, int32_t row) {
  const char* hint = nullptr;
  if (optionsMenu && row >= firstOptionsModelRow) {
    const auto modelRow = static_cast<size_t>(row - firstOptionsModelRow);
    if (!optionsMenu->IsRowEditable(modelRow)) {
      hint = "%wwControlled by a command-line option.";
    } else if (settingsSaveFailed) {
      hint = "%wwSettings could not be saved.";
    } else if (optionsMenu->RowRestartsGame(modelRow)) {
      hint = "%wwApplies when you exit Options. Restarts the game.";
    } else {
      hint = "%wwApplies when you exit Options.";
    }
  } else if (row == kBgmRow || row == kSfxRow) {
    hint = "%wwPush up or down to adjust";
  }
  if (hint != nullptr) {
    const Matrix4 projection = MenuProjection(renderer);
    DrawText(Scene().Font(), renderer, hint, 160, 90, MenuTextStyle(10, 1), projection.data());
  }
  // The configuration note's dialog, in front of the screen.
  if (loadConfigurationPending) {
    if (PakNoteDialog(renderer, NoteDialogKind::kLoadOptions)) loadConfigurationPending = false;
  } else if (saveConfigurationPending) {
    if (PakNoteDialog(renderer, NoteDialogKind::kSaveOptions)) saveConfigurationPending = false;
  }
}

}  // namespace brackwind
