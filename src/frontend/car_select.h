#pragma once
// The car select (screen 4): each player turns a stage of cars
// (car_stage.h), confirms one, walks through the option rows (handling,
// transmission, tires, suspension, decals) and becomes ready; the C buttons
// re-colour the paint and C-down switches the mirror finish once it has
// been won.
//
// The screen's steps need no renderer: what they ask of the stage, the
// scene and the decal notes goes through CarSelectEffects, which the
// program implements over them (CarSelectSceneEffects) and tests record.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/car_stage.h"
#include "frontend/menu_context.h"
#include "frontend/menu_data.h"
#include "menuscene/choice_list.h"
#include "decals/decal_car.h"
#include "sdl/menu_input.h"

namespace brackwind {

class DecalNoteDialog;
class SceneRenderer;

// A player's place on the screen, in the order the rows are walked.
enum class CarSelectRow : int32_t {
  kCar,
  kHandling,
  kTransmission,
  kTires,
  kSuspension,
  kDecals,
  kReady,
};

// The screen as a whole.
enum class CarSelectState : int32_t {
  kLeft,       // not shown: the next frame enters it afresh
  kChoosing,   // the players choose
  kDecalNote,  // the decal-note dialog runs for one player
  kLeaving,    // the exit wipe runs; then the screen that follows
};

// The option lists, in row order: handling, transmission, tires, suspension,
// decals.
inline constexpr size_t kCarOptionListCount = 5;
inline constexpr size_t kDecalsList = 4;

// One player's place on the car select. The chosen car, its colour, the
// mirror finish and the decal choice live in the context's carChoices,
// which the race set-up reads.
struct CarSelectPlayer {
  CarSelectRow row = CarSelectRow::kCar;
  int32_t option = 0;
  int32_t previousOption = 0;
  int32_t optionCount = 0;
  size_t optionList = 0;  // index into the option lists
  std::string rowTitle;
  float slide = 0.0f;
  int32_t slot = 0;
  int32_t shownCar = 0;
  int32_t stickUpTimer = 0;
  int32_t stickDownTimer = 0;
};

// What the car select's steps ask of the scene, the stage and the decal
// notes, in the order they ask it.
class CarSelectEffects {
 public:
  virtual ~CarSelectEffects() = default;
  virtual void StartEnter() = 0;
  virtual void StartLeave() = 0;
  virtual void PlayScrollSound() = 0;
  virtual void PlaySelectSound() = 0;
  virtual void LoadStageCar(int32_t slot, int32_t position) = 0;
  virtual void RefreshStage(int32_t player, int32_t slot, bool decalCarLoaded) = 0;
  virtual void LoadCustomDecalModel(int32_t player, bool decalCarLoaded) = 0;
  // Whether the decal notes can be read at all (and the dialog shown).
  virtual bool DecalNotesAvailable() const = 0;
  // The decals of the car's note into the car; false without a note.
  virtual bool LoadDecalNote(DecalCar& car) = 0;
};

// The program's effects: the context's scene and stage, and the decal
// notes with their dialog (none where the menus have no 2-D layer to show
// the dialog on: no note is read).
class CarSelectSceneEffects final : public CarSelectEffects {
 public:
  CarSelectSceneEffects(MenuContext& context, SceneRenderer& renderer, DecalNoteDialog* notes)
      : context_(context), renderer_(renderer), notes_(notes) {}
  void StartEnter() override;
  void StartLeave() override;
  void PlayScrollSound() override;
  void PlaySelectSound() override;
  void LoadStageCar(int32_t slot, int32_t position) override;
  void RefreshStage(int32_t player, int32_t slot, bool decalCarLoaded) override;
  void LoadCustomDecalModel(int32_t player, bool decalCarLoaded) override;
  bool DecalNotesAvailable() const override { return notes_ != nullptr; }
  bool LoadDecalNote(DecalCar& car) override;

 private:
  MenuContext& context_;
  SceneRenderer& renderer_;
  DecalNoteDialog* notes_;
};

// The car select's tables as read from the pack, before any model loads.
struct CarOptionEntry {
  std::string name;
  uint32_t flags = 0;
  std::optional<std::string> model;  // relative to the menu asset directory
};
struct CarSelectTables {
  std::vector<std::string> engineLayouts;
  std::vector<std::string> driveTypes;
  std::array<std::vector<CarOptionEntry>, kCarOptionListCount> optionLists;
  StageMesh choiceMarker;
  StageMesh shadow;
};
// Reads data/menus.json's "carSelect" and data/car-stage.json's meshes from
// their texts and checks every index the car list and the meshes will take
// from them; the reason when something is malformed or out of range.
std::expected<CarSelectTables, std::string> ReadCarSelectTables(std::string_view menusText,
                                                                std::string_view stageText,
                                                                std::span<const MenuCar> cars);

class CarSelectScreen {
 public:
  using OptionLists = std::array<std::vector<MenuItem>, kCarOptionListCount>;
  // The texts of the engine layouts and drive types the cars index, and the
  // option lists with their models.
  CarSelectScreen(std::vector<std::string> engineLayouts, std::vector<std::string> driveTypes,
                  OptionLists optionLists);

  // The players' saved car choices and player 2's options.
  void ReadSettings(MenuContext& context);
  // Writes the player's choices into the settings (restored, with an error,
  // when the file cannot be written) and player 1's options into the note.
  void SaveSettings(MenuContext& context, int32_t player) const;

  // A fresh start: every player on the car row with the default paint and
  // the first car that can be chosen from the chosen one (in the
  // championship, the season's car); leaves at once when none can.
  void Enter(MenuContext& context, CarSelectEffects& effects);
  // What runs every frame before the screen is drawn: the step clock, the
  // slides and which slot each player's turntable shows.
  void Advance(const MenuContext& context, float seconds);
  // The players' input, while choosing; the next state.
  CarSelectState Step(MenuContext& context, const MenuButtons& buttons, CarSelectEffects& effects);
  // The decal-note dialog's outcome for its player; back to choosing.
  void FinishDecalNote(MenuContext& context, bool loaded, CarSelectEffects& effects);
  // After the exit wipe: the race, the paint shop (asked for through the
  // context), or the screen before. The screen is left.
  void Leave(MenuContext& context);
  // The turntables, the title and the texts.
  void Draw(MenuContext& context, SceneRenderer& renderer) const;

  // A whole frame: enters the screen when it was left, draws it, runs the
  // decal-note dialog or the players' input, and leaves after the wipe.
  void Process(MenuContext& context, DecalNoteDialog* notes, SceneRenderer& renderer, float seconds,
               const MenuButtons& buttons);

  // The custom decals of the player's chosen car: its note loaded into the
  // player's decal car (kept while the car stays the same), written into
  // the cache as an image overlay for the stage and the race. False without
  // decal notes, for a car that cannot be painted, or without a note.
  bool LoadCustomDecals(MenuContext& context, CarSelectEffects& effects, int32_t player);

  CarSelectState State() const { return state_; }
  const CarSelectPlayer& Player(int32_t player) const { return players_[static_cast<size_t>(player & 1)]; }
  bool Accepted() const { return accepted_; }
  // The player whose decal-note dialog runs; -1 when none does.
  int32_t DialogPlayer() const { return state_ == CarSelectState::kDecalNote ? dialogPlayer_ : -1; }
  // Whether the player keeps a car with the decals of a note: what the
  // custom decals of the stage and the race are written from.
  bool HasDecalCar(int32_t player) const { return decalCars_[static_cast<size_t>(player & 1)].has_value(); }
  // Keeps (or drops) the car a player's custom decals were written from.
  void SetDecalCar(int32_t player, std::optional<DecalCar> car) {
    decalCars_[static_cast<size_t>(player & 1)] = std::move(car);
  }

 private:
  void StepPlayer(MenuContext& context, int32_t player, const PlayerMenuButtons& part, CarSelectEffects& effects);
  // The steps of a player's frame: left and right through the cars or the
  // row's options, back to the row before (or out of the screen), and the
  // row's choice on select, which moves the player on (false when the row
  // stays; `soundPlayed` when the choice played its own sound).
  void ScrollCars(const MenuContext& context, int32_t player, const PlayerMenuButtons& part,
                  CarSelectEffects& effects);
  void ScrollOptions(int32_t player, const PlayerMenuButtons& part, CarSelectEffects& effects);
  void StepBack(const MenuContext& context, int32_t player, CarSelectEffects& effects);
  bool TakeRowChoice(MenuContext& context, int32_t player, CarSelectEffects& effects, bool& soundPlayed);
  // After a choice: the next row or ready, the settings saved, and the
  // screen left once every player is ready.
  void MoveOnFromChoice(MenuContext& context, int32_t player, const PlayerMenuButtons& part, CarSelectRow chosenRow,
                        CarSelectEffects& effects);
  void StepPaint(MenuContext& context, int32_t player, const PlayerMenuButtons& part, bool up, bool down,
                 CarSelectEffects& effects);
  void EnterOptionRow(const MenuContext& context, int32_t player, CarSelectRow row);
  void EnterDecalsRow(const MenuContext& context, int32_t player, bool withCustom);
  void MakeReady(const MenuContext& context, int32_t player);
  int32_t DecalOptionCount(const MenuContext& context, int32_t player, bool withCustom) const;
  void ApplyCustomDecals(MenuContext& context, CarSelectEffects& effects, int32_t player);
  void ColourFromDecalPalette(MenuContext& context, int32_t player) const;
  void ShowStageDecals(MenuContext& context, int32_t player) const;
  TurntableView ViewOf(int32_t player) const;
  void DrawTexts(MenuContext& context, SceneRenderer& renderer) const;
  void DrawStatistics2P(MenuContext& context, SceneRenderer& renderer, int32_t player, int32_t textY, int32_t barY,
                        const Matrix4& projection) const;
  std::string StatusText(const MenuContext& context, int32_t player, std::string_view readyText) const;
  std::pair<std::string, std::string> CarTexts(const MenuCar& car) const;

  std::vector<std::string> engineLayouts_;
  std::vector<std::string> driveTypes_;
  OptionLists optionLists_;

  CarSelectState state_ = CarSelectState::kLeft;
  std::array<CarSelectPlayer, 2> players_{};
  bool accepted_ = false;
  // Asked for in this visit's steps: the exit wipe, and the decal-note
  // dialog for dialogPlayer_.
  bool leaveAsked_ = false;
  bool dialogAsked_ = false;
  int32_t dialogPlayer_ = 0;
  float tickAccumulator_ = 0.0f;
  bool tick_ = false;
  uint64_t tickCounter_ = 0;
  int32_t tickLength_ = 0;
  std::array<std::optional<DecalCar>, 2> decalCars_;
};

// Reads the car select's tables (data/menus.json "carSelect", the stage
// meshes of data/car-stage.json, the reflection picture), checks every
// index that the car list and the meshes take from the pack, and puts the
// car stage into the context. Nothing (having logged why) when anything is
// missing, malformed or out of range.
std::unique_ptr<CarSelectScreen> BuildCarSelect(MenuContext& context, SceneRenderer& renderer,
                                                const PackEntry& menuAssetDirectory);

bool IsCarSelectable(const MenuContext& context, int32_t position);
// Whether the paint shop can open the car: a cartridge car with its
// converted model in its folder under the menu asset directory.
bool IsPaintableCar(const MenuContext& context, int32_t position);
// The next selectable car from `from` in steps of `step` (+1 or -1), at most
// once round the list; `from` itself when no other car is selectable.
int32_t NextSelectableCar(const MenuContext& context, int32_t from, int32_t step);
// The first selectable car from `from` on (from itself when it is); nothing
// when no car of the list is selectable.
std::optional<int32_t> FirstSelectableCar(const MenuContext& context, int32_t from);

// One step of a stick repeat timer; true when it fires.
bool StepStickTimer(int32_t& timer, float value, int32_t tickLength);

}  // namespace brackwind
