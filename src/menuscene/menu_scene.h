#pragma once
// The look and feel every menu screen shares: a tinted background, an
// optional title panel, a footer of button hints, the black wipe that opens
// when a screen is entered and closes when it is left, the menu font, the
// scroll and select sounds, the menu items' models and the two fades that
// drive the mixer's effect and music levels. The choice list that most
// screens run on top of it keeps its cursor here too (choice_list.h).
//
// Menu space is 320 x 240 units, x right and y down. Flat draws go through
// MenuProjection (a 640 x 480 screen fitted into the frame's centred 4:3
// part), so every 320 x 240 position is doubled and texts are drawn double
// size. The 3-D items use the menu perspective, tilted by 12 degrees.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/menu_sample.h"
#include "render/fonts.h"
#include "render/gpu_texture.h"
#include "render/menu_scene_view.h"
#include "render/model_draw.h"
#include "render/scene_model.h"
#include "render/text_drawer.h"
#include "sdl/menu_input.h"

namespace brackwind {

class SceneRenderer;
struct ChoiceList;

// The 12-degree tilt of every 3-D menu draw about the x axis.
inline constexpr float kMenuTilt = 0.20943952f;

struct MenuPanel {
  const GpuTexture* texture = nullptr;  // borrowed from the scene
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct MarkerVertex {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  std::array<uint8_t, 4> colour{};  // red, green, blue, alpha
};

// Where the choice list stands; kept by the scene so that it survives from
// one frame's list description to the next.
struct ChoiceCursor {
  bool started = false;
  int32_t current = 0;
  int32_t previous = 0;
  int32_t pending = -1;  // -1: none
  int32_t shownRow = 0;
  int32_t choosingPlayer = 0;
  float angle = 4.712389f;  // 3 pi / 2
  float slide = 0.0f;
  float idleTime = 0.0f;
  bool timedOut = false;
  bool confirming = false;
};

struct MenuSceneResources {
  // The model cache of MenuScene::LoadModel; an entry without a model is a
  // path that failed to load and is tried again next time.
  std::map<PackEntry, std::unique_ptr<SceneModel>> models;
  std::unique_ptr<GpuTexture> background;
  std::unique_ptr<GpuTexture> title;
  std::unique_ptr<GpuTexture> titleBar;
  std::unique_ptr<GpuTexture> arrowLeft;
  std::unique_ptr<GpuTexture> arrowRight;
  std::shared_ptr<const FontSet> font;  // the pass's, shared
  LightBlock lights;
  std::vector<MarkerVertex> markerVertices;
  // Every index is below markerVertices.size(); the reader refuses others.
  std::vector<std::array<int32_t, 3>> markerTriangles;
  MenuSample scrollSound;
  MenuSample selectSound;
  Transition wipe = ClosedWipe();
  Transition soundFade = FullLevel();
  Transition musicFade = FullLevel();
  ChoiceCursor cursor;

  static Transition ClosedWipe();
  static Transition FullLevel();
};

class MenuScene {
 public:
  explicit MenuScene(MenuSceneResources resources);
  // Frees the effect channels first, so that no menu sound outlives its data.
  ~MenuScene();
  MenuScene(const MenuScene&) = delete;
  MenuScene& operator=(const MenuScene&) = delete;

  // Set by screens when they are entered; nothing clears the panel.
  std::optional<MenuPanel> panel;
  // Seconds without input after which a choice list leaves; 0: never.
  float idleTimeout = 0.0f;
  // Drawn by the choice list after the current row's label.
  std::function<void(SceneRenderer&, int32_t)> rowOverlay;
  // Replaces the whole turntable area of the choice list when set.
  std::function<void(SceneRenderer&)> customDraw;

  // The cached model of an entry, loaded on first use; null when it cannot be
  // loaded (tried again on the next call).
  SceneModel* LoadModel(SceneRenderer& renderer, const PackEntry& entry);

  // For screens that run no choice list in a frame: steps the wipe and the
  // two fades and writes the two mixer levels.
  void Update(float seconds);
  void StartEnter(bool musicToo, bool soundsToo);
  void StartLeave();
  void FadeTo(float level);
  bool IsLeaving() const;
  bool TransitionDone() const;
  bool MusicFadeDone() const;
  void DrawWipe(SceneRenderer& renderer) const;
  // The effect channel used, or -1.
  int32_t PlayScrollSound() const;
  int32_t PlaySelectSound() const;

  const FontSet& Font() const { return *resources_.font; }
  const GpuTexture* TitleTexture() const { return resources_.title.get(); }
  const GpuTexture* TitleBarTexture() const { return resources_.titleBar.get(); }
  const MenuSceneResources& Resources() const { return resources_; }

  void DrawBackground(SceneRenderer& renderer, const std::array<int32_t, 3>& primary,
                      const std::array<int32_t, 3>& environment) const;
  void DrawSelectBackFooter(SceneRenderer& renderer) const;
  void DrawContinueExitFooter(SceneRenderer& renderer) const;

  // The choice list (choice_list.cpp). RunChoiceList returns 0 nothing yet,
  // 1 a row was confirmed, 2 the list was left (back or idle time-out), 3 up
  // or 4 down on an adjustable row.
  int32_t RunChoiceList(SceneRenderer& renderer, float seconds, std::span<const PlayerMenuButtons> buttons,
                        const ChoiceList& list);
  // RunChoiceList without the drawing: starts the list on its first frame,
  // takes a row asked for by SelectRow, then steps it.
  int32_t AdvanceChoiceList(float seconds, std::span<const PlayerMenuButtons> buttons, const ChoiceList& list);
  // One step of a started list: transitions, turn and slide, input, idle time.
  int32_t StepChoiceList(float seconds, std::span<const PlayerMenuButtons> buttons, const ChoiceList& list);
  void DrawChoiceList(SceneRenderer& renderer, const ChoiceList& list);
  // Moves the cursor by `step` past rows the list refuses, at most once
  // round the list; false when it ends where it started.
  bool MoveCursor(int32_t step, float slideStart, const ChoiceList& list);
  void ResetScreen();
  void SelectRow(int32_t row) { resources_.cursor.pending = row; }
  int32_t ShownRow() const { return resources_.cursor.shownRow; }
  void SetShownRow(int32_t row) { resources_.cursor.shownRow = row; }
  int32_t ChoosingPlayer() const { return resources_.cursor.choosingPlayer; }
  bool TimedOut() const { return resources_.cursor.timedOut; }
  const ChoiceCursor& Cursor() const { return resources_.cursor; }
  const Transition& Wipe() const { return resources_.wipe; }
  const Transition& SoundFade() const { return resources_.soundFade; }
  const Transition& MusicFade() const { return resources_.musicFade; }

 private:
  void StepTransitions(float seconds);
  void StartListLeave();
  void DrawChoiceItem(SceneRenderer& renderer, const ChoiceList& list, int32_t row, float offset, float angle,
                      const Matrix4& tilted, const Matrix4& perspective, const Matrix4& screen);

  MenuSceneResources resources_;
};

// Builds the scene from the cartridge asset directory `menuAssetDirectory`
// (which holds lights.json and the directories data, segments and
// menu-items); nothing when a texture, the fonts or a sound is missing, or
// the lights or the choice marker cannot be read.
std::unique_ptr<MenuScene> BuildMainMenuScene(SceneRenderer& renderer, const PackEntry& menuAssetDirectory);

// The choice marker's mesh, every triangle's indices checked against the
// vertex count; the reason when the text is malformed or an index is not.
struct ChoiceMarker {
  std::vector<MarkerVertex> vertices;
  std::vector<std::array<int32_t, 3>> triangles;
};
std::expected<ChoiceMarker, std::string> ReadChoiceMarker(std::string_view text);
// The same for a mesh of that shape inside another document (the car
// stage's marker and shadow).
std::expected<ChoiceMarker, std::string> ReadMenuMesh(const nlohmann::json& mesh);

// A row of an items.json: its name and flag word.
struct MenuItemEntry {
  std::string name;
  uint32_t flags = 0;
};
// The entries of `keys`, in that order, from the text of an items.json; the
// reason when the text is malformed or a key missing or mistyped.
std::expected<std::vector<MenuItemEntry>, std::string> ReadMenuItemEntries(std::string_view text,
                                                                           std::span<const std::string_view> keys);

struct MenuItem;
// The rows of `keys`, in that order, from itemsDirectory/items.json with
// each row's model itemsDirectory/<key>.gltf; nothing when the file or a
// key is missing or malformed, or a model cannot be loaded.
std::optional<std::vector<MenuItem>> LoadMenuItems(MenuScene& scene, SceneRenderer& renderer,
                                                   const PackEntry& itemsDirectory,
                                                   std::span<const std::string_view> keys);

// The 640 x 480 projection of menu flat draws for the renderer's frame.
Matrix4 MenuProjection(const SceneRenderer& renderer);
// The frame's width over its height (a height of 0 counts as 1).
float MenuFrameAspect(const SceneRenderer& renderer);
// A texture at (x, y) of size (width, height) in menu units, as it is.
void DrawMenuImage(SceneRenderer& renderer, const GpuTexture* texture, int32_t x, int32_t y, int32_t width,
                   int32_t height);
// A black box whose opacity is 1 - transparency.
void DrawMenuShade(SceneRenderer& renderer, float transparency, int32_t x, int32_t y, int32_t width, int32_t height);
// A line the player must be able to read wherever it stands (over the white
// turntable too): the text, in its own colours, on a dark box fitted to it.
// x and y place the text as DrawText centres it, in the 320 x 240 units;
// size as MenuTextStyle takes it.
void DrawMenuNotice(const FontSet& fonts, SceneRenderer& renderer, std::string_view text, int32_t x, int32_t y,
                    int32_t size);
// Frees the mixer's six effect channels.
void StopMenuSounds();

// The text style of menu texts: double size, centred or left-aligned.
TextStyle MenuTextStyle(int32_t size, int32_t align);

}  // namespace brackwind
