#include <SDL3/SDL.h>

#include <array>

#include "audio/n64_mixer.h"
#include "frontend/menus.h"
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

void WatchUnlock(Menus& menus, uint16_t held) {
  const auto pressed = static_cast<uint16_t>(held & ~menus.previousPad);
  menus.previousPad = held;
  if (pressed == 0) {
    return;
  }
  if (menus.unlockProgress < kUnlockSequence.size() && pressed == kUnlockSequence[menus.unlockProgress]) {
    ++menus.unlockProgress;
  } else {
    menus.unlockProgress = pressed == kUnlockSequence[0] ? 1 : 0;
  }
  if (menus.unlockProgress == kUnlockSequence.size()) {
    menus.unlockProgress = 0;
    menus.gamewinUnlocked = true;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unlocking GAMEWIN track selection.");
  }
}

}  // namespace

std::span<const uint16_t> GamewinUnlockSequence() { return kUnlockSequence; }

void ProcessMainMenu(Menus& menus, SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  WatchUnlock(menus, buttons.players[0].held);
  MenuScene& scene = menus.Scene();
  if (menus.mainMenuState != ScreenEntry::kRunning) {
    menus.playerCount = 2;
    scene.ResetScreen();
    const N64MixerState* mixer = GetN64MixerState();
    if (mixer != nullptr && mixer->voiceCount < 8 && menus.menuMusic) {
      menus.menuMusic();
    }
    scene.panel = MenuPanel{scene.TitleTexture(), 25, 14, 280, 32};
    scene.idleTimeout = menus.mainMenuIdleSeconds;
    if (menus.mainMenuReturn == 1) {
      menus.mainMenuRow = 0;
    } else if (menus.mainMenuReturn == 2) {
      menus.mainMenuRow = 2;
    }
    menus.mainMenuReturn = 0;
    if (menus.mainMenuState == ScreenEntry::kAfresh) {
      menus.mainMenuRow = 0;
    }
    menus.mainMenuState = ScreenEntry::kRunning;
  }

  ChoiceList list;
  list.title = menus.mainMenuTitle;
  list.items = menus.mainMenuItems;
  list.selected = &menus.mainMenuRow;
  list.primaryColour = {0, 0, 0};
  list.environmentColour = {64, 64, 64};
  const int32_t result = scene.RunChoiceList(renderer, seconds, std::span(buttons.players).first(1), list);
  // Why the paint shop entry brought the menu back, until the next choice.
  if (menus.paintShopMissingShown && result == 0) {
    const Matrix4 projection = MenuProjection(renderer);
    DrawText(scene.Font(), renderer, "%wwThis asset pack has no paint shop.", 160, 54, MenuTextStyle(10, 1),
             projection.data());
  } else if (result != 0) {
    menus.paintShopMissingShown = false;
  }

  if (result == 1) {
    menus.paintShopVisit = false;
    switch (menus.mainMenuRow) {
      case 0:
        menus.EnterSeasonRace();
        break;
      case 1:
        menus.mode = Menus::kArcade;
        menus.playerCount = 2;
        menus.SetScreen(Menus::kPlayerCountSelect);
        break;
      case 3:
        menus.mode = Menus::kPractice;
        menus.playerCount = 2;
        menus.SetScreen(Menus::kPlayerCountSelect);
        break;
      case 4:
        if (!menus.paintShop) {
          // Nothing to paint with: the menu comes back with the reason
          // rather than after a car choice that leads nowhere.
          SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The paint shop is not available; showing the main menu.");
          menus.paintShopMissingShown = true;
          break;
        }
        menus.paintShopVisit = true;
        menus.playerCount = 1;
        menus.SetScreen(Menus::kCarSelect);
        break;
      case 5:
        menus.dataEntry = Menus::DataEntry::kMenu;
        menus.SetScreen(Menus::kDataLoadSave);
        break;
      case 6:
        menus.SetScreen(Menus::kOptions);
        break;
      default:
        menus.EnterTimeAttack();
        break;
    }
    menus.mainMenuState = ScreenEntry::kAgain;
  } else if (result == 2) {
    menus.SetAction(menus.mainMenuAttractDemo && scene.TimedOut() ? MenuAction::kAttractDemo : MenuAction::kIntro);
    menus.mainMenuState = ScreenEntry::kAfresh;
  }
}

}  // namespace brackwind
