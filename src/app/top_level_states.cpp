#include "app/top_level_states.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <SDL3/SDL.h>

#include "frontend/menus.h"
#include "render/scene_renderer.h"

namespace brackwind {
namespace {

constexpr float kSeekFirstRepeat = 0.35f;
constexpr float kSeekRepeat = 0.15f;
constexpr uint16_t kAllCButtons = 0x000F;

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
  input.showVersion = (frame.heldWords[0] & kAllCButtons) == kAllCButtons || (keys.infoKey && keys.shift);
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

GameStates::GameStates(std::unique_ptr<StateScreens> screens, IntroKeys (*readKeys)())
    : screens_(std::move(screens)), readKeys_(readKeys) {
  if (screens_->HasIntro()) {
    state_ = TopLevelState::kIntro;
    introVideo_ = screens_->IntroPlayingVideo();
  } else {
    EnterMenus();
  }
}

int32_t GameStates::PlayerCount() const {
  return state_ == TopLevelState::kMenus ? screens_->MenuPlayerCount() : 1;
}

bool GameStates::MainMenuShown() const { return state_ == TopLevelState::kMenus && screens_->MainMenuShown(); }

bool GameStates::IntroPlayingVideo() const {
  return state_ == TopLevelState::kIntro && screens_->IntroPlayingVideo();
}

bool GameStates::IntroShowsVideoControls() const {
  return state_ == TopLevelState::kIntro && screens_->IntroShowsVideoControls();
}

void GameStates::DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height) {
  if (state_ == TopLevelState::kIntro) screens_->DrawVideoControls(overlay, width, height);
}

void GameStates::EnterMenus() {
  screens_->ReturnToMainMenu();
  state_ = TopLevelState::kMenus;
}

void GameStates::EnterIntro() {
  screens_->RestartIntro();
  state_ = TopLevelState::kIntro;
}

void GameStates::AttractDemoNotBuilt() {
  if (screens_->HasMenus()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The attract demo is not built yet; showing the main menu.");
    EnterMenus();
  } else {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The attract demo is not built yet; playing the intro again.");
    EnterIntro();
  }
}

MenuAction GameStates::StepAndDraw(SceneRenderer& renderer, const StateFrame& frame) {
  switch (state_) {
    case TopLevelState::kIntro: return StepIntro(renderer, frame);
    case TopLevelState::kMenus: return StepMenus(renderer, frame, true);
    default:
      // Only the intro and the menus are entered: the race states need the
      // race view.
      EnterMenus();
      return StepMenus(renderer, frame, true);
  }
}

MenuAction GameStates::StepIntro(SceneRenderer& renderer, const StateFrame& frame) {
  const IntroInput input = introInput_.Read(frame, readKeys_(), screens_->IntroPlayingVideo());
  const int32_t answer = screens_->TickIntro(renderer, std::min(frame.frameSeconds, 0.1f), input);
  const bool video = screens_->IntroPlayingVideo();
  if (video != introVideo_) {
    if (video) {
      screens_->StopMenuMusic();
    } else {
      screens_->StartMenuMusic();
    }
    introVideo_ = video;
  }
  if (answer == kIntroRunning) return MenuAction::kNone;
  if (answer == kIntroSkipped && screens_->HasMenus()) {
    EnterMenus();
  } else {
    AttractDemoNotBuilt();
    if (state_ != TopLevelState::kMenus) return MenuAction::kNone;
  }
  // The press that ended the intro must not also act in the menus.
  return StepMenus(renderer, frame, false);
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
  if (frame.pads != nullptr) {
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
  const uint32_t action = screens_->ProcessMenus(renderer, frame.frameSeconds, buttons, twoControllers, input);
  switch (action) {
    case Menus::kNoAction: return MenuAction::kNone;
    case 1: return MenuAction::kQuit;
    case Menus::kActionIntro:
      if (screens_->HasIntro()) {
        EnterIntro();
      } else {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "This pack has no intro; staying in the menus.");
      }
      return MenuAction::kIntro;
    case Menus::kActionAttractDemo: AttractDemoNotBuilt(); return MenuAction::kAttractDemo;
    case Menus::kActionStartRace:
    case Menus::kActionCredits:
      pendingAfterPresent_ = action;
      return static_cast<MenuAction>(action);
    case Menus::kActionApplySettings: return MenuAction::kApplySettings;
    case Menus::kActionReinitialise: return MenuAction::kReinitialise;
    default: return MenuAction::kNone;
  }
}

void GameStates::AfterPresent() {
  const uint32_t pending = std::exchange(pendingAfterPresent_, 0);
  if (pending == 0) return;
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s are not built yet; showing the main menu.",
              pending == Menus::kActionStartRace ? "Races" : "The credits");
  EnterMenus();
}

namespace {

class FrontEndScreens : public StateScreens {
 public:
  FrontEndScreens(std::unique_ptr<IntroScreen> intro, std::unique_ptr<Menus> menus, std::function<void()> startMusic,
                  std::function<void()> stopMusic)
      : intro_(std::move(intro)),
        menus_(std::move(menus)),
        startMusic_(std::move(startMusic)),
        stopMusic_(std::move(stopMusic)) {}

  bool HasIntro() const override { return intro_ != nullptr; }
  void RestartIntro() override { brackwind::RestartIntro(*intro_); }
  int32_t TickIntro(SceneRenderer& renderer, float seconds, const IntroInput& input) override {
    const float black[4] = {0, 0, 0, 1};
    renderer.BeginScene(black);
    const int32_t answer = brackwind::TickIntro(*intro_, seconds, input);
    DrawLegalScreen(*intro_, renderer);
    return answer;
  }
  bool IntroPlayingVideo() const override { return intro_ && IntroIsPlayingVideo(*intro_); }
  bool IntroShowsVideoControls() const override { return intro_ && brackwind::IntroShowsVideoControls(*intro_); }
  void DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height) override {
    if (intro_ && brackwind::IntroShowsVideoControls(*intro_)) {
      DrawIntroVideoControls(*intro_, overlay, width, height, 0.0f);
    }
  }

  bool HasMenus() const override { return menus_ != nullptr; }
  void ReturnToMainMenu() override { menus_->ReturnToMainMenu(); }
  uint32_t ProcessMenus(SceneRenderer& renderer, float seconds, const MenuButtons& buttons, bool twoControllers,
                        const MenuInput& input) override {
    const float black[4] = {0, 0, 0, 1};
    renderer.BeginScene(black);
    return menus_->Process(renderer, seconds, buttons, twoControllers, input);
  }
  int32_t MenuPlayerCount() const override { return menus_->PlayerCount(); }
  bool MainMenuShown() const override { return menus_->CurrentScreen() == Menus::kMainMenu; }

  void StartMenuMusic() override {
    if (startMusic_) startMusic_();
  }
  void StopMenuMusic() override {
    if (stopMusic_) stopMusic_();
  }

 private:
  std::unique_ptr<IntroScreen> intro_;
  std::unique_ptr<Menus> menus_;
  std::function<void()> startMusic_;
  std::function<void()> stopMusic_;
};

}  // namespace

std::unique_ptr<TopLevelStates> BuildGameStates(FrontEndRequest& request) {
  if (request.renderer == nullptr) return nullptr;
  SceneRenderer& renderer = *request.renderer;
  const nlohmann::json noMetadata = nlohmann::json::object();
  const nlohmann::json& metadata =
      request.packMetadata != nullptr && request.packMetadata->is_object() ? *request.packMetadata : noMetadata;

  std::unique_ptr<IntroScreen> intro =
      LoadIntroSequence(renderer, request.baseDirectory, request.region, request.assetDirectory, metadata);

  MenusSetup setup;
  setup.menuAssetDirectory = request.baseDirectory;
  setup.dataDirectory = request.dataDirectory;
  setup.cacheDirectory = request.cacheDirectory;
  setup.settings = request.settings;
  setup.settingsPath = request.settingsFile;
  setup.dataRoots = {request.assetsRoot};
  setup.assetPack = request.packName;
  setup.region = request.region;
  setup.packMetadata = metadata;
  std::unique_ptr<Menus> menus = BuildMenus(renderer, setup);
  if (menus) menus->menuMusic = request.startMenuMusic;

  if (!intro && !menus) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "This pack has neither an intro nor menus.");
    return nullptr;
  }
  return std::make_unique<GameStates>(
      std::make_unique<FrontEndScreens>(std::move(intro), std::move(menus), request.startMenuMusic,
                                        request.stopMenuMusic));
}

}  // namespace brackwind
