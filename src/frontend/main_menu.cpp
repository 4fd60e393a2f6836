/*
 * Runs the main menu and turns the chosen row into the next screen, mode or action on the shared
 * menu context. Process is the frame's entry point: it watches the pad for the unlock sequence,
 * sets the screen up when needed, runs the choice list and hands the list's report to Step. The
 * entry state links the frames: Step leaves it at "afresh" or "again", and the next Process then
 * calls Enter, which settles the row and sets it to running. ReadMainMenuSettings stands apart and
 * fills the title, idle time and demo switch from the pack's metadata.
 */
#include "frontend/main_menu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/n64_mixer.h"
#include "menuscene/choice_list.h"
#include "menuscene/menu_scene.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/controller_pad.h"

namespace brackwind {

namespace {

// Ten single buttons, none of which moves, confirms or leaves the list, so
// that entering the sequence never disturbs the carousel.
constexpr std::array<uint16_t, 10> kUnlockSequence = {
    pad_bits::kL,     pad_bits::kCUp,   pad_bits::kR,    pad_bits::kCDown, pad_bits::kL,
    pad_bits::kCLeft, pad_bits::kR,     pad_bits::kCRight, pad_bits::kCUp, pad_bits::kCDown,
};

}  // namespace

std::span<const uint16_t> GamewinUnlockSequence() { return kUnlockSequence; }

// Advances one step for each frame with a new press that matches the sequence. Frames without a
// new press, including releases, leave the progress alone, so there is no time limit between
// buttons.
void MainMenuScreen::WatchUnlock(MenuContext& context, uint16_t held) {
  // Keeps only buttons that went down since the last call: held 0b0011 after 0b0001 gives 0b0010.
  // A button held on from the step before therefore does not spoil the next one.
  const auto pressed = static_cast<uint16_t>(held & ~previousPad_);
  previousPad_ = held;
  if (pressed == 0) {
    return;
  }
  // The whole press mask is compared, so two buttons going down in the same frame match no step
  // and break the sequence.
  if (unlockProgress_ < kUnlockSequence.size() && pressed == kUnlockSequence[unlockProgress_]) {
    ++unlockProgress_;
  } else {
    // A wrong press that is itself the first button already counts as a new start: L, C-up, L
    // leaves the progress at 1, not 0.
    unlockProgress_ = pressed == kUnlockSequence[0] ? 1 : 0;
  }
  if (unlockProgress_ == kUnlockSequence.size()) {
    unlockProgress_ = 0;
    context.gamewinUnlocked = true;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unlocking GAMEWIN track selection.");
  }
}

// The order decides the row: a return target is applied first, then an afresh entry overrides it
// with the championship row. With neither, the row stays where the player left it.
void MainMenuScreen::Enter(MenuContext& context) {
  context.playerCount = 2;
  if (context.mainMenuReturn == MainMenuReturn::kChampionship) {
    row_ = static_cast<int32_t>(MainMenuRow::kChampionship);
  } else if (context.mainMenuReturn == MainMenuReturn::kTimeAttack) {
    row_ = static_cast<int32_t>(MainMenuRow::kTimeAttack);
  }
  // The target is used up here, so it cannot move the row again on a later entry.
  context.mainMenuReturn = MainMenuReturn::kKeep;
  if (entry_ == ScreenEntry::kAfresh) {
    row_ = static_cast<int32_t>(MainMenuRow::kChampionship);
  }
  entry_ = ScreenEntry::kRunning;
}

// Acts on the list's report and returns the entry state, which stays unchanged when there is no
// report. Leaving the list, whether by the player or by time-out, resets the menu for its next
// visit.
ScreenEntry MainMenuScreen::Step(MenuContext& context, ListResult result, bool paintShopAvailable, bool timedOut) {
  // Any report of the list ends the notice; a new choice may set it again.
  if (result != ListResult::kNone) paintShopMissingShown_ = false;
  if (result == ListResult::kLeft) {
    // The demo needs both the setting and a time-out; a player who backs out goes to the intro
    // even with the setting on.
    context.SetAction(settings.attractDemo && timedOut ? MenuAction::kAttractDemo : MenuAction::kIntro);
    return entry_ = ScreenEntry::kAfresh;
  }
  if (result != ListResult::kChosen) return entry_;
  // Cleared for every choice, so that only the paint shop row below can leave it set.
  context.paintShopVisit = false;
  // Set before the switch so that it holds for each row, the refused paint shop too: the next
  // Process enters again but keeps the row.
  entry_ = ScreenEntry::kAgain;
  switch (static_cast<MainMenuRow>(row_)) {
    case MainMenuRow::kChampionship:
      context.EnterSeasonRace();
      break;
    case MainMenuRow::kArcade:
      context.mode = MenuContext::kArcade;
      context.playerCount = 2;
      context.SetScreen(MenuScreen::kPlayerCountSelect);
      break;
    case MainMenuRow::kPractice:
      context.mode = MenuContext::kPractice;
      context.playerCount = 2;
      context.SetScreen(MenuScreen::kPlayerCountSelect);
      break;
    case MainMenuRow::kPaintShop:
      if (!paintShopAvailable) {
        // Nothing to paint with: the menu comes back with the reason
        // rather than after a car choice that leads nowhere.
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The paint shop is not available; showing the main menu.");
        // Set after the clearing at the top of Step, so it lasts until the list's next report. No
        // screen is set here, which leaves the context's screen as it was.
        paintShopMissingShown_ = true;
        break;
      }
      context.paintShopVisit = true;
      context.playerCount = 1;
      context.SetScreen(MenuScreen::kCarSelect);
      break;
    case MainMenuRow::kLoadSave:
      context.dataEntry = MenuContext::DataEntry::kMenu;
      context.SetScreen(MenuScreen::kDataLoadSave);
      break;
    case MainMenuRow::kOptions:
      context.SetScreen(MenuScreen::kOptions);
      break;
    case MainMenuRow::kTimeAttack:
    // A row value outside the enum is handled like time attack.
    default:
      context.EnterTimeAttack();
      break;
  }
  return entry_;
}

void MainMenuScreen::Draw(const MenuScene& scene, SceneRenderer& renderer) const {
  if (!paintShopMissingShown_) return;
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(scene.Font(), renderer, "%wwThis asset pack has no paint shop.", 160, 54, MenuTextStyle(10, 1),
           projection.data());
}

// Call once per frame. The frame that enters the screen also runs the list, so setting up costs no
// extra frame.
void MainMenuScreen::Process(MenuContext& context, SceneRenderer& renderer, float seconds, const MenuButtons& buttons,
                             bool paintShopAvailable) {
  WatchUnlock(context, buttons.players[0].held);
  MenuScene& scene = context.Scene();
  if (entry_ != ScreenEntry::kRunning) {
    // The row is settled first; the scene's own entry does not read it.
    Enter(context);
    scene.ResetScreen();
    const N64MixerState* mixer = GetN64MixerState();
    // Music is started only if the mixer has fewer than 8 voices and a callback is set; otherwise
    // entry goes on without it.
    if (mixer != nullptr && mixer->voiceCount < 8 && context.menuMusic) {
      context.menuMusic();
    }
    scene.panel = MenuPanel{scene.TitleTexture(), 25, 14, 280, 32};
    scene.idleTimeout = settings.idleSeconds;
  }

  // The list gets the address of row_, the same member Step reads after the list has run.
  const ChoiceList list{.title = settings.title,
                        .items = items_,
                        .selected = &row_,
                        .isSelectable = {},
                        .primaryColour = {0, 0, 0},
                        .environmentColour = {64, 64, 64}};
  // Only the first player's buttons are passed, as with the unlock sequence.
  const ListResult result =
      ToListResult(scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list));
  // Why the paint shop entry brought the menu back, until the next choice.
  if (result == ListResult::kNone) Draw(scene, renderer);
  // The result need not be kept, since Step stores the same value in entry_ for the next frame.
  Step(context, result, paintShopAvailable, scene.TimedOut());
}

// Keys are read in a fixed order, and absent ones leave their setting alone. The first value of a
// wrong type logs a warning and ends the reading: a bad idle time keeps a title already taken but
// leaves the demo switch unread.
void ReadMainMenuSettings(MainMenuSettings& settings, const nlohmann::json& packMetadata) {
  if (!packMetadata.is_object()) {
    return;
  }
  auto wrongType = [] {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Invalid asset-pack menu settings.");
  };
  if (const auto title = packMetadata.find("mainMenuTitle"); title != packMetadata.end()) {
    if (!title->is_string()) return wrongType();
    settings.title = title->get<std::string>();
  }
  if (const auto idle = packMetadata.find("mainMenuIdleSeconds"); idle != packMetadata.end()) {
    if (!idle->is_number()) return wrongType();
    const double seconds = idle->get<double>();
    // A non-finite number is passed over without a warning, and reading goes on. Others are
    // clamped: -1 becomes 0 and 5000 becomes 3600.
    if (std::isfinite(seconds)) {
      settings.idleSeconds = static_cast<float>(std::clamp(seconds, 0.0, 3600.0));
    }
  }
  if (const auto attract = packMetadata.find("mainMenuAttractDemo"); attract != packMetadata.end()) {
    if (!attract->is_boolean()) return wrongType();
    settings.attractDemo = attract->get<bool>();
  }
}

}  // namespace brackwind
