#pragma once
// The game's top-level states as the main loop steps them: the intro, the
// menus, and the states that need a race (the attract demo, races, the
// credits). The machine talks to the intro and the menus through
// StateScreens so that its transitions do not depend on their drawing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/front_end.h"
#include "app/race_runner.h"
#include "assets/pack_directories.h"
#include "frontend/intro_screen.h"
#include "render/scene_pipelines.h"
#include "sdl/pack_file.h"
#include "sdl/menu_input.h"

namespace brackwind {

class EngineError;
class Menus;

class StateScreens {
 public:
  virtual ~StateScreens() = default;
  virtual bool HasIntro() const = 0;
  virtual void RestartIntro() = 0;
  // Advances the intro by the frame and queues its drawing; how the
  // intro's frame ended.
  virtual IntroResult TickIntro(SceneRenderer& renderer, float seconds, const IntroInput& input) = 0;
  virtual bool IntroPlayingVideo() const = 0;
  virtual bool IntroShowsVideoControls() const = 0;
  virtual void DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height, float aspect) = 0;

  virtual bool HasMenus() const = 0;
  virtual void ReturnToMainMenu() = 0;
  // One frame of the menus with their drawing; the menus' action code.
  virtual MenuAction ProcessMenus(SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
                                bool twoControllers, const MenuInput& input) = 0;
  virtual int32_t MenuPlayerCount() const = 0;
  virtual bool MainMenuShown() const = 0;
  // Whether the menus' picture is on screen: not still opening from black.
  virtual bool MenusOnScreen() const { return true; }
  // Whether the menus still show what the last race earned: its results
  // (place, lap, record lap; in a championship the season's page and
  // points) or the question to save it that follows them.
  virtual bool ShowsRaceOutcome() const { return false; }

  virtual void StartMenuMusic() = 0;
  virtual void StopMenuMusic() = 0;

  // What races need of the menus.
  virtual void FillRaceSetup(RaceSetup& setup) = 0;
  virtual void FinishRace(RaceTickResult end, const RaceResult& result, bool effectsChanged, uint64_t levels) = 0;
  virtual void OpenOptions() = 0;
  virtual bool WantsTextInput() const = 0;
  // Whether an attract demo that runs out leads to the main menu.
  virtual bool MainMenuAttractDemo() const = 0;
  // The model path the menus keep with a car number, when they keep one;
  // a race's and a demo's car entries start from it.
  virtual std::optional<std::filesystem::path> CarPath(int32_t /*car*/) const { return std::nullopt; }

  // The credits roll over the credits runs: loaded and shown over the race
  // frame, advanced by each step, hidden when the run ends.
  virtual void LoadCredits() = 0;
  virtual void AdvanceCredits(float seconds) = 0;
  virtual void HideCredits() = 0;

  // What puts right the files that the intro or the menus refused (never
  // empty): by default a new import.
  virtual FrontEndRefusal RefusalOf(const std::vector<std::filesystem::path>& /*files*/) { return {}; }
  // Whether `file` is one of the pass's packs (the imported ones or the
  // chosen mod), not one of the player's own (a paint written from their
  // decals): only a pack's file is put right by a new import or by leaving
  // the mod out.
  virtual bool IsPackFile(const std::filesystem::path& /*file*/) const { return true; }
};

// The run's choices that races take from outside the menus, and where the
// players' camera choices are kept.
struct RaceOptions {
  bool waitForStart = false;  // [Game] WaitForStart
  bool autopilot = false;     // the run script's autopilot
  GameConfig* settings = nullptr;
  // Saves the settings at once (off the frame); empty: the settings file
  // must not be written this run.
  std::function<void(const GameConfig&)> saveSettings;
  // Shows the player why a race or credits run was refused, once the menus
  // are back on screen; empty in runs that nobody watches (the log holds
  // the reason).
  std::function<void(const std::string&)> showMessage;
  // Called once a message has reached the player (its box closed, or, in a
  // run nobody watches, its line logged).
  std::function<void(const std::string&)> messageTold;
};

// Keys that the intro reads from the keyboard itself (not from a script).
struct IntroKeys {
  bool escape = false;
  bool space = false;
  bool left = false;
  bool right = false;
  bool shift = false;
  bool infoKey = false;  // the I key
};

// Turns the frame's input into the intro's: the skip request, the build
// line while all four C buttons or Shift+I are held, and while a movie
// plays the pause toggle and Left/Right seeking that repeats like a held key.
class IntroInputReader {
 public:
  IntroInput Read(const StateFrame& frame, const IntroKeys& keys, bool moviePlaying);

 private:
  IntroKeys previous_;
  float leftTimer_ = 0.0f;
  float rightTimer_ = 0.0f;
};

// The keyboard as SDL sees it now.
IntroKeys ReadIntroKeys();

// The clip of the menus' frame: with the free camera, the window's 4:3
// picture (the camera looks at the picture from elsewhere, and the bars
// beside it stay black), unless the menus are drawn wide; else none.
std::optional<DrawViewport> MenusFrameClip(bool freeCamera, bool wideMenus, float frameWidth, float frameHeight);

class GameStates : public TopLevelStates {
 public:
  // Needs at least an intro or menus. With no intro the game starts in the
  // menus' main screen.
  // Without a race runner the race states are never entered: a race, a demo
  // or the credits fail as a race view that does not load would.
  GameStates(std::unique_ptr<StateScreens> screens, std::unique_ptr<RaceRunner> races, RaceOptions options,
             IntroKeys (*readKeys)() = &ReadIntroKeys);
  ~GameStates() override;

  TopLevelState State() const override { return state_; }
  int32_t PlayerCount() const override;
  bool MainMenuShown() const override;
  bool IntroPlayingVideo() const override;
  bool IntroShowsVideoControls() const override;
  MenuAction StepAndDraw(SceneRenderer& renderer, const StateFrame& frame) override;
  void DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height, float aspect) override;
  void AfterPresent() override;
  void AbortRace() override;
  bool WantsTextInput() const override;
  bool HasRaceView() const override;
  bool RaceFreeLookActive() const override;
  void ToggleRaceFreeLook() override;
  void MoveRaceFreeLook(float seconds, const std::array<float, 3>& movement, float yaw, float pitch) override;
  // Over the menus once their picture is on screen (the log holds it in a
  // run nobody watches); states still in the intro go to the menus at once.
  void Notify(const std::string& message) override;
  // Only in the intro and the menus: what a race or a demo refused (or went
  // without) is kept until it is over.
  std::optional<FrontEndRefusal> TakeRefusal() override;
  // Files refused while the screens were built, handed to the next
  // TakeRefusal in the intro or the menus.
  void HoldRefusals(const std::vector<std::filesystem::path>& files) {
    refused_.insert(refused_.end(), files.begin(), files.end());
  }

 private:
  MenuAction StepIntro(SceneRenderer& renderer, const StateFrame& frame);
  MenuAction StepMenus(SceneRenderer& renderer, const StateFrame& frame, bool withNewPresses);
  MenuAction StepAttract(SceneRenderer& renderer, const StateFrame& frame);
  MenuAction StepRace(SceneRenderer& renderer, const StateFrame& frame);
  MenuAction StepCredits(SceneRenderer& renderer, const StateFrame& frame);
  void EnterMenus();
  void EnterIntro();
  // After a demo that ended or did not load: the intro again, or the main
  // menu in a pack without one.
  void BackToIntro();
  void StartAttractDemo();
  bool StartCreditsDemo(bool fromRace);
  // One step of the demo and its one car: whether the race view loaded.
  bool LoadDemoView();
  // Keeps what was noted before a race's load began for the front end's
  // way, so that the load's own notes are its alone.
  void TakeNotesBeforeRace();
  // Loads the race view. A pack's file that refused the race takes the
  // front end's way (a new import, or the mod left out); the player's own
  // file is told by the race's refusal (the menus come back with its reason).
  bool LoadRaceView(int32_t track, std::span<const RaceCarEntry> cars);
  void StartRace();
  // An engine error in a race, demo or credits run: the message is logged
  // and the run is let go (the caller chooses the state that follows).
  void EngineFailed(const EngineError& error);
  // Takes the files noted since the last take and keeps those of a pack
  // for the front end's way; true when it kept any.
  bool KeepPackRefusals();
  // The menus after a failed or refused demo, or the intro in a pack
  // without them.
  void AfterEngineFailure();
  // A run was refused for `reason`. A run the player started (a race, the
  // credits) tells the player each time, once the menus' picture is on
  // screen; a refused attract demo is only logged.
  void Refused(const std::string& reason);
  void ShowRefusals();
  // Shows the pending messages now, whatever the menus show.
  void TellPending();
  void SaveCameraChoices();
  // Takes one step length from the accumulator when it holds one.
  bool TakeStep();
  void DrawRace(SceneRenderer& renderer);

  std::unique_ptr<StateScreens> screens_;
  std::unique_ptr<RaceRunner> races_;
  RaceOptions options_;
  float accumulator_ = 0.0f;
  bool skipLatch_ = false;
  bool creditsFromRace_ = false;
  bool cameraSaveRefused_ = false;
  IntroKeys (*readKeys_)();
  IntroInputReader introInput_;
  TopLevelState state_ = TopLevelState::kIntro;
  bool introVideo_ = false;
  MenuAction pendingAfterPresent_ = MenuAction::kNone;  // a race or the credits
  std::vector<std::string> pendingRefusals_;
  int32_t menuFramesWaited_ = 0;  // by the pending messages, for the menus' picture
  bool runByPlayer_ = false;      // the last run started was the player's, not a demo
  std::optional<std::pair<int32_t, int32_t>> pointerPrevious_;
  // Files that the intro or the menus refused, kept while a race loads.
  std::vector<std::filesystem::path> refused_;
};

// The screens of a pass over its intro and menus (either may be absent, not
// both): the menus' music hooks, the folder the credits are read from, the
// fonts they are drawn with, and where the pass's packs lie, which tells a
// pack's refused file from the player's own. `cartridge` is the pass's
// cartridge folder (its tree's n64/base) as the read path's entry.
std::unique_ptr<StateScreens> MakeFrontEndScreens(std::unique_ptr<IntroScreen> intro, std::unique_ptr<Menus> menus,
                                                  std::function<void()> startMusic, std::function<void()> stopMusic,
                                                  PackEntry cartridge, const FontSet* fonts, PackTreeOrigin origin);

// Builds the intro and menus of a pass from the front-end request; nothing
// when the pack has neither, or when one of them cannot be built because a
// reader refused a file that is there (then request.refusal says which file
// and its way).
std::unique_ptr<TopLevelStates> BuildGameStates(FrontEndRequest& request);

}  // namespace brackwind
