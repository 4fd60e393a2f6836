// Screen 5: loading and saving the season, the ghost and the options as
// Controller Pak notes. From the main menu it offers six rows; after a race
// that was not saved automatically it asks to save the season or the ghost.
// Saving over a stored season or ghost asks first; a store without room
// and a failed write are reported, and the player may try again.
#include <SDL3/SDL_log.h>

#include <array>
#include <span>
#include <string>

#include "frontend/menus.h"
#include "frontend/race_flow.h"
#include "menuscene/menu_layer.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"

namespace brackwind {

namespace {

constexpr std::array<const char*, 6> kRowTexts = {"LOAD SEASON DATA",    "SAVE SEASON DATA", "LOAD GHOST CAR DATA",
                                                  "SAVE GHOST CAR DATA", "LOAD OPTIONS",     "SAVE OPTIONS"};

struct NoteOfRow {
  std::string_view name;
  uint64_t size;
};
NoteOfRow NoteFor(int32_t row) {
  if (row <= 1) return {kSeasonNoteName, kSeasonNoteBytes};
  if (row <= 3) return {kGhostNoteName, kGhostNoteBytes};
  return {kOptionsNoteName, kOptionsNoteBytes};
}

using Rgb = std::array<uint32_t, 3>;

// Text in the 320 x 240 grid on the 2-D layer: size, alignment and
// the two colours (top, then bottom) set before each draw.
void LayerText(MenuLayer& flat, std::string_view text, int32_t x, int32_t y, int32_t size, int32_t align, Rgb top,
               Rgb bottom, int32_t lineHeight = 0, std::span<const int32_t> advances = {}) {
  flat.textStyle.size = size;
  flat.textStyle.align = align;
  flat.SetTextStyle(top[0], top[1], top[2], bottom[0], bottom[1], bottom[2]);
  flat.DrawText(text, x, y, lineHeight, advances);
}

// A message box: the layer's raised bevelled box, 3 units thick, grey 128,
// in the 640 x 480 units of the menu projection.
void LayerBox(MenuLayer& flat, int32_t x, int32_t y, int32_t width, int32_t height) {
  flat.DrawBevelBox(x, y, width, height, 3, false, false, 128);
}

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kMessageBottom = {255, 245, 0};

// Line advances of the five-line "store full" messages.
constexpr std::array<int32_t, 4> kFullMessageAdvances = {13, 13, 19, 13};

}  // namespace

void Menus::ProcessDataLoadSave(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = Scene();
  // The screen draws on the 2-D layer; without it (the menus keep it only
  // when the paint shop, which reads its pictures, was set up) or without a
  // note store there is nothing to show.
  if (!layer || !pak) {
    SetScreen(kMainMenu);
    return;
  }
  MenuLayer& flat = *layer;
  if (!dataEntered) {
    dataEntered = true;
    dataActive = true;
    dataNoteLoaded = false;
    dataError = 0;
    dataWaitSeconds = 0.0f;
    dataRow = dataEntryMode == 1 ? 1 : dataEntryMode == 2 ? 3 : 0;
    dataState = 0;
    for (LayerImage* image : {flat.backgroundImage, flat.panelImage}) {
      if (image != nullptr) flat.LoadImage(*image);
    }
    scene.ResetScreen();
    scene.StartEnter(false, false);
  }
  scene.Update(seconds);
  flat.BeginFrame(renderer);
  flat.DrawBackground({96, 0, 128});
  if (flat.panelImage != nullptr) flat.DrawImage(*flat.panelImage, flat.panelImage->x, flat.panelImage->y + 8);
  LayerText(flat, dataEntryMode != 0 ? "%ryDATA SAVE" : "%ryDATA LOAD/SAVE", 160, 41, 30, 1, kWhite, kWhite);

  const PlayerMenuButtons& first = buttons.players[0];
  const bool press = first.select || first.back;
  const NoteOfRow note = NoteFor(dataRow);
  const bool loadRow = dataRow % 2 == 0;
  auto backToMenu = [&] {
    if (dataEntryMode != 0) {
      dataState = 11;
    } else {
      scene.FadeTo(1.0f);
      dataState = 1;
    }
  };

  switch (dataState) {
    case 0:
      if (scene.TransitionDone()) dataState = 1;
      break;
    case 1:
      dataActive = true;
      if (dataEntryMode == 0) {
        if (first.down) dataRow = (dataRow + 1) % 6;
        if (first.up) dataRow = (dataRow + 5) % 6;
      }
      if (first.select) {
        dataState = 2;
      } else if (first.back) {
        dataState = 11;
      }
      break;
    case 2:
      scene.FadeTo(0.0f);
      dataState = 3;
      break;
    case 3:
      // Five game steps after the fade, however fast the frames come.
      if (scene.MusicFadeDone() && MenuStepsElapsed(dataWaitSeconds += seconds, 5)) {
        dataWaitSeconds = 0.0f;
        dataState = 4;
      }
      break;
    case 4:
      dataNote = ReadSavedNote(*this, note.name);
      if (dataNote) {
        dataState = loadRow ? 5 : dataRow == 5 ? 8 : 7;
      } else if (loadRow) {
        dataError = 1;
        dataState = 9;
      } else {
        dataState = 6;
      }
      break;
    case 5: {
      const int32_t chooser = scene.ChoosingPlayer() == 1 ? 1 : 0;
      bool accepted = false;
      if (dataRow == 0) {
        accepted = ApplySeasonNote(*this, *dataNote, chooser, dataEntryMode == 0);
      } else if (dataRow == 2) {
        accepted = LoadGhostNote(*this, *dataNote);
        if (accepted) track = ghostData[0];
      } else if (dataNote->size() > 147) {
        ApplyOptionsNote(*this, *dataNote, chooser);
        SaveUnitsSetting(*this);
        SaveSfxVolumeSetting(*this);
        ApplyVolumes();
        dataState = 10;
        break;
      }
      if (accepted) {
        dataNoteLoaded = true;
        dataState = 11;
      } else {
        dataError = 1;
        dataState = 9;
      }
      break;
    }
    case 6:
      if (pak->FreeBytes() < note.size) {
        dataError = 2;
        dataState = 9;
      } else {
        dataState = 8;
      }
      break;
    case 7:
      dataActive = false;
      if (first.select) {
        dataState = 8;
      } else if (first.back) {
        backToMenu();
      }
      break;
    case 8:
      if (dataRow == 1) {
        const bool season = WriteSeasonNote(*this, season1);
        const bool records = SaveExtraTrackRecords(*this);
        dataError = season && records ? 0 : 3;
      } else if (dataRow == 3) {
        dataError = WriteGhostNote(*this);
      } else {
        dataError = WriteOptionsNote(*this, scene.ChoosingPlayer() == 1 ? 1 : 0) ? 0 : 3;
      }
      dataState = dataError == 0 ? 10 : 9;
      break;
    case 9:
      dataActive = false;
      if (press) {
        dataError = 0;
        scene.FadeTo(1.0f);
        dataState = 1;
      }
      break;
    case 10:
      dataActive = false;
      if (press) backToMenu();
      break;
    case 11:
      scene.StartLeave();
      scene.FadeTo(1.0f);
      dataState = 12;
      break;
    default:
      break;
  }

  // The menu, or the question after a race.
  const bool active = dataActive && dataState == 1;
  auto footerImages = [&flat](int32_t selectX, int32_t backX) {
    if (flat.selectButtonImage != nullptr) flat.DrawImage(*flat.selectButtonImage, selectX, 432);
    if (flat.cancelButtonImage != nullptr) flat.DrawImage(*flat.cancelButtonImage, backX, 432);
  };
  if (dataEntryMode == 0) {
    for (int32_t row = 0; row < 6; ++row) {
      const bool chosen = row == dataRow;
      const Rgb top = active ? (chosen ? Rgb{255, 255, 255} : Rgb{255, 245, 0})
                             : (chosen ? Rgb{128, 128, 128} : Rgb{128, 120, 0});
      const Rgb bottom = active ? (chosen ? Rgb{255, 255, 0} : Rgb{200, 0, 0})
                                : (chosen ? Rgb{132, 124, 0} : Rgb{100, 0, 0});
      LayerText(flat, kRowTexts[static_cast<size_t>(row)], 158, 87 + 18 * row, 16, 1, top, bottom);
    }
    footerImages(202, 322);
    LayerText(flat, "%wwSelect", 116, 225, 11, 0, kWhite, kWhite);
    LayerText(flat, "%wwGo Back", 176, 225, 11, 0, kWhite, kWhite);
  } else {
    dataRow = dataEntryMode == 1 ? 1 : 3;
    const std::string_view question = LookupGameText(dataEntryMode == 1 ? "n64.saveLoad.saveSeasonDataQuestion"
                                                                        : "n64.saveLoad.saveGhostCarDataQuestion");
    LayerText(flat, question, 158, 128, 20, 1, active ? kWhite : Rgb{128, 128, 128},
              active ? Rgb{255, 255, 0} : Rgb{132, 124, 0});
    footerImages(236, 340);
    LayerText(flat, "%wwYES", 132, 225, 11, 0, kWhite, kWhite);
    LayerText(flat, "%wwNO", 185, 225, 11, 0, kWhite, kWhite);
  }

  if (dataState == 7) {
    const int32_t top = dataEntryMode != 0 ? 191 : 201;
    LayerBox(flat, 213, top, 214, 106);
    const std::string_view text = LookupGameText("n64.saveLoad.confirmOverwrite");
    LayerText(flat, text, 114, CentreTextLines(text, dataEntryMode != 0 ? 110 : 115, 2, 14), 13, 0, kWhite,
              kMessageBottom, 14);
    // The two buttons 98 units below the box's top, less their height.
    const int32_t okWidth = flat.selectButtonImage != nullptr ? flat.selectButtonImage->width : 0;
    const int32_t cancelWidth = flat.cancelButtonImage != nullptr ? flat.cancelButtonImage->width : 0;
    const int32_t imageHeight = flat.selectButtonImage != nullptr ? flat.selectButtonImage->height : 0;
    flat.SetTextColours(1);
    flat.textStyle.align = 0;
    flat.DrawOkCancel(top + 98 - imageHeight, 231 + okWidth + 6, 309 + cancelWidth + 6, 231, 309);
  } else if (dataState == 9) {
    struct ErrorBox {
      int32_t x, y, w, h, tx, ty;
      const char* key;
    };
    const char* fullKey = note.size == kSeasonNoteBytes  ? "sdl.saveLoad.seasonPagesFull"
                          : note.size == kGhostNoteBytes ? "sdl.saveLoad.ghostCarPagesFull"
                                                         : "sdl.saveLoad.optionsPagesFull";
    const std::array<ErrorBox, 4> boxes = {{{173, 217, 293, 74, 94, 124, "sdl.saveLoad.saveFolderDataNotFound"},
                                            {165, 159, 310, 189, 90, 95, fullKey},
                                            {182, 217, 276, 74, 99, 124, "sdl.saveLoad.saveFolderWriteFailed"},
                                            {117, 189, 406, 130, 66, 110, "sdl.saveLoad.ghostCarTooLarge"}}};
    if (dataError >= 1 && dataError <= 4) {
      const ErrorBox& box = boxes[static_cast<size_t>(dataError - 1)];
      LayerBox(flat, box.x, box.y, box.w, box.h);
      LayerText(flat, LookupGameText(box.key), box.tx, box.ty, 12, 0, kWhite, kMessageBottom, 14,
                dataError == 2 ? std::span<const int32_t>(kFullMessageAdvances) : std::span<const int32_t>());
    }
  } else if (dataState == 10) {
    const int32_t y0 = dataEntryMode != 0 ? 206 : 217;
    if (dataRow == 1 || dataRow == 3) {
      const std::string_view text = LookupGameText(dataRow == 1 ? "n64.saveLoad.seasonSaved" : "n64.saveLoad.ghostCarSaved");
      LayerBox(flat, dataRow == 1 ? 226 : 216, y0, dataRow == 1 ? 188 : 208, 74);
      LayerText(flat, text, 159, CentreTextLines(text, dataEntryMode != 0 ? 119 : 124, 2, 14), 12, 1, kWhite,
                kMessageBottom, 14);
    } else {
      LayerBox(flat, 195, 231, 250, 46);
      LayerText(flat, LookupGameText(dataRow == 4 ? "n64.saveLoad.optionsLoaded" : "n64.saveLoad.optionsSaved"), 159,
                131, 12, 1, kWhite, kMessageBottom, 14);
    }
  }
  flat.FlushQuads();
  scene.DrawWipe(renderer);

  if (scene.IsLeaving() && scene.TransitionDone() && dataState == 12) {
    dataEntered = false;
    dataError = 0;
    if (dataNoteLoaded && dataRow == 2) {
      dataNoteLoaded = false;
      EnterTimeAttack();
    } else if (dataNoteLoaded && dataRow == 0) {
      dataNoteLoaded = false;
      EnterSeasonRace();
    } else {
      dataRow = 0;
      SetScreen(dataEntryMode == 1 ? kTrackMenu : kMainMenu);
    }
  }
}

bool Menus::PakNoteDialog(SceneRenderer& renderer, int32_t type) {
  MenuScene& scene = Scene();
  if (!noteDialogEntered) {
    noteDialogEntered = true;
    noteDialogState = 0;
    noteDialogWaitSeconds = 0.0f;
    noteDialogError = 0;
  }
  const int32_t chooser = scene.ChoosingPlayer() == 1 ? 1 : 0;
  const bool press = noteDialogButtons.select || noteDialogButtons.back;
  const std::string_view name = type == 0 ? kSeasonNoteName : type == 1 ? kGhostNoteName : kOptionsNoteName;
  auto fail = [this](int32_t error) {
    noteDialogError = error;
    noteDialogState = 6;
  };

  switch (noteDialogState) {
    case 0:
      scene.FadeTo(0.0f);
      noteDialogState = 1;
      break;
    case 1:
      if (scene.MusicFadeDone() && MenuStepsElapsed(noteDialogWaitSeconds += frameSeconds, 4)) noteDialogState = 2;
      break;
    case 2:
      dataNote = ReadSavedNote(*this, name);
      if (dataNote) {
        noteDialogState = type == 3 ? 5 : 3;
      } else if (type == 3) {
        noteDialogState = 4;
      } else {
        fail(1);
      }
      break;
    case 3:
      if (type == 0) {
        if (ApplySeasonNote(*this, *dataNote, chooser, true)) {
          noteDialogState = 8;
        } else {
          fail(1);
        }
      } else if (type == 1) {
        if (LoadGhostNote(*this, *dataNote)) {
          noteDialogState = 8;
        } else {
          fail(1);
        }
      } else if (dataNote->size() > 147) {
        ApplyOptionsNote(*this, *dataNote, chooser);
        SaveUnitsSetting(*this);
        SaveSfxVolumeSetting(*this);
        noteDialogState = 7;
      } else {
        fail(1);
      }
      break;
    case 4:
      if (pak && pak->FreeBytes() > 255) {
        noteDialogState = 5;
      } else {
        // Without a note store nothing can be written: the store's error.
        fail(pak ? 2 : 3);
      }
      break;
    case 5:
      if (WriteOptionsNote(*this, chooser)) {
        noteDialogState = 7;
      } else {
        fail(3);
      }
      break;
    case 6:
      if (press) {
        noteDialogError = 0;
        noteDialogState = 8;
      }
      break;
    case 7:
      if (press) {
        if (type == 2) ApplyVolumes();
        noteDialogState = 8;
      }
      break;
    default:
      break;
  }

  // In front of the calling screen, on the 2-D layer when there is
  // one, else on the menu scene.
  auto box = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    if (layer) {
      LayerBox(*layer, x, y, w, h);
    } else {
      DrawMenuShade(renderer, 0.5f, (x - 3) / 2, (y - 3) / 2, (w + 6) / 2, (h + 6) / 2);
      DrawMenuShade(renderer, 0.2f, x / 2, y / 2, w / 2, h / 2);
    }
  };
  auto text = [&](std::string_view line, int32_t x, int32_t y, int32_t align, std::span<const int32_t> advances) {
    if (layer) {
      LayerText(*layer, line, x, y, 12, align, kWhite, kMessageBottom, 14, advances);
      return;
    }
    TextStyle style = MenuTextStyle(12, align);
    style.explicitColours = true;
    style.topColour = {255, 255, 255};
    style.bottomColour = {255, 245, 0};
    style.lineHeight = 14;
    style.lineAdvances = advances;
    const Matrix4 projection = MenuProjection(renderer);
    DrawText(scene.Font(), renderer, line, x, y, style, projection.data());
  };
  if (layer) layer->BeginFrame(renderer);
  if (noteDialogState == 6) {
    if (noteDialogError == 2) {
      box(165, 165, 310, 189);
      text(LookupGameText("sdl.pakData.optionsPagesFull"), 90, 98, 0, kFullMessageAdvances);
    } else {
      box(175, 217, 290, 74);
      const char* key = noteDialogError == 1 && type != 3 ? "sdl.pakData.saveFolderDataNotFound"
                                                          : "sdl.pakData.saveFolderError";
      text(LookupGameText(key), 95, 124, 0, {});
    }
  } else if (noteDialogState == 7) {
    box(216, 217, 208, 74);
    text(LookupGameText(type == 2 ? "n64.pakData.configurationLoaded" : "n64.pakData.configurationSaved"), 159, 124,
         1, {});
  }
  if (layer) layer->FlushQuads();

  if (noteDialogState < 8) return false;
  noteDialogError = 0;
  noteDialogEntered = false;
  scene.FadeTo(1.0f);
  return true;
}

}  // namespace brackwind
