#pragma once
// A small reader of the heads-up display's command stream for the tests: the
// game's decoder reads the commands it knows (the rectangles, each with the
// texture of the last select command); this reader adds only the clip
// rectangle, whose two plain slots it skips, and keeps every other command.
#include <SDL3/SDL_log.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/display_list_commands.h"
#include "engine/hud_display_list.h"
#include "engine/hud_text.h"
#include "support/log_capture.h"

namespace brackwind::test {

inline std::uint8_t Op(const GfxCommand& c) { return static_cast<std::uint8_t>(c.w0 >> 24); }

struct Rect {
  std::uint32_t texture;
  int left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

struct Clip {
  int left, top, right, bottom;
  bool operator==(const Clip&) const = default;
};

struct Decoded {
  std::vector<Rect> rects;
  std::vector<Clip> clips;
  std::vector<GfxCommand> other;  // everything else, in order
};

// Rectangles with their texture from the decoder; whatever else it decodes
// is not taken.
class RectReader final : public GfxVisitor {
 public:
  explicit RectReader(Decoded& d) : d_(d) {}
  bool taken = false;  // the last command was a select or a rectangle
  void Vertices(std::uint32_t, std::uint32_t, const GfxVertex*) override {}
  void TwoTriangles(const std::uint8_t*, const std::uint8_t*) override {}
  void SelectTexture(std::uint32_t id) override {
    texture_ = id;
    taken = true;
  }
  void ReplaceTexels(std::uint32_t, const std::uint16_t*) override {}
  void Rectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) override {
    d_.rects.push_back(
        {texture_, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)});
    taken = true;
  }

 private:
  Decoded& d_;
  std::uint32_t texture_ = 0;
};

inline Decoded Decode(const std::vector<GfxCommand>& list) {
  Decoded d;
  RectReader reader(d);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const GfxCommand& c = list[i];
    if (Op(c) == 0xD7) {
      if (i + 2 < list.size()) {
        d.clips.push_back({static_cast<int>(c.w1), static_cast<int>(list[i + 1].w0),
                           static_cast<int>(list[i + 1].w1), static_cast<int>(list[i + 2].w0)});
      }
      i += 2;
      continue;
    }
    reader.taken = false;
    DecodeGfxCommand(c, reader);
    if (!reader.taken) d.other.push_back(c);
  }
  return d;
}

// A buffer of the test's own that the cursor points at while it lives.
class HudBuffer {
 public:
  explicit HudBuffer(std::size_t commands = 4096) : storage_(commands) {
    saved_ = PointGfxCursor(storage_);
  }
  ~HudBuffer() { RestoreGfxCursor(saved_); }
  HudBuffer(const HudBuffer&) = delete;
  HudBuffer& operator=(const HudBuffer&) = delete;
  std::vector<GfxCommand> Written() const {
    return {storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(GfxCommandsWritten(storage_.data()))};
  }
  std::vector<GfxCommand> storage_;

 private:
  GfxCursor saved_;
};

// Texts that reach the host's text callback, with the text state then.
struct PrintedText {
  std::string text;
  int x, y;
  int size;
  int align;
};
inline std::vector<PrintedText>* printedTexts = nullptr;
inline void RecordText(const char* text, int x, int y) {
  printedTexts->push_back({text, x, y, textState.size, textState.align});
}
class TextRecorder {
 public:
  TextRecorder() {
    printedTexts = &texts;
    textState.textCallback = RecordText;
  }
  ~TextRecorder() {
    textState.textCallback = nullptr;
    printedTexts = nullptr;
  }
  std::vector<PrintedText> texts;
};

inline float AsFloat(std::uint32_t w) { return std::bit_cast<float>(w); }

}  // namespace brackwind::test
