#pragma once
// The paint shop: the decal editor's screen around the editor itself
// (decal_editor.h): the toolbar, palette and letter panels, the tools'
// input and dashed previews (drawn into the menus' 2-D layer's rectangle
// queue), the editor's dialogs, its decal notes and the 3-D preview.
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

#include "convert/cartridge_segment.h"
#include "engine/vehicle_pad.h"
#include "menuscene/menu_layer.h"
#include "decals/decal_car.h"
#include "decals/decal_notes.h"
#include "paintshop/decal_editor.h"
#include "paintshop/decal_preview.h"
#include "render/flat_draws.h"
#include "render/gpu_texture.h"
#include "render/scene_pipelines.h"
#include "render/text_drawer.h"
#include "sdl/controller_pak.h"
#include "sdl/menu_input.h"

namespace brackwind {

// A letter of the text stamp, as the cartridge records it.
struct GlyphRecord {
  int32_t x = 0, y = 0;
  uint8_t code = 0;
  int32_t left = 0;   // first ink column inside the glyph's 16 x 16 cell
  int32_t width = 0;
  int32_t kernLeft = 0, kernRight = 0;
};

// Tools and the bits of the button word they read.
namespace paint_tool {
inline constexpr uint8_t kPen = 1, kFill = 2, kLine = 3, kText = 4, kRectangle = 5, kEllipse = 6;
inline constexpr uint8_t kMirrorFlip = 7, kClear = 8, kLoadDecals = 9, kSaveDecals = 10, kUndo = 11, kExit = 12;
}  // namespace paint_tool
// The button word holds the menu input's flags (MenuInputFlag).
inline constexpr uint32_t kPaintPressA = MenuInputFlag::Accept;
inline constexpr uint32_t kPaintPressZ = MenuInputFlag::Z;
inline constexpr uint32_t kPaintPress = kPaintPressA | kPaintPressZ;
inline constexpr uint32_t kPaintSelect = MenuInputFlag::Accept, kPaintCancel = MenuInputFlag::Cancel;
// A direction on the pad or on the C buttons.
inline constexpr uint32_t kPaintStepRight = MenuInputFlag::Right | MenuInputFlag::CRight;
inline constexpr uint32_t kPaintStepLeft = MenuInputFlag::Left | MenuInputFlag::CLeft;
inline constexpr uint32_t kPaintStepDown = MenuInputFlag::Down | MenuInputFlag::CDown;
inline constexpr uint32_t kPaintStepUp = MenuInputFlag::Up | MenuInputFlag::CUp;
// Letter cells that delete the last letter and end typing.
inline constexpr int kGlyphDelete = 47, kGlyphEnd = 49;

class PaintShop;
// What the editor's frame runs: painting, or one of its dialogs.
enum class EditorMode : uint8_t {
  kPainting,      // the tools on the canvas
  kMirrorFlip,    // tool 7's dialog
  kClear,         // tool 8's dialog
  kDecalNotes,    // tools 9 and 10: the note dialog or its error
  kConfirmExit,   // tool 12: leave, and whether to save
  kStylePopup,    // the current tool's style
  kColourDialog,  // a swatch's colour
};
// The mode a toolbar tool opens: its dialog for tools 7 to 10 and 12,
// painting for the others.
EditorMode ModeOfTool(uint8_t toolNumber);
// Any mode but painting: Return selects, Escape cancels.
bool IsDialogMode(const PaintShop& shop);
// The model nodes the preview keeps: the top detail level and its wheels.
bool IsPreviewNode(const std::string& name);
// The preview's view-projection: from `eye` towards the origin, z up,
// 25 degree field of view, fitted into the viewport (x, y, w, h of the
// 320 x 240 menu screen) of a window of aspect `aspect`.
std::array<float, 16> MakePreviewCamera(float aspect, const std::array<float, 3>& eye,
                                        const std::array<float, 4>& viewport, const RendererSettings& settings);

class SceneRenderer;
class MenuScene;
class SceneModel;
struct FontSet;

// One palette swatch: where it is and the colour it shows.
struct PaintSwatch {
  LayerRect rect;
  uint8_t r = 0, g = 0, b = 0;
};

// Creates the paint shop of a pass from the imported cartridge directory:
// its pictures, layout, letters and texts, the SELECT and CANCEL pictures
// and the preview's reflection picture. `scene` lends the transitions,
// `layer` is the menus' 2-D layer (the pictures are read into it; none: the
// paint shop's own), `pak` the player's note store and `previewDirectory` where the painted
// copy of the car is written. Nothing, with the reason logged, when any of
// that is missing.
std::unique_ptr<PaintShop> PaintShopSetUp(SceneRenderer& renderer, const PackEntry& cartridgeDirectory,
                                          MenuScene* scene, MenuLayer* layer, const ControllerPak& pak,
                                          const std::filesystem::path& previewDirectory);
// One frame of the paint shop screen: opens the car on its first frame,
// draws the editor and runs the current tool or dialog. True once the
// player has left the paint shop (the car is closed by then).
bool PaintShopProcess(PaintShop& shop, SceneRenderer& renderer, float seconds, const MenuInput& input);

class PaintShop : public DecalEditor {
 public:
  PaintShop();
  ~PaintShop();
  PaintShop(const PaintShop&) = delete;
  PaintShop& operator=(const PaintShop&) = delete;

  // ---- Set-up from the imported cartridge ------------------------------
  // Reads the paint shop's pictures, layout, letters, texts, view
  // directions and outline shades from the cartridge directory's main
  // segment at its release's addresses, and loads the SELECT and CANCEL
  // pictures. False, with the reason logged, when any of that is missing.
  bool ReadCartridgeLayout(const PackEntry& directory);
  // The editor's start values.
  void ResetEditorState();
  // The car (by its number) and its asset directory to paint next; nothing
  // is loaded until the next frame of the paint shop.
  void SetCar(uint32_t number, const PackEntry& directory);
  // Loads the car and its pictures and lays the screen out; true when
  // everything loaded.
  bool OpenCar();
  // Pen-size bands, swatches and the letter cells.
  void LayoutPanels();

  // ---- Drawing on the layer -------------------------------------------------
  // The current decal, in its slot's colours, as one quad over `rect`
  // (texel row 0 at the bottom); its texture lives for this frame.
  void DrawCanvas(const LayerRect& rect);
  // When the pointer moved this frame: the last rectangle holding it.
  void HoverIndex(std::span<const LayerRect> rects, int32_t count, int32_t& index) const;

  // ---- Screens ---------------------------------------------------------------
  void DrawMainScreen();
  void DrawToolCursor();

  // ---- Decal editor -----------------------------------------------------------
  void EditorInput();
  void MoveCursor();
  bool PickSlot();
  bool PickSwatch();
  bool PickToolButton();
  // Zoom and place the canvas for the current decal.
  void LayoutCanvas();
  LayerRect SlotRect(int slotNumber) const;
  void DrawSwatches();
  void RefreshSwatches();
  // Writes a swatch's colour into the shown palette (alpha bit kept).
  void SetSwatchColour(int index, uint8_t r, uint8_t g, uint8_t b);
  void ColourDialog();
  void PenStylePopup();
  void TextOptionPopup();
  void RectangleStylePopup();
  void EllipseStylePopup();
  void ConfirmExit();
  bool PointerIn(const LayerRect& rect) const { return rect.Contains(PointerX(), PointerY()); }
  bool PointerInImage(const LayerImage& image) const {
    return LayerRect{image.x, image.y, std::abs(image.drawWidth), image.drawHeight}.Contains(PointerX(), PointerY());
  }
  // The text tool's frame: letter panel, placing, stamping.
  void TextTool();
  void DrawTextPreview(int32_t sx, int32_t sy);

  // ---- Editor state shared by the tools ----------------------------------
  // Makes tool `toolNumber` current, keeping the one before; a dialog tool
  // opens its dialog.
  void SelectTool(uint8_t toolNumber);
  // A dialog tool's dialog closes: back to the tool before it, and to painting.
  void ReturnToPreviousTool();
  int32_t PointerX() const { return cursorImage != nullptr ? cursorImage->x : 0; }
  int32_t PointerY() const { return cursorImage != nullptr ? cursorImage->y : 0; }
  // The chosen style of a tool (the id byte of its toolbar icon).
  uint8_t ToolStyle(int toolNumber) const;

  // ---- Drawing tools ----------------------------------------------------
  bool ApplyTool();
  void DrawShapePreview();
  void ShapeEndPoint(int32_t& ex, int32_t& ey) const;
  void StampText(int32_t sx, int32_t sy);

  // ---- Editor operations -----------------------------------------------------
  // One step back or forward, the swatches following; nothing on an empty stack.
  void Undo();
  void Redo();
  // Copies the current decal mirrored left to right into its partner slot,
  // which becomes current; the partner's masked texels stay.
  void MirrorToPartner();
  // Flips the current decal by the mirror icon's option (1 left to right, 2 top to bottom).
  void FlipDecal();
  // Every unmasked texel of the current decal becomes the colour when
  // `option` is the clear icon's option, else colour 0.
  void ClearDecal(uint8_t option);
  void EndTextStamp();
  // Turns the stick into repeated direction presses in the button word.
  void StickRepeat();
  // One direction of StickRepeat: the bit when the value (times `sign`)
  // first passes 0.6, again after 500 ms, then every 200 ms.
  bool RepeatDirection(int32_t& timer, float value, float sign, uint32_t bit);

  // Fills the button word, tick, stick, typed text and pointer from the
  // frame's input.
  void UpdateInput(float seconds, const MenuInput& input, bool dialogMode);

  // ---- Mirror, flip and clear dialogs -----------------------------------------
  void RunMirrorFlipDialog();
  void RunClearDialog();

  // ---- Text stamp letter entry --------------------------------------------------
  void RunLetterPanel();
  // Adds a letter, deletes the last one (cell 47) or ends typing (cell 49).
  void AddGlyph(int cell);
  // Applies the frame's typed characters.
  void TypeLetters();
  bool IsTypingText() const;
  // The first letter cell (never DEL or END) whose code is `character`.
  std::optional<int> FindGlyph(uint8_t character) const;

  // ---- Decal notes ----------------------------------------------------------------
  // One frame of the editor's note dialog (tool 9 loads, 10 saves) on
  // `decalCar`: the error to show, or 0; `done` once it ended well or was
  // cancelled. A load keeps an undo step first; the tool comes back when
  // the dialog closes.
  int32_t RunPakDialog(DecalCar& decalCar, int direction, bool& done);
  // The notes on this paint shop's layer and scene.
  DecalNotes& Notes();

  // ---- 3-D preview ---------------------------------------------------------------------
  // Turns the car to the current slot, rebuilds the painted model when due
  // and queues it into the lower-left viewport.
  void RenderDecalPreview3D();
  // The orientation step: forward, up, right and offset for this frame.
  void UpdatePreviewOrientation();
  // Rebuilds the preview model when there is none or the car changed, at
  // most once every eight ticks (also after a failed rebuild); true when a
  // rebuild was tried.
  bool RebuildPreviewIfDue();

  // ---- Dashed previews (screen pixels) --------------------------------------
  void DashedLine(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void DashedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void DashedRoundedRectangle(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void DashedEllipse(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
  void DashedCircle(int32_t sx, int32_t sy, int32_t radius);

  // ---- State ----------------------------------------------------------------
  // What the editor's frame runs: set as the tools' dialogs, the style popup
  // and the colour dialog open and close.
  EditorMode mode = EditorMode::kPainting;
  // Milliseconds for double presses; the frames' own time unless a test sets
  // a clock (so that a scripted run, whose frames each last exactly 1/60 s
  // however long they take to draw, presses twice the same way every time).
  std::function<uint64_t()> milliseconds;
  double frameClockMs = 0.0;
  bool carOpen = false;
  uint32_t openedSlot = 2;
  std::array<PaintSwatch, 16> swatches{};
  // 0 the pen-size panel, 1-12 the toolbar buttons of tools 1-12.
  std::array<LayerRect, 13> buttonRects{};
  std::array<LayerRect, 10> slotRects{};
  std::optional<std::vector<uint8_t>> colourEditSnapshot;
  uint8_t colourChannel = 0;
  std::array<uint8_t, 3> colourBeforeEdit{};
  // The swatches as the colour dialog found them, for its cancel.
  std::array<PaintSwatch, 16> swatchesBeforeEdit{};
  bool picking = false;
  int64_t lastButtonClick = 0;
  // The editor's input step has run since the car was opened.
  bool editorStarted = false;
  // The letter panel opens this frame: the cursor goes to its middle cell.
  bool letterPanelOpening = false;
  // The editor's note dialog result (an error shown until confirmed).
  int32_t pakResult = 0;
  LayerImage *allDecalsImage = nullptr,
                 *slot8MarkImage = nullptr, *slot9MarkImage = nullptr, *penSizeImage = nullptr,
                 *penSizeSquareImage = nullptr, *letterPanelImage = nullptr, *lettersImage = nullptr,
                 *letterHighlightImage = nullptr, *styleImage = nullptr;
  std::array<LayerImage*, 5> toolCursorImages{};  // the fifth is the colour picker's
  std::array<LayerImage*, 10> slotImages{};
  std::array<LayerImage*, 4> rectangleStyleImages{}, ellipseStyleImages{};
  std::array<uint8_t, 9> barColours{};
  std::array<std::string, 3> channelLabels;
  std::array<std::string, 2> penStyleTexts, stampStyleTexts;
  std::array<std::string, 4> rectangleStyleTexts, ellipseStyleTexts;
  std::array<std::array<float, 3>, 10> viewDirections{};
  // The 2-D layer the paint shop draws on: its own unless the menus lend
  // theirs (which then holds the pictures the paint shop reads).
  MenuLayer* layer = &ownLayer_;
  // The front end's menu scene, for its fades; none in tests of the editor alone.
  MenuScene* scene = nullptr;
  int32_t mouseX = 0, mouseY = 0;
  bool mouseMoved = false;
  // This frame's buttons (the button word in the menu-input bit layout).
  PadState pad{};
  bool tick = true;
  LayerImage* cursorImage = nullptr;
  LayerImage* glyphSheetImage = nullptr;
  // Icons 1 to 12 belong to the toolbar buttons; the id byte of icons 1, 4,
  // 5 and 6 holds the chosen style of the pen, text stamp, rectangle and ellipse.
  std::array<LayerImage*, 13> toolIcons{};
  // 0 canvas area, 1 and 2 palette rows, 8-12 pen-size bands (3-7 unused:
  // the pen diameters are the editor's).
  std::array<LayerRect, 13> layoutRects{};
  std::array<GlyphRecord, 50> glyphs{};
  std::array<int16_t, 16> textGlyphs{};  // glyph index of each typed character
  std::array<uint8_t, 2> outlineShades{};
  uint8_t shadowColour = 0, previousColour = 0;
  uint8_t tool = 0, previousTool = 0;
  uint8_t slot = 0, previousSlot = 0;
  uint8_t textLength = 0, textWidth = 0;
  bool strokeActive = false;
  bool stampTyping = false;
  bool shiftDown = false;
  int32_t strokeStartX = 0, strokeStartY = 0;
  uint16_t previewStep = 0;
  bool slotChanged = false;
  bool previewVisible = true, paletteEnabled = true;
  bool shadowPickerOpen = false;
  bool mirrorApplicable = false;
  int mirrorSlot = -1;
  uint8_t optionSelection = 0;
  // Text stamp: the typed characters, the letter cell under the pointer,
  // and this frame's typed bytes.
  std::string textCharacters;
  int hoveredGlyph = -1;
  bool letterHighlightShown = false;
  std::string typedText;
  // Stick repeat timers (ms) of right, down, left and up, and the frame's length.
  std::array<int32_t, 4> stickTimers{};
  int32_t frameMilliseconds = 0;
  // Frame input.
  float tickAccumulator = 0.0f;
  bool escapeHeld = false, pointerActive = false, leaving = false;
  // Decal notes: the player's pak, the transfer's state, and the car as the
  // last note saved or loaded left it.
  DecalNotes notes;
  std::vector<uint8_t> savedSnapshot;
  // The car being painted, by its number and folder, and its 3-D preview.
  PackEntry carDirectory;
  uint32_t carNumber = 0;
  DecalPreview preview;

 private:
  MenuLayer ownLayer_;

  void MarchOutline();
  uint8_t DashShade(uint32_t step) const { return outlineShades[(step & 7) < 4 ? 0 : 1]; }
};

}  // namespace brackwind
