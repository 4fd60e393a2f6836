#include "app/top_level_states.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <SDL3/SDL.h>
#include <nlohmann/json.hpp>

#include "engine/fatal_error.h"
#include "engine/race_globals.h"
#include "frontend/credits_roll.h"
#include "frontend/menu_context.h"
#include "frontend/menus.h"
#include "app/menus_paint_shop.h"
#include "app/settings_writer.h"
#include "app/refusal_way.h"
#include "app/title_screen.h"
#include "assets/pack_directories.h"
#include "race/race_session.h"
#include "render/fonts.h"
#include "render/menu_scene_view.h"
#include "raceview/race_frame.h"
#include "render/scene_renderer.h"
#include "sdl/controller_pad.h"
#include "sdl/file_system.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace {

constexpr float kSeekFirstRepeat = 0.35f;
constexpr float kSeekRepeat = 0.15f;
// Demos and races step by this, as a 32-bit float.
constexpr float kRaceStep = 0.033333335f;

// A held key that fires when pressed and then repeats.
bool RepeatFires(bool down, bool wasDown, float seconds, float& timer) {
  if (!down) {
    timer = 0.0f;
    return false;
  }
  if (!wasDown) {
    timer = kSeekFirstRepeat;
    return true;
  }
  timer -= seconds;
  if (timer > 0.0f) return false;
  timer += kSeekRepeat;
  return true;
}

}  // namespace

IntroInput IntroInputReader::Read(const StateFrame& frame, const IntroKeys& keys, bool moviePlaying) {
  IntroInput input;
  input.skip = frame.skipRequest || (moviePlaying && keys.escape && !previous_.escape);
  input.showVersion = (frame.heldWords[0] & pad_bits::kCButtons) == pad_bits::kCButtons || (keys.infoKey && keys.shift);
  if (moviePlaying) {
    input.togglePause = keys.space && !previous_.space;
    const bool left = RepeatFires(keys.left, previous_.left, frame.frameSeconds, leftTimer_);
    const bool right = RepeatFires(keys.right, previous_.right, frame.frameSeconds, rightTimer_);
    input.seekToStart = keys.left && !previous_.left && keys.shift;
    input.seekStep = left && !keys.shift ? -1 : right ? 1 : 0;
    if (input.togglePause || left || right) input.skip = false;
  } else {
    leftTimer_ = 0.0f;
    rightTimer_ = 0.0f;
  }
  previous_ = keys;
  return input;
}

std::optional<DrawViewport> MenusFrameClip(bool freeCamera, bool wideMenus, float frameWidth, float frameHeight) {
  // The free camera looks at the menus' picture from elsewhere; the picture
  // still keeps to the window's 4:3 part, as it does without it.
  if (!freeCamera || wideMenus) return std::nullopt;
  const std::array<int32_t, 4> picture = ScaleRect320x240(frameWidth, frameHeight, 0.0f, 0.0f, 320.0f, 240.0f);
  return DrawViewport{picture[0], picture[1], picture[2], picture[3], true};
}

IntroKeys ReadIntroKeys() {
  IntroKeys keys;
  int count = 0;
  const bool* state = SDL_GetKeyboardState(&count);
  auto down = [&](SDL_Scancode code) { return state != nullptr && code < count && state[code]; };
  keys.escape = down(SDL_SCANCODE_ESCAPE);
  keys.space = down(SDL_SCANCODE_SPACE);
  keys.left = down(SDL_SCANCODE_LEFT);
  keys.right = down(SDL_SCANCODE_RIGHT);
  keys.infoKey = down(SDL_SCANCODE_I);
  keys.shift = (SDL_GetModState() & SDL_KMOD_SHIFT) != 0;
  return keys;
}

GameStates::GameStates(std::unique_ptr<StateScreens> screens, std::unique_ptr<RaceRunner> races,
                       RaceOptions options, IntroKeys (*readKeys)())
    : screens_(std::move(screens)), races_(std::move(races)), options_(std::move(options)), readKeys_(readKeys) {
  if (screens_->HasIntro()) {
    state_ = TopLevelState::kIntro;
    introVideo_ = screens_->IntroPlayingVideo();
  } else {
    EnterMenus();
  }
}

GameStates::~GameStates() {
  // The race view goes before the screens whose credits it may draw.
  if (races_) races_->DestroyView();
}

int32_t GameStates::PlayerCount() const {
  if (state_ == TopLevelState::kMenus) return screens_->MenuPlayerCount();
  if (state_ == TopLevelState::kRace) return std::clamp(race.humanPlayers, 1, 2);
  return 1;
}

bool GameStates::MainMenuShown() const { return state_ == TopLevelState::kMenus && screens_->MainMenuShown(); }

bool GameStates::IntroPlayingVideo() const {
  return state_ == TopLevelState::kIntro && screens_->IntroPlayingVideo();
}

bool GameStates::IntroShowsVideoControls() const {
  return state_ == TopLevelState::kIntro && screens_->IntroShowsVideoControls();
}

bool GameStates::WantsTextInput() const { return state_ == TopLevelState::kMenus && screens_->WantsTextInput(); }

bool GameStates::HasRaceView() const { return races_ && races_->HasView(); }
bool GameStates::RaceFreeLookActive() const { return races_ && races_->FreeLookActive(); }
void GameStates::ToggleRaceFreeLook() {
  if (races_) races_->ToggleFreeLook();
}
void GameStates::MoveRaceFreeLook(float seconds, const std::array<float, 3>& movement, float yaw, float pitch) {
  if (races_) races_->MoveFreeLook(seconds, movement, yaw, pitch);
}

void GameStates::DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height, float aspect) {
  if (state_ == TopLevelState::kIntro) screens_->DrawVideoControls(overlay, width, height, aspect);
}

void GameStates::EnterMenus() {
  screens_->ReturnToMainMenu();
  state_ = TopLevelState::kMenus;
}

void GameStates::EnterIntro() {
  screens_->RestartIntro();
  state_ = TopLevelState::kIntro;
}

void GameStates::BackToIntro() {
  if (screens_->HasIntro()) {
    EnterIntro();
  } else {
    EnterMenus();
  }
}

bool GameStates::TakeStep() {
  if (accumulator_ < kRaceStep) return false;
  accumulator_ -= kRaceStep;
  return true;
}

void GameStates::Refused(const std::string& reason) {
  if (reason.empty()) return;
  if (!refused_.empty()) {
    // A pack's file refused the run: the way that mends it tells the
    // player, naming the file, once the pass has ended.
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The run is refused for a pack's file: %s", reason.c_str());
    return;
  }
  if (!runByPlayer_) {
    // Nobody asked for an attract demo: a box would stop an unattended
    // game, and the player who later starts that race is told then. A
    // pack's file it could not play (its recording, its track) was noted
    // and takes its pack's way back in the menus.
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The attract demo is not played: %s", reason.c_str());
    return;
  }
  Notify(reason);
}

std::optional<FrontEndRefusal> GameStates::TakeRefusal() {
  if (state_ == TopLevelState::kAttract || state_ == TopLevelState::kRace || state_ == TopLevelState::kCredits ||
      (state_ == TopLevelState::kMenus && screens_->ShowsRaceOutcome())) {
    // What a race or a demo goes without (a sky, a car sound, its music)
    // is kept until it is over and the player has seen what it earned:
    // its way is taken once the menus leave the results.
    KeepPackRefusals();
    return std::nullopt;
  }
  std::vector<std::filesystem::path> noted = TakeRefusedFiles();
  refused_.insert(refused_.end(), noted.begin(), noted.end());
  if (refused_.empty()) return std::nullopt;
  FrontEndRefusal refusal = screens_->RefusalOf(std::exchange(refused_, {}));
  if (!TakenWhileRunning(refusal)) return std::nullopt;
  return refusal;
}

bool GameStates::KeepPackRefusals() {
  bool kept = false;
  for (const std::filesystem::path& file : TakeRefusedFiles()) {
    if (!screens_->IsPackFile(file)) continue;
    refused_.push_back(file);
    kept = true;
  }
  return kept;
}

void GameStates::TakeNotesBeforeRace() {
  // What was noted before the race's load began is not the race's: the
  // load's own notes (a file of the race past its budget, read by the
  // session's start or by the scene's load) stay for the load to judge.
  std::vector<std::filesystem::path> noted = TakeRefusedFiles();
  refused_.insert(refused_.end(), noted.begin(), noted.end());
}

bool GameStates::LoadRaceView(int32_t track, std::span<const RaceCarEntry> cars) {
  const bool loaded = races_->LoadView(track, cars);
  // A race refused for a damaged file of its pack would be refused again
  // each time it is chosen, and one that loads without a file of its pack
  // (a sky's reflection) would go without it each time: either file goes
  // the way of a refused front-end file, the second once the race is over.
  KeepPackRefusals();
  return loaded;
}

void GameStates::Notify(const std::string& message) {
  if (message.empty()) return;
  if (std::ranges::find(pendingRefusals_, message) == pendingRefusals_.end()) pendingRefusals_.push_back(message);
  // The intro would keep the message from the player for as long as it
  // plays, and the attract demo after it longer still: the menus open at
  // once instead, and it is shown over them.
  if (state_ == TopLevelState::kIntro && screens_->HasMenus()) {
    EnterMenus();
    introVideo_ = false;
  }
}

void GameStates::ShowRefusals() {
  // Only over the menus, once their picture is on screen: a box over a race
  // frame would hide what it is about, and one over the black of a menu
  // that is still opening would look like a broken game.
  if (pendingRefusals_.empty() || state_ != TopLevelState::kMenus) {
    menuFramesWaited_ = 0;
    return;
  }
  // A screen that never opens its wipe still gets its message in time.
  constexpr int32_t kLongestMenuOpening = 120;
  if (!screens_->MenusOnScreen() && ++menuFramesWaited_ < kLongestMenuOpening) return;
  TellPending();
}

void GameStates::TellPending() {
  menuFramesWaited_ = 0;
  std::vector<std::string> reasons = std::exchange(pendingRefusals_, {});
  for (const std::string& reason : reasons) {
    if (options_.showMessage) {
      options_.showMessage(reason);
    } else {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "For the player: %s", reason.c_str());
    }
    if (options_.messageTold) options_.messageTold(reason);
  }
}

void GameStates::EngineFailed(const EngineError& error) {
  // The file the engine was reading when it failed is refused as any
  // reader's is: a pack's file takes the way that mends it, and the
  // engine's sentence reaches the player beside that file and that way.
  NoteEngineRefusal(error);
  KeepPackRefusals();
  Refused(error.what());
  SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "%s", error.what());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The race engine stopped; back to the menus.");
  // What the failed step left is let go; an error here has nowhere left to
  // go and ends the pass.
  races_->AbortSession();
  races_->DestroyView();
}

void GameStates::AfterEngineFailure() {
  if (screens_->HasMenus()) {
    EnterMenus();
  } else {
    BackToIntro();
  }
}

void GameStates::DrawRace(SceneRenderer& renderer) {
  races_->Draw(renderer, std::clamp(accumulator_ / kRaceStep, 0.0f, 1.0f));
}

MenuAction GameStates::StepAndDraw(SceneRenderer& renderer, const StateFrame& frame) {
  switch (state_) {
    case TopLevelState::kIntro: return StepIntro(renderer, frame);
    case TopLevelState::kMenus: return StepMenus(renderer, frame, true);
    case TopLevelState::kAttract: return StepAttract(renderer, frame);
    case TopLevelState::kRace: return StepRace(renderer, frame);
    case TopLevelState::kCredits: return StepCredits(renderer, frame);
  }
  return MenuAction::kNone;
}

MenuAction GameStates::StepIntro(SceneRenderer& renderer, const StateFrame& frame) {
  const IntroInput input = introInput_.Read(frame, readKeys_(), screens_->IntroPlayingVideo());
  const IntroResult answer = screens_->TickIntro(renderer, std::min(frame.frameSeconds, 0.1f), input);
  const bool video = screens_->IntroPlayingVideo();
  if (video != introVideo_) {
    if (video) {
      screens_->StopMenuMusic();
    } else {
      screens_->StartMenuMusic();
    }
    introVideo_ = video;
  }
  if (answer == IntroResult::kRunning) return MenuAction::kNone;
  if (answer == IntroResult::kSkipped && screens_->HasMenus()) {
    EnterMenus();
    // The press that ended the intro must not also act in the menus.
    return StepMenus(renderer, frame, false);
  }
  StartAttractDemo();
  if (state_ == TopLevelState::kMenus) return StepMenus(renderer, frame, false);
  if (state_ == TopLevelState::kAttract) DrawRace(renderer);
  return MenuAction::kNone;
}

MenuAction GameStates::StepAttract(SceneRenderer& renderer, const StateFrame& frame) {
  if (frame.skipRequest) skipLatch_ = true;
  accumulator_ += frame.frameSeconds;
  while (TakeStep()) {
    bool goesOn = false;
    try {
      goesOn = races_->DemoStep(skipLatch_);
    } catch (const EngineError& error) {
      EngineFailed(error);
      AfterEngineFailure();
      if (state_ == TopLevelState::kMenus) return StepMenus(renderer, frame, false);
      return MenuAction::kNone;
    }
    skipLatch_ = false;
    if (goesOn) continue;
    races_->DestroyView();
    if (screens_->HasMenus() && (races_->DemoEnding() || screens_->MainMenuAttractDemo())) {
      EnterMenus();
      return StepMenus(renderer, frame, false);
    }
    BackToIntro();
    if (state_ == TopLevelState::kMenus) return StepMenus(renderer, frame, false);
    break;
  }
  DrawRace(renderer);
  return MenuAction::kNone;
}

MenuAction GameStates::StepRace(SceneRenderer& renderer, const StateFrame& frame) {
  accumulator_ += frame.frameSeconds;
  RaceTickResult result = RaceTickResult::kGoesOn;
  try {
    while (result == RaceTickResult::kGoesOn && TakeStep()) result = races_->TickSession();
  } catch (const EngineError& error) {
    EngineFailed(error);
    state_ = TopLevelState::kMenus;
    screens_->FinishRace(RaceTickResult::kQuit, RaceResult{}, false, races_->VolumeLevels());
    return StepMenus(renderer, frame, true);
  }
  SaveCameraChoices();
  if (result == RaceTickResult::kGoesOn) {
    DrawRace(renderer);
    return MenuAction::kNone;
  }
  races_->DestroyView();
  state_ = TopLevelState::kMenus;
  if (result == RaceTickResult::kDemo) {
    screens_->StartMenuMusic();
    if (StartCreditsDemo(true)) {
      state_ = TopLevelState::kCredits;
      DrawRace(renderer);
      return MenuAction::kNone;
    }
    screens_->FinishRace(RaceTickResult::kDemo, RaceResult{}, false, races_->VolumeLevels());
  } else {
    screens_->FinishRace(result, races_->SessionResult(), races_->EffectsChanged(),
                         races_->VolumeLevels());
  }
  return StepMenus(renderer, frame, true);
}

MenuAction GameStates::StepCredits(SceneRenderer& renderer, const StateFrame& frame) {
  if (frame.skipRequest) skipLatch_ = true;
  accumulator_ += frame.frameSeconds;
  while (TakeStep()) {
    bool goesOn = false;
    try {
      goesOn = races_->DemoStep(skipLatch_);
    } catch (const EngineError& error) {
      EngineFailed(error);
    }
    screens_->AdvanceCredits(kRaceStep);
    skipLatch_ = false;
    if (goesOn) continue;
    races_->DestroyView();
    screens_->HideCredits();
    if (creditsFromRace_) {
      screens_->FinishRace(RaceTickResult::kDemo, RaceResult{}, false, races_->VolumeLevels());
    } else {
      screens_->OpenOptions();
    }
    state_ = TopLevelState::kMenus;
    return StepMenus(renderer, frame, true);
  }
  DrawRace(renderer);
  return MenuAction::kNone;
}

void GameStates::SaveCameraChoices() {
  if (options_.settings == nullptr) return;
  const std::array<int32_t, 2> cameras = races_->Cameras();
  bool changed = false;
  for (size_t p = 0; p < cameras.size(); ++p) {
    const std::string section = "Player" + std::to_string(p + 1);
    if (cameras[p] >= 0 && cameras[p] != GetIniInt(*options_.settings, section, "Camera", -1)) {
      changed = SetIniValue(*options_.settings, section, "Camera", std::to_string(cameras[p])) || changed;
    }
  }
  if (!changed) return;
  if (options_.saveSettings) {
    options_.saveSettings(*options_.settings);
  } else if (!cameraSaveRefused_) {
    // A damaged settings file that could not be kept aside is the only
    // copy the player has: it is not written over.
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Camera choices are not saved: the settings file may not be replaced.");
    cameraSaveRefused_ = true;
  }
}

bool GameStates::LoadDemoView() {
  races_->DemoStep(false);
  RaceCarEntry entry;
  entry.car = races_->DemoCar();
  entry.color = races_->DemoCarColor();
  entry.paintPath = screens_->CarPath(entry.car);
  const std::array<RaceCarEntry, 1> cars{entry};
  const bool loaded = LoadRaceView(races_->DemoTrack(), cars);
  accumulator_ = 0.0f;
  skipLatch_ = false;
  // A demo without its view is over: the engine is left idle.
  if (!loaded) {
    Refused(races_->Problem());
    races_->AbortSession();
  }
  return loaded;
}

void GameStates::StartAttractDemo() {
  runByPlayer_ = false;
  // A demo that cannot start goes where a finished one goes: the main menu
  // when there are menus, so that an idle game does not replay the intro
  // for every demo it cannot play.
  if (!races_) {
    AfterEngineFailure();
    return;
  }
  races_->EnsureSoundStarted();
  TakeNotesBeforeRace();
  try {
    if (!races_->StartDemoRace()) {
      Refused(races_->Problem());
    } else if (LoadDemoView()) {
      state_ = TopLevelState::kAttract;
      return;
    }
  } catch (const EngineError& error) {
    EngineFailed(error);
  }
  AfterEngineFailure();
}

bool GameStates::StartCreditsDemo(bool fromRace) {
  creditsFromRace_ = fromRace;
  runByPlayer_ = true;
  if (!races_) return false;
  races_->EnsureSoundStarted();
  TakeNotesBeforeRace();
  try {
    if (!races_->StartCreditsRace(fromRace)) {
      Refused(races_->Problem());
      return false;
    }
    screens_->LoadCredits();
    if (LoadDemoView()) return true;
  } catch (const EngineError& error) {
    EngineFailed(error);
  }
  screens_->HideCredits();
  return false;
}

void GameStates::StartRace() {
  runByPlayer_ = true;
  if (!races_) {
    screens_->FinishRace(RaceTickResult::kQuit, RaceResult{}, false, 0);
    return;
  }
  races_->EnsureSoundStarted();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Stopping the menu music.");
  screens_->StopMenuMusic();
  RaceSetup setup;
  screens_->FillRaceSetup(setup);
  setup.waitForStart = options_.waitForStart;
  setup.autopilot = options_.autopilot;
  accumulator_ = 0.0f;
  TakeNotesBeforeRace();
  try {
    races_->StartSession(setup);
    std::vector<RaceCarEntry> cars = races_->CollectCars();
    for (RaceCarEntry& car : cars) car.paintPath = screens_->CarPath(car.car);
    for (size_t i = 0; i < cars.size() && i < 2 && static_cast<int32_t>(i) < setup.playerCount; ++i) {
      const RacePlayerSetup& player = setup.players[i];
      if (player.paintPath) cars[i].paintPath = player.paintPath;
      cars[i].customPaint = player.customPaint;
    }
    if (LoadRaceView(races_->TrackIndex(), cars)) {
      state_ = TopLevelState::kRace;
      return;
    }
    Refused(races_->Problem());
    races_->AbortSession();
  } catch (const EngineError& error) {
    EngineFailed(error);
  }
  screens_->FinishRace(RaceTickResult::kQuit, RaceResult{}, false, races_->VolumeLevels());
}

void GameStates::AbortRace() {
  if (!races_) return;
  if (state_ == TopLevelState::kAttract || state_ == TopLevelState::kRace || state_ == TopLevelState::kCredits) {
    races_->AbortSession();
    races_->DestroyView();
    if (state_ == TopLevelState::kCredits) screens_->HideCredits();
  }
}

MenuAction GameStates::StepMenus(SceneRenderer& renderer, const StateFrame& frame, bool withNewPresses) {
  static const ControllerPad kNoPad{};
  MenuButtons buttons;
  for (size_t p = 0; p < 2; ++p) {
    const ControllerPad& pad = frame.pads != nullptr ? (*frame.pads)[p] : kNoPad;
    const uint16_t pressed = withNewPresses ? frame.newPresses[p] : 0;
    buttons.players[p] = PadToMenuButtons(pressed, frame.heldWords[p], pad, false);
  }
  MenuInput input;
  if (frame.pads != nullptr && !frame.freeCamera) {
    // The pointer's previous position is the menus' own: a move shows only
    // in the frame in which it happened.
    PointerState pointer = frame.pointer;
    pointer.previous = pointerPrevious_;
    input = BuildMenuInput((*frame.pads)[0], pointer);
    pointerPrevious_ = pointer.previous;
  }
  input.text = frame.typedText;
  input.undo = frame.undo;
  input.redo = frame.redo;
  const bool twoControllers = frame.pads != nullptr && (*frame.pads)[1].connected != 0;
  const MenuAction action = screens_->ProcessMenus(renderer, frame.frameSeconds, buttons, twoControllers, input);
  switch (action) {
    case MenuAction::kNone: return MenuAction::kNone;
    case MenuAction::kIntro:
      if (screens_->HasIntro()) {
        TellPending();
        EnterIntro();
      } else {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "This pack has no intro; staying in the menus.");
      }
      return MenuAction::kIntro;
    case MenuAction::kAttractDemo:
      // Nothing that runs unattended takes the screen before the player has
      // been told what waits for them, however soon the menus time out.
      TellPending();
      StartAttractDemo();
      return MenuAction::kAttractDemo;
    case MenuAction::kRace:
    case MenuAction::kCredits:
      pendingAfterPresent_ = action;
      return action;
    case MenuAction::kQuit:
    case MenuAction::kApplySettings:
    case MenuAction::kReinitialise: return action;
  }
  return MenuAction::kNone;
}

void GameStates::AfterPresent() {
  // What was refused in the frame just shown: the menus are on screen now.
  ShowRefusals();
  const MenuAction pending = std::exchange(pendingAfterPresent_, MenuAction::kNone);
  if (pending == MenuAction::kRace) {
    StartRace();
  } else if (pending == MenuAction::kCredits) {
    if (StartCreditsDemo(false)) {
      state_ = TopLevelState::kCredits;
    } else {
      screens_->OpenOptions();
    }
  }
}

namespace {

class FrontEndScreens : public StateScreens {
 public:
  FrontEndScreens(std::unique_ptr<IntroScreen> intro, std::unique_ptr<Menus> menus, std::function<void()> startMusic,
                  std::function<void()> stopMusic, PackEntry cartridge, const FontSet* fonts, PackTreeOrigin origin)
      : intro_(std::move(intro)),
        menus_(std::move(menus)),
        startMusic_(std::move(startMusic)),
        stopMusic_(std::move(stopMusic)),
        cartridge_(std::move(cartridge)),
        fonts_(fonts),
        origin_(std::move(origin)) {}
  ~FrontEndScreens() override { HideCredits(); }

  bool HasIntro() const override { return intro_ != nullptr; }
  void RestartIntro() override { brackwind::RestartIntro(*intro_); }
  IntroResult TickIntro(SceneRenderer& renderer, float seconds, const IntroInput& input) override {
    const float black[4] = {0, 0, 0, 1};
    renderer.BeginScene(black);
    const IntroResult answer = brackwind::TickIntro(*intro_, seconds, input);
    DrawLegalScreen(*intro_, renderer);
    return answer;
  }
  bool IntroPlayingVideo() const override { return intro_ && IntroIsPlayingVideo(*intro_); }
  bool IntroShowsVideoControls() const override { return intro_ && brackwind::IntroShowsVideoControls(*intro_); }
  void DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height, float aspect) override {
    if (intro_ && brackwind::IntroShowsVideoControls(*intro_)) {
      DrawIntroVideoControls(*intro_, overlay, width, height, aspect);
    }
  }

  bool HasMenus() const override { return menus_ != nullptr; }
  void ReturnToMainMenu() override { menus_->ReturnToMainMenu(); }
  MenuAction ProcessMenus(SceneRenderer& renderer, float seconds, const MenuButtons& buttons, bool twoControllers,
                        const MenuInput& input) override {
    const float black[4] = {0, 0, 0, 1};
    renderer.BeginScene(black);
    if (const std::optional<DrawViewport> clip =
            MenusFrameClip(renderer.Settings().freeCamera, renderer.Window().WideMenus(),
                           static_cast<float>(renderer.Window().frameWidth()),
                           static_cast<float>(renderer.Window().frameHeight()))) {
      renderer.SetClip(*clip);
    }
    return menus_->Process(renderer, seconds, buttons, twoControllers, input);
  }
  int32_t MenuPlayerCount() const override { return menus_->PlayerCount(); }
  bool MainMenuShown() const override { return menus_->CurrentScreen() == MenuScreen::kMainMenu; }
  bool MenusOnScreen() const override { return menus_ && menus_->Scene().Wipe().value == 1.0f; }
  bool ShowsRaceOutcome() const override {
    if (!menus_) return false;
    const MenuScreen screen = menus_->CurrentScreen();
    return screen == MenuScreen::kResults ||
           (screen == MenuScreen::kDataLoadSave && menus_->dataEntry != MenuContext::DataEntry::kMenu);
  }

  void StartMenuMusic() override {
    if (startMusic_) startMusic_();
  }
  void StopMenuMusic() override {
    if (stopMusic_) stopMusic_();
  }

  void FillRaceSetup(RaceSetup& setup) override {
    if (menus_) menus_->FillRaceSetup(setup);
  }
  void FinishRace(RaceTickResult end, const RaceResult& result, bool effectsChanged, uint64_t levels) override {
    if (menus_) menus_->FinishRace(end, result, effectsChanged, levels);
  }
  void OpenOptions() override {
    if (menus_) menus_->OpenOptions();
  }
  bool WantsTextInput() const override { return menus_ && menus_->WantsTextInput(); }
  bool MainMenuAttractDemo() const override { return menus_ && menus_->mainMenu.settings.attractDemo; }
  std::optional<std::filesystem::path> CarPath(int32_t car) const override {
    return menus_ ? menus_->CarPath(car) : std::nullopt;
  }

  void LoadCredits() override {
    credits_.Load(cartridge_);
    if (fonts_ == nullptr) return;
    raceFrameHooks.credits = [this](RaceView&, SceneRenderer& renderer) { credits_.Draw(renderer, *fonts_); };
    creditsShown_ = true;
  }
  void AdvanceCredits(float seconds) override { credits_.Advance(seconds); }
  void HideCredits() override {
    if (!creditsShown_) return;
    raceFrameHooks.credits = nullptr;
    creditsShown_ = false;
  }

  FrontEndRefusal RefusalOf(const std::vector<std::filesystem::path>& files) override {
    return WayOfRefusedFiles(origin_, files).value_or(FrontEndRefusal{});
  }
  bool IsPackFile(const std::filesystem::path& file) const override {
    return brackwind::IsPackFile(origin_, file);
  }

 private:
  std::unique_ptr<IntroScreen> intro_;
  std::unique_ptr<Menus> menus_;
  std::function<void()> startMusic_;
  std::function<void()> stopMusic_;
  PackEntry cartridge_;  // the pass's n64/base, which holds the credits
  const FontSet* fonts_;
  CreditsRoll credits_;
  bool creditsShown_ = false;
  PackTreeOrigin origin_;
};

}  // namespace

std::unique_ptr<StateScreens> MakeFrontEndScreens(std::unique_ptr<IntroScreen> intro, std::unique_ptr<Menus> menus,
                                                  std::function<void()> startMusic, std::function<void()> stopMusic,
                                                  PackEntry cartridge, const FontSet* fonts, PackTreeOrigin origin) {
  return std::make_unique<FrontEndScreens>(std::move(intro), std::move(menus), std::move(startMusic),
                                           std::move(stopMusic), std::move(cartridge), fonts, std::move(origin));
}

namespace {

// What puts the refused files right is the pass's to decide: the pass ends
// with the refusal, and the game goes on without the mod, asks for a new
// import, or tells the player. The log says what could not be built.
void TakeTheWayOf(FrontEndRequest& request, const PackTreeOrigin& origin,
                  const std::vector<std::filesystem::path>& refused, const char* what) {
  request.refusal = DecideRefusal(origin, refused, what);
  const FrontEndRefusal& way = *request.refusal;
  const std::string file =
      way.shown.empty() ? std::string("no file was refused")
                        : (way.pack.empty() ? "the file " : "asset pack " + way.pack + "'s file ") + way.shown +
                              " cannot be used";
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot build %s: %s.", what, file.c_str());
}

// The pass's menus from its pack, its folders and settings, with the run's
// overrides; nothing when they cannot be built.
std::unique_ptr<Menus> BuildPassMenus(const FrontEndRequest& request, const nlohmann::json& metadata) {
  MenusSetup setup;
  setup.menuAssetDirectory = request.baseDirectory;
  setup.menuAssets = request.assets / "n64/base";
  setup.dataDirectory = request.dataDirectory;
  setup.cacheDirectory = request.cacheDirectory;
  setup.settings = request.settings;
  setup.settingsPath = request.settingsFile;
  setup.settingsMayOverwrite = request.settingsMayOverwrite;
  setup.dataRoots = {request.assetsRoot};
  setup.assetPack = request.packName;
  setup.region = request.region;
  setup.packMetadata = metadata;
  setup.paintShop = MenusPaintShop();
  std::unique_ptr<Menus> menus = BuildMenus(*request.renderer, setup);
  if (menus) {
    ApplyRunOverridesToMenus(*menus, request);
    menus->menuMusic = request.startMenuMusic;
  }
  return menus;
}

// What the pass must show and could not build, when the pass is refused
// for it: a pack that holds the menus' table and could not build them
// (whether or not a reader noted a file: a folder in a file's place, a
// picture past its size), or an intro that a reader refused.
const char* UnbuiltScreens(const FrontEndRequest& request, bool intro, bool menus,
                           const std::vector<std::filesystem::path>& refused) {
  std::error_code error;
  const bool holdsMenus =
      std::filesystem::exists(std::filesystem::symlink_status(request.baseDirectory / "data" / "menus.json", error));
  if ((menus || !holdsMenus) && (intro || refused.empty())) return nullptr;
  return !intro && !menus ? "the intro and the menus" : !menus ? "the menus" : "the intro";
}

// The race half of the pass's states, over its session and renderer.
std::unique_ptr<RaceRunner> PassRaces(const FrontEndRequest& request) {
  PassRaceSetup raceSetup;
  raceSetup.renderer = request.renderer;
  raceSetup.session = request.raceSession;
  raceSetup.assets = request.assets;
  raceSetup.dataDirectory = request.dataDirectory;
  raceSetup.playEffects = request.playEffects;
  raceSetup.cdMusic = request.cdMusic;
  raceSetup.raceSoundStarted = request.raceSoundStarted;
  return MakePassRaceRunner(raceSetup);
}

// The run's choices that the pass's races take from outside the menus, and
// where the players' camera choices are saved.
RaceOptions PassRaceOptions(const FrontEndRequest& request) {
  RaceOptions options;
  options.waitForStart = request.waitForStart;
  options.autopilot = request.autopilot;
  options.settings = request.settings;
  options.showMessage = request.showMessage;
  options.messageTold = request.messageTold;
  if (request.settings != nullptr && request.settingsMayOverwrite && !request.settingsFile.empty()) {
    auto writer = std::make_shared<SettingsWriter>(request.settingsFile, "Cannot save camera settings.");
    options.saveSettings = [writer](const GameConfig& settings) { writer->Save(settings); };
  }
  return options;
}

}  // namespace

std::unique_ptr<TopLevelStates> BuildGameStates(FrontEndRequest& request) {
  if (request.renderer == nullptr) return nullptr;
  SceneRenderer& renderer = *request.renderer;
  const nlohmann::json noMetadata = nlohmann::json::object();
  const nlohmann::json& metadata =
      request.packMetadata != nullptr && request.packMetadata->is_object() ? *request.packMetadata : noMetadata;

  const PackTreeOrigin origin = PassTreeOrigin(request);
  if (!request.refusedBefore.empty()) {
    TakeTheWayOf(request, origin, request.refusedBefore, "the game's text, fonts or description");
    return nullptr;
  }

  TakeRefusedFiles();  // only what this build refuses counts
  std::unique_ptr<IntroScreen> intro =
      LoadTitleScreen(request, [&](const PackEntry& baseDirectory, const std::string& region) {
        return LoadIntroSequence(renderer, baseDirectory, region, request.assets, metadata);
      });
  std::unique_ptr<Menus> menus = BuildPassMenus(request, metadata);

  const std::vector<std::filesystem::path> refused = TakeRefusedFiles();
  if (const char* unbuilt = UnbuiltScreens(request, intro != nullptr, menus != nullptr, refused)) {
    TakeTheWayOf(request, origin, refused, unbuilt);
    return nullptr;
  }
  if (!intro && !menus) {
    // A pack of engine files alone: the pass decides what it shows.
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "This pack has neither an intro nor menus.");
    return nullptr;
  }
  std::unique_ptr<StateScreens> screens = MakeFrontEndScreens(std::move(intro), std::move(menus), request.startMenuMusic,
                                                             request.stopMenuMusic, request.assets / "n64/base",
                                                             request.fonts, origin);
  auto states = std::make_unique<GameStates>(std::move(screens), PassRaces(request), PassRaceOptions(request));
  // A file that the screens were built without (the paint shop's cartridge
  // settings, say) takes its way at the first frame, as one refused later
  // does.
  states->HoldRefusals(refused);
  return states;
}

}  // namespace brackwind
