#pragma once
// The 2-D layer that the paint shop, the data screen and car select's decal
// dialog draw on: untextured rectangles queued and sent in batches, bevelled
// boxes, texts in the menu font, the OK/CANCEL rows, and the cartridge's
// pictures in their console texel formats, drawn one textured quad at a
// time after the queued rectangles, so that the order of the calls is the
// order on screen.
//
// Coordinates are those of the 640 x 480 virtual screen, y down; texts are
// placed on the 320 x 240 grid and drawn double size.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "menuscene/layer_rect.h"
#include "render/flat_draws.h"
#include "render/gpu_texture.h"
#include "render/text_drawer.h"
#include "sdl/pack_file.h"

namespace brackwind {

class CartridgeSegment;
class SceneRenderer;
struct FontSet;

// The menus' text-colour override, shared by the menus' own text draws and
// the layer's. Values 0-2 are the colour that the second letter of a "%"
// escape sets (the letters' bottom), 3-5 the colour its first letter sets
// (their top); they hold until an escape in the text sets others.
struct MenuTextColours {
  std::array<uint32_t, 6> values{};
  bool set = false;

  // The style with these colours as its explicit colours (or none when unset).
  void ApplyTo(TextStyle& style) const;
  // Explicit top and bottom colours (0-255 each) for the texts that follow.
  void Set(const std::array<int32_t, 3>& top, const std::array<int32_t, 3>& bottom);
  // Back to the text drawer's own colours.
  void Unset() { set = false; }
};

// A rectangle of the 640 x 480 screen.
// One picture of the cartridge, with its console texel format.
struct LayerImage {
  std::vector<uint8_t> texels;  // rows from the bottom row up
  uint8_t format = 0;           // bits a texel: 4, 8 or 16
  int32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  int32_t drawWidth = 0, drawHeight = 0;
  uint8_t id = 0;  // 99: drawn with the alternative 8-bit combine word; toolbar icons keep a style here
  std::string name;
  // Made from the texels on the first draw; dropped whenever they are loaded again.
  std::unique_ptr<GpuTexture> texture;
};

// (x AND 0xF8) OR (x >> 5): a byte as the console's 16-bit frame buffer shows it.
uint8_t QuantiseChannel(uint8_t c);
// Whether UTF-8 text holds a code point from U+3000 to U+9FFF.
bool ContainsCjkText(std::string_view text);
// The RGBA8 pixels of a picture, rows top first (its texels run from the
// bottom row up); `intensityAlpha` reads 16-bit texels as intensity and
// alpha bytes, as the panel picture keeps them.
std::vector<uint8_t> LayerImageRgba(const LayerImage& image, bool intensityAlpha);

class MenuLayer {
 public:
  MenuLayer();
  ~MenuLayer();
  MenuLayer(const MenuLayer&) = delete;
  MenuLayer& operator=(const MenuLayer&) = delete;

  // ---- Pictures ------------------------------------------------------------
  // The picture whose header lies at `address` of the segment, read on
  // first request; requests for one address share one picture.
  LayerImage* CachedImage(const CartridgeSegment& segment, uint32_t address);
  // Loads a picture's texels from "<name>.bin", else "<name>.png", in the
  // cartridge directory; true when they have the size the header gives.
  bool LoadImage(LayerImage& image);

  // ---- Frames --------------------------------------------------------------
  // Starts a frame on the renderer with the projection of the 640 x 480
  // screen (the front end's menu projection of this frame). Textures made
  // during a frame live until the frame after next begins.
  void BeginFrame(SceneRenderer& frameRenderer, const std::array<float, 16>& frameProjection);
  // The same with the menus' projection of this frame.
  void BeginFrame(SceneRenderer& frameRenderer);

  // ---- Rectangles and boxes --------------------------------------------------
  // Untextured rectangles, corners inclusive, queued until FlushQuads or the
  // next textured draw.
  void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t r, uint8_t g, uint8_t b);
  void FillRectSized(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b);
  void FillPixel(int32_t x, int32_t y, uint8_t grey);
  void DrawFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness, uint8_t r, uint8_t g, uint8_t b);
  void DrawBevelBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness, bool noFill, bool sunken,
                    uint8_t grey);
  // The raised box of messages and dialogs: 3 units thick, grey 128.
  void DrawPanel(int32_t x, int32_t y, int32_t w, int32_t h);
  void DrawSunkenBox(int32_t x, int32_t y, int32_t w, int32_t h);
  void DrawButtonFrame(const LayerRect& rect, uint8_t r, uint8_t g, uint8_t b);
  void FlushQuads();

  // ---- Pictures on screen ------------------------------------------------------
  // One textured quad of a picture; the region is in texels.
  void DrawImageRegion(LayerImage& image, float x, float y, float w, float h, float uStart, float vStart, float uEnd,
                       float vEnd, const std::array<uint8_t, 3>& tint);
  // The whole picture; a negative width draws it mirrored.
  void DrawImageSized(LayerImage& image, int32_t x, int32_t y, int32_t w, int32_t h,
                      const std::array<uint8_t, 3>& tint);
  void DrawImage(LayerImage& image, int32_t x, int32_t y);
  void DrawImageInPlace(LayerImage& image);
  void DrawImageInPlaceTinted(LayerImage& image, const std::array<uint8_t, 3>& tint);
  // Texel rectangle (left, bottom, w, h), rows counted from the bottom.
  void DrawImagePart(LayerImage& image, const LayerRect& texels, int32_t x, int32_t y, int32_t w, int32_t h,
                     const std::array<uint8_t, 3>& tint);
  void DrawImageRows(LayerImage& image, int32_t y, int32_t h);
  // RGBA pixels made this frame (rows top first) as one quad over `rect`,
  // unfiltered colours as they are; the texture lives for this frame.
  void DrawPixels(std::span<const uint8_t> rgba, int32_t width, int32_t height, const LayerRect& rect);
  // The background picture: across the whole width of a wide window when
  // the menus are laid out wide, else at its own place.
  void DrawBackground(const std::array<uint8_t, 3>& tint);

  // ---- Texts -----------------------------------------------------------------
  // Writes the six values into the text-colour override and sets it;
  // returns the sixth.
  uint32_t SetTextStyle(uint32_t r1, uint32_t g1, uint32_t b1, uint32_t r2, uint32_t g2, uint32_t b2);
  // White and yellow (highlight 1), else white and orange.
  void SetTextColours(int highlight);
  // A text at (x, y) of the 320 x 240 grid in `textStyle` (drawn double size)
  // with the override's colours and the menu font. A multi-line text uses
  // the line advances when it has one per line break, else the line height
  // (0: the size).
  void DrawText(std::string_view text, int32_t x, int32_t y, int32_t lineHeight = 0,
                std::span<const int32_t> lineAdvances = {});

  // ---- Button rows -------------------------------------------------------------
  // A dialog row's SELECT and CANCEL buttons with their labels.
  void DrawSelectCancel(int32_t y, int32_t cancelX);
  // The same buttons labelled OK and CANCEL.
  void DrawOkCancel(int32_t y, int32_t okTextX, int32_t cancelTextX, int32_t okImageX, int32_t cancelImageX);

  // ---- State -------------------------------------------------------------------
  // Where the pictures' files are.
  PackEntry cartridgeDirectory;
  // The pictures more than one screen draws; set by whoever reads the
  // cartridge's tables. The panel's 16-bit texels are intensity and alpha.
  LayerImage *backgroundImage = nullptr, *panelImage = nullptr, *selectButtonImage = nullptr,
             *cancelButtonImage = nullptr;
  SceneRenderer* renderer = nullptr;
  std::array<float, 16> projection{};
  // Texts: size 10, left-aligned, double size; the colours come from
  // `textColours` at every draw, the font from `font` (none: no texts).
  TextStyle textStyle = DefaultTextStyle();
  MenuTextColours* textColours = &ownTextColours_;
  const FontSet* font = nullptr;
  // Queued untextured rectangles, four vertices each.
  std::vector<FlatVertex> quads;
  std::vector<std::unique_ptr<GpuTexture>> frameTextures, previousFrameTextures;

 private:
  static TextStyle DefaultTextStyle() {
    TextStyle style;
    style.size = 10;
    style.doubleSize = true;
    return style;
  }

  // Pictures by the cartridge address of their header.
  std::map<uint32_t, std::unique_ptr<LayerImage>> imageCache_;
  MenuTextColours ownTextColours_;
};

}  // namespace brackwind
