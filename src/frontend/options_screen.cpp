/*
 * Runs the options screen as one list, own rows first and model rows after, with a single index
 * into both. Process drives a frame: it sets the scene up on entry, refreshes the row texts, runs
 * the choice list and hands the result to Step, which changes levels, units or settings, or moves
 * to another screen. SetOwnRows has to come before SetModel, because the model rows start where
 * the own rows end. Model changes are saved at once but only gathered as flags, which leaving the
 * screen turns into one action.
 */
#include "frontend/options_screen.h"

#include <SDL3/SDL_log.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "assets/pack_directories.h"
#include "frontend/race_flow.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_scene.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Valid only while items_ keeps the order of the enumerators, so a new own row needs its place in
// both.
constexpr size_t OwnRowIndex(OptionsRow row) { return static_cast<size_t>(row); }

}  // namespace

// The order built here has to match OptionsRow. On a usa cartridge five keyed rows and the load
// row put the credits at index 6, kUsaCredits; otherwise four keyed rows put them at index 4, the
// value of kSaveConfiguration. A failed load returns before SetOwnRows, so the present rows stay.
bool OptionsScreen::Load(MenuScene& scene, SceneRenderer& renderer, const PackEntry& menuAssetDirectory) {
  const PackEntry directory = menuAssetDirectory / "menu-items/options";
  static constexpr std::array<std::string_view, 1> kCredits = {"credits"};
  auto credits = LoadMenuItems(scene, renderer, directory, kCredits);
  const bool usaCartridge = ReadCartridgeRegion(menuAssetDirectory) == "usa";
  std::optional<std::vector<MenuItem>> rows;
  if (usaCartridge) {
    static constexpr std::array<std::string_view, 5> kKeys = {"bgm", "sfx", "units", "controller-configuration",
                                                              "save-configuration"};
    rows = LoadMenuItems(scene, renderer, directory, kKeys);
    SceneModel* loadModel =
        scene.LoadModel(renderer, menuAssetDirectory / "tracks/load-and-gamewin/menu-model.gltf");
    if (!credits || !rows || loadModel == nullptr) return false;
    rows->push_back(MenuItem{"Load Configuration", MenuItemFlag::Immediate, loadModel, false, false});
  } else {
    static constexpr std::array<std::string_view, 4> kKeys = {"bgm", "sfx", "units", "controller-configuration"};
    rows = LoadMenuItems(scene, renderer, directory, kKeys);
    if (!credits || !rows) return false;
  }
  rows->push_back(credits->front());
  SetOwnRows(std::move(*rows), usaCartridge);
  return true;
}

// Replaces the whole list, model rows included, and leaves firstModelRow_ alone; SetModel has to
// follow to set it.
void OptionsScreen::SetOwnRows(std::vector<MenuItem> rows, bool usaCartridge) {
  items_ = std::move(rows);
  usaCartridge_ = usaCartridge;
}

// Takes everything now in items_ as own rows: with seven of them, model row 0 becomes list row 7.
// A null model adds no rows.
void OptionsScreen::SetModel(std::unique_ptr<OptionsMenu> model) {
  firstModelRow_ = static_cast<int32_t>(items_.size());
  model_ = std::move(model);
  if (!model_) return;
  for (size_t i = 0; i < model_->Rows().size(); ++i) {
    items_.push_back(
        MenuItem{model_->RowText(i), MenuItemFlag::Adjustable | MenuItemFlag::Immediate, nullptr, true, false});
  }
}

// The flip comes before the save because the save is given the context, and a failed save flips it
// back without marking the note as changed.
void OptionsScreen::ToggleUnits(MenuContext& context) {
  context.milesPerHour = !context.milesPerHour;
  if (SaveUnitsSetting(context)) {
    noteChanged_ = true;
  } else {
    context.milesPerHour = !context.milesPerHour;
  }
}

void OptionsScreen::Enter() {
  // Coming back from the credits or the controller screen skips this, so the row is kept and a
  // pending note change is still written on leaving.
  if (entry_ == ScreenEntry::kAfresh) {
    noteChanged_ = false;
    row_ = 0;
  }
  entry_ = ScreenEntry::kRunning;
}

void OptionsScreen::RefreshRows(const MenuContext& context) {
  // Guards the three fixed indexes below when fewer own rows are set.
  if (items_.size() > OwnRowIndex(OptionsRow::kUnits)) {
    items_[OwnRowIndex(OptionsRow::kBgm)].name = "BGM Volume: " + std::to_string(context.bgmLevel);
    items_[OwnRowIndex(OptionsRow::kSfx)].name = "SFX Volume: " + std::to_string(context.sfxLevel);
    items_[OwnRowIndex(OptionsRow::kUnits)].name = context.milesPerHour ? "Units: mph" : "Units: kph";
  }
  if (!model_) return;
  for (size_t i = static_cast<size_t>(firstModelRow_); i < items_.size(); ++i) {
    const size_t modelRow = i - static_cast<size_t>(firstModelRow_);
    MenuItem& item = items_[i];
    item.name = model_->RowText(modelRow);
    // Cleared first, so that a row which has become editable again does not stay disabled.
    item.flags &= ~uint32_t{MenuItemFlag::Disabled};
    if (!model_->IsRowEditable(modelRow)) item.flags |= MenuItemFlag::Disabled;
  }
}

OptionsState OptionsScreen::Step(MenuContext& context, ListResult result, bool shownRowMoved) {
  // The preset base lasts only while the list stays on one row. It is dropped before the change
  // below, so a change made on the new row starts without it.
  if (model_ && (shownRowMoved || result == ListResult::kLeft)) model_->ForgetPresetBase();

  const bool changes =
      result == ListResult::kChosen || result == ListResult::kUp || result == ListResult::kDown;
  // Choosing a model row steps it forward just as up does; only down steps back. Leaving is not a
  // change, so kLeft on a model row still reaches the switch.
  if (model_ && row_ >= firstModelRow_ && changes) {
    const auto modelRow = static_cast<size_t>(row_ - firstModelRow_);
    const OptionChange changed = model_->ChangeRowAndSave(
        modelRow, result == ListResult::kDown ? -1 : 1,
        [&context](const GameConfig& document) { return context.SaveSettingsFile(document); });
    // A row that did not change leaves the failure hint as it was; the next successful save clears
    // it.
    if (changed != OptionChange::kNone) {
      settingsSaveFailed_ = changed == OptionChange::kUndone;
      if (changed == OptionChange::kSaved) {
        applyNeeded_ = true;
        // Stays set once any restarting row was saved, even if later changes need no restart.
        restartNeeded_ = restartNeeded_ || model_->RowRestartsGame(modelRow);
      }
    }
    return state_;
  }

  auto runCredits = [this, &context] {
    entry_ = ScreenEntry::kAgain;
    context.SetAction(MenuAction::kCredits);
  };
  switch (result) {
    case ListResult::kChosen:
      // Has to be tested before the plain kSaveConfiguration case, since that index holds the
      // credits on these cartridges.
      if (!usaCartridge_ && IsOwnRow(OptionsRow::kSaveConfiguration)) {
        runCredits();
      } else if (IsOwnRow(OptionsRow::kUnits)) {
        ToggleUnits(context);
      } else if (IsOwnRow(OptionsRow::kController)) {
        entry_ = ScreenEntry::kAgain;
        context.SetScreen(MenuScreen::kControllerConfig);
      } else if (IsOwnRow(OptionsRow::kSaveConfiguration)) {
        state_ = OptionsState::kSavingConfiguration;
      } else if (IsOwnRow(OptionsRow::kLoadConfiguration)) {
        state_ = OptionsState::kLoadingConfiguration;
      } else if (IsOwnRow(OptionsRow::kUsaCredits)) {
        runCredits();
      }
      break;
    case ListResult::kLeft:
      context.SetScreen(MenuScreen::kMainMenu);
      entry_ = ScreenEntry::kAfresh;
      // Written once on leaving rather than at each step. A failure is only logged and the screen
      // is left all the same.
      if (noteChanged_ && !WriteOptionsNote(context, 0)) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save options.");
      }
      // A restart takes the place of a plain apply. Both flags are cleared so that the next visit
      // does not repeat the action.
      if (applyNeeded_) {
        context.SetAction(restartNeeded_ ? MenuAction::kReinitialise : MenuAction::kApplySettings);
        applyNeeded_ = false;
        restartNeeded_ = false;
      }
      break;
    case ListResult::kUp:
    case ListResult::kDown: {
      const int32_t step = result == ListResult::kUp ? 1 : -1;
      if (IsOwnRow(OptionsRow::kBgm)) {
        // Levels stay within 0 to 10: up at 10 gives 11, which is clamped back to 10.
        context.bgmLevel = std::clamp(context.bgmLevel + step, 0, 10);
        context.ApplyVolumes();
        noteChanged_ = true;
      } else if (IsOwnRow(OptionsRow::kSfx)) {
        const int32_t old = context.sfxLevel;
        context.sfxLevel = std::clamp(context.sfxLevel + step, 0, 10);
        context.ApplyVolumes();
        noteChanged_ = true;
        // The new level is already applied at this point, so a failed save has to restore the old
        // one and apply the volumes again.
        if (!SaveSfxVolumeSetting(context)) {
          context.sfxLevel = old;
          context.ApplyVolumes();
        }
      } else if (IsOwnRow(OptionsRow::kUnits)) {
        ToggleUnits(context);
      }
      break;
    }
    case ListResult::kNone:
      break;
  }
  return state_;
}

// The first matching hint wins: a row fixed by the command line says so even after a failed save,
// and a failed save hides the apply and restart hints on the editable model rows.
void OptionsScreen::DrawRow(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, int32_t row) {
  const char* hint = nullptr;
  if (model_ && row >= firstModelRow_) {
    const auto modelRow = static_cast<size_t>(row - firstModelRow_);
    if (!model_->IsRowEditable(modelRow)) {
      hint = "%wwControlled by a command-line option.";
    } else if (settingsSaveFailed_) {
      hint = "%wwSettings could not be saved.";
    } else if (model_->RowRestartsGame(modelRow)) {
      hint = "%wwApplies when you exit Options. Restarts the game.";
    } else {
      hint = "%wwApplies when you exit Options.";
    }
  } else if (row == static_cast<int32_t>(OptionsRow::kBgm) || row == static_cast<int32_t>(OptionsRow::kSfx)) {
    hint = "%wwPush up or down to adjust";
  }
  if (hint != nullptr) {
    const Matrix4 projection = MenuProjection(renderer);
    DrawText(context.Scene().Font(), renderer, hint, 160, 90, MenuTextStyle(10, 1), projection.data());
  }
  // The configuration note's dialog, in front of the screen.
  if (state_ == OptionsState::kList) return;
  const NoteDialogKind kind =
      state_ == OptionsState::kLoadingConfiguration ? NoteDialogKind::kLoadOptions : NoteDialogKind::kSaveOptions;
  // The dialog advances only when this is called; once Run returns true the list takes input
  // again.
  if (noteDialog_.Run(context, layer, renderer, kind, dialogButtons_)) state_ = OptionsState::kList;
}

void OptionsScreen::Process(MenuContext& context, MenuLayer* layer, SceneRenderer& renderer, float seconds,
                            const MenuButtons& buttons) {
  MenuScene& scene = context.Scene();
  if (entry_ != ScreenEntry::kRunning) {
    scene.ResetScreen();
    // Installed only on entry, and it keeps a reference to the context and the layer pointer of
    // that frame, so both have to stay alive while the overlay is in use.
    scene.rowOverlay = [this, &context, layer](SceneRenderer& r, int32_t row) { DrawRow(context, layer, r, row); };
    scene.panel = MenuPanel{scene.TitleBarTexture(), 22, 9, 280, 42};
    // Marks the screen as running, so the setup above happens once per entry, and resets the row
    // before the list reads it.
    Enter();
  }
  RefreshRows(context);
  // The overlay's signature carries no buttons, so the dialog reads them from this member; it is
  // set before the list runs.
  dialogButtons_ = buttons.players[0];

  const ChoiceList list{.title = "OPTIONS",
                        .items = items_,
                        .selected = &row_,
                        .isSelectable = {},
                        .primaryColour = {0, 0, 0},
                        .environmentColour = {128, 64, 32}};
  // While the configuration note is being loaded or saved the list gets
  // no input.
  const std::array<PlayerMenuButtons, 1> noInput{};
  // Fixed before the list runs, so a dialog that closes during this frame does not pass its button
  // press on to the list.
  const bool dialogOpen = state_ != OptionsState::kList;
  // Read before the list runs, since the comparison afterwards is how Step learns that the row
  // moved.
  const int32_t before = scene.ShownRow();
  const ListResult result = ToListResult(scene.RunChoiceList(
      renderer, seconds, dialogOpen ? std::span<const PlayerMenuButtons>(noInput) : std::span(buttons.players).first(1),
      list));
  Step(context, result, scene.ShownRow() != before);
}

}  // namespace brackwind
