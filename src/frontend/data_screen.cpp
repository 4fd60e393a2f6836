// Screen 5: loading and saving the season, the ghost and the options as
// Controller Pak notes. From the main menu it offers six rows; after a race
// that was not saved automatically it asks to save the season or the ghost.
// Saving over a stored season or ghost asks first; a store without room
// and a failed write are reported, and the player may try again.
#include <SDL3/SDL_log.h>

#include <array>
#include <string>

#include "frontend/menus.h"
#include "frontend/race_flow.h"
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

TextStyle Coloured(int32_t size, int32_t align, std::array<int32_t, 3> top, std::array<int32_t, 3> bottom) {
  TextStyle style = MenuTextStyle(size, align);
  style.explicitColours = true;
  style.topColour = top;
  style.bottomColour = bottom;
  return style;
}

// A message box: a grey frame three units thick around a dark panel, in the
// 640 x 480 units of the menu projection.
void DrawBox(SceneRenderer& renderer, int32_t x, int32_t y, int32_t width, int32_t height) {
  DrawMenuShade(renderer, 0.5f, (x - 3) / 2, (y - 3) / 2, (width + 6) / 2, (height + 6) / 2);
  DrawMenuShade(renderer, 0.2f, x / 2, y / 2, width / 2, height / 2);
}

// Line advances of the five-line "store full" messages.
constexpr std::array<int32_t, 4> kFullMessageAdvances = {13, 13, 19, 13};

}  // namespace

void Menus::ProcessDataLoadSave(SceneRenderer& renderer, float seconds, const MenuButtons& buttons) {
  MenuScene& scene = Scene();
  if (!pak) {
    SetScreen(kMainMenu);
    return;
  }
  if (!dataEntered) {
    dataEntered = true;
    dataActive = true;
    dataNoteLoaded = false;
    dataError = 0;
    dataFrames = 0;
    dataRow = dataEntryMode == 1 ? 1 : dataEntryMode == 2 ? 3 : 0;
    dataState = 0;
    scene.ResetScreen();
    scene.StartEnter(false, false);
  }
  scene.Update(seconds);
  const Matrix4 projection = MenuProjection(renderer);
  scene.DrawBackground(renderer, {96, 0, 128}, {0, 0, 0});
  DrawText(scene.Font(), renderer, dataEntryMode != 0 ? "%ryDATA SAVE" : "%ryDATA LOAD/SAVE", 160, 41,
           MenuTextStyle(30, 1), projection.data());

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
      if (scene.MusicFadeDone() && ++dataFrames >= 5) {
        dataFrames = 0;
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
  if (dataEntryMode == 0) {
    for (int32_t row = 0; row < 6; ++row) {
      const bool chosen = row == dataRow;
      const TextStyle style =
          active ? (chosen ? Coloured(16, 1, {255, 255, 255}, {255, 255, 0}) : Coloured(16, 1, {255, 245, 0}, {200, 0, 0}))
                 : (chosen ? Coloured(16, 1, {128, 128, 128}, {132, 124, 0})
                           : Coloured(16, 1, {128, 120, 0}, {100, 0, 0}));
      DrawText(scene.Font(), renderer, kRowTexts[static_cast<size_t>(row)], 158, 87 + 18 * row, style,
               projection.data());
    }
    DrawText(scene.Font(), renderer, "%wwSelect", 116, 225, MenuTextStyle(11, 0), projection.data());
    DrawText(scene.Font(), renderer, "%wwGo Back", 176, 225, MenuTextStyle(11, 0), projection.data());
  } else {
    dataRow = dataEntryMode == 1 ? 1 : 3;
    const std::string_view question = LookupGameText(dataEntryMode == 1 ? "n64.saveLoad.saveSeasonDataQuestion"
                                                                        : "n64.saveLoad.saveGhostCarDataQuestion");
    DrawText(scene.Font(), renderer, question, 158, 128,
             active ? Coloured(20, 1, {255, 255, 255}, {255, 255, 0}) : Coloured(20, 1, {128, 128, 128}, {132, 124, 0}),
             projection.data());
    DrawText(scene.Font(), renderer, "%wwYES", 132, 225, MenuTextStyle(11, 0), projection.data());
    DrawText(scene.Font(), renderer, "%wwNO", 185, 225, MenuTextStyle(11, 0), projection.data());
  }

  const TextStyle message = Coloured(12, 0, {255, 255, 255}, {255, 245, 0});
  if (dataState == 7) {
    const int32_t top = dataEntryMode != 0 ? 191 : 201;
    DrawBox(renderer, 213, top, 214, 106);
    const std::string_view text = LookupGameText("n64.saveLoad.confirmOverwrite");
    TextStyle style = Coloured(13, 0, {255, 255, 255}, {255, 245, 0});
    style.lineHeight = 14;
    DrawText(scene.Font(), renderer, text, 114, CentreTextLines(text, dataEntryMode != 0 ? 110 : 115, 2, 14), style,
             projection.data());
    DrawText(scene.Font(), renderer, "%wwOK", 124, (top + 98) / 2 - 8, MenuTextStyle(10, 0), projection.data());
    DrawText(scene.Font(), renderer, "%wwCANCEL", 163, (top + 98) / 2 - 8, MenuTextStyle(10, 0), projection.data());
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
      DrawBox(renderer, box.x, box.y, box.w, box.h);
      TextStyle style = message;
      style.lineHeight = 14;
      if (dataError == 2) style.lineAdvances = kFullMessageAdvances;
      DrawText(scene.Font(), renderer, LookupGameText(box.key), box.tx, box.ty, style, projection.data());
    }
  } else if (dataState == 10) {
    const int32_t y0 = dataEntryMode != 0 ? 206 : 217;
    TextStyle style = Coloured(12, 1, {255, 255, 255}, {255, 245, 0});
    style.lineHeight = 14;
    if (dataRow == 1 || dataRow == 3) {
      const std::string_view text = LookupGameText(dataRow == 1 ? "n64.saveLoad.seasonSaved" : "n64.saveLoad.ghostCarSaved");
      DrawBox(renderer, dataRow == 1 ? 226 : 216, y0, dataRow == 1 ? 188 : 208, 74);
      DrawText(scene.Font(), renderer, text, 159, CentreTextLines(text, dataEntryMode != 0 ? 119 : 124, 2, 14), style,
               projection.data());
    } else {
      DrawBox(renderer, 195, 231, 250, 46);
      DrawText(scene.Font(), renderer,
               LookupGameText(dataRow == 4 ? "n64.saveLoad.optionsLoaded" : "n64.saveLoad.optionsSaved"), 159, 131,
               style, projection.data());
    }
  }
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
    noteDialogFrames = 0;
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
      if (scene.MusicFadeDone() && ++noteDialogFrames >= 4) noteDialogState = 2;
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

  const Matrix4 projection = MenuProjection(renderer);
  TextStyle message = Coloured(12, 0, {255, 255, 255}, {255, 245, 0});
  message.lineHeight = 14;
  if (noteDialogState == 6) {
    if (noteDialogError == 2) {
      DrawBox(renderer, 165, 165, 310, 189);
      message.lineAdvances = kFullMessageAdvances;
      DrawText(scene.Font(), renderer, LookupGameText("sdl.pakData.optionsPagesFull"), 90, 98, message,
               projection.data());
    } else {
      DrawBox(renderer, 175, 217, 290, 74);
      const char* key = noteDialogError == 1 && type != 3 ? "sdl.pakData.saveFolderDataNotFound"
                                                          : "sdl.pakData.saveFolderError";
      DrawText(scene.Font(), renderer, LookupGameText(key), 95, 124, message, projection.data());
    }
  } else if (noteDialogState == 7) {
    DrawBox(renderer, 216, 217, 208, 74);
    message.align = 1;
    DrawText(scene.Font(), renderer,
             LookupGameText(type == 2 ? "n64.pakData.configurationLoaded" : "n64.pakData.configurationSaved"), 159,
             124, message, projection.data());
  }

  if (noteDialogState < 8) return false;
  noteDialogError = 0;
  noteDialogEntered = false;
  scene.FadeTo(1.0f);
  return true;
}

}  // namespace brackwind
