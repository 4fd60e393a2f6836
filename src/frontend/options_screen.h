#pragma once
// The options: the cartridge game's own rows (the two volume levels, the
// speed unit, the controller configuration, the configuration note and the
// credits) and then one row per options-model row, whose changes are saved
// at once and applied, or restart the game, when the screen is left.
//
// Step takes the choice list's result and returns the next state; the
// settings file, the options note and the mixer levels are its only
// effects, so the transitions run without a renderer or a scene.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "frontend/note_dialog.h"
#include "frontend/options_menu.h"
#include "frontend/screen_step.h"
#include "menuscene/choice_list.h"
#include "sdl/menu_input.h"

namespace brackwind {

class MenuLayer;
class SceneRenderer;

// The screen's own rows. A cartridge other than the usa one has neither
// configuration row: its credits stand where saving the configuration
// stands on the usa one.
enum class OptionsRow : int32_t {
  kBgm,
  kSfx,
  kUnits,
  kController,
  kSaveConfiguration,
  kLoadConfiguration,
  kUsaCredits,
};

enum class OptionsState : int32_t {
  kList,                  // the rows take input
  kLoadingConfiguration,  // the note dialog loads the configuration; the rows get no input
  kSavingConfiguration,   // the note dialog saves it
};

class OptionsScreen {
 public:
  OptionsScreen() = default;
  // A screen resumed in `state` on `row`, as if it had got there by input.
  OptionsScreen(OptionsState state, int32_t row) : entry_(ScreenEntry::kRunning), state_(state), row_(row) {}

  // The screen's own rows from the menu asset directory's menu items (a usa
  // cartridge adds saving and loading the configuration).
  bool Load(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory);
  // The screen's own rows as loaded, before the model's.
  void SetOwnRows(std::vector<MenuItem> rows, bool usaCartridge);
  // The options model; its rows follow the screen's own.
  void SetModel(std::unique_ptr<OptionsMenu> model);
  OptionsMenu* Model() { return model_.get(); }
  const OptionsMenu* Model() const { return model_.get(); }
  const std::vector<MenuItem>& Items() const { return items_; }
  int32_t FirstModelRow() const { return firstModelRow_; }

  // Entering afresh forgets the note change and starts on the first row.
  void Enter();
  // The rows' texts from the levels, the unit and the model.
  void RefreshRows(const MenuContext& context);
  // One frame's result of the list on the screen's row; `shownRowMoved`:
  // the list stands on another row than before the frame.
  OptionsState Step(MenuContext& context, ListResult result, bool shownRowMoved);
  // The row's hint, and the configuration dialog in front of the screen
  // while it runs (it steps the dialog: the dialog's frame is drawn with it).
  void DrawRow(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, int32_t row);
  // A whole frame.
  void Process(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, float seconds,
               const MenuButtons& buttons);

  ScreenEntry Entry() const { return entry_; }
  OptionsState State() const { return state_; }
  int32_t Row() const { return row_; }
  bool SettingsSaveFailed() const { return settingsSaveFailed_; }
  bool NoteChanged() const { return noteChanged_; }
  const NoteDialog& Dialog() const { return noteDialog_; }

 private:
  // Flips the speed unit, keeping it only when the settings were saved.
  void ToggleUnits(MenuContext& context);
  bool IsOwnRow(OptionsRow row) const { return row_ == static_cast<int32_t>(row); }

  std::vector<MenuItem> items_;
  std::unique_ptr<OptionsMenu> model_;  // absent without settings
  int32_t firstModelRow_ = 0;
  bool usaCartridge_ = false;
  ScreenEntry entry_ = ScreenEntry::kAfresh;  // kAgain: back from the controller screen or the credits
  OptionsState state_ = OptionsState::kList;
  int32_t row_ = 0;
  bool noteChanged_ = false;
  bool settingsSaveFailed_ = false;
  bool applyNeeded_ = false;
  bool restartNeeded_ = false;
  NoteDialog noteDialog_;
  PlayerMenuButtons dialogButtons_;  // player 1's, stored every frame for the dialog
};

}  // namespace brackwind
