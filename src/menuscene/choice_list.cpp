/*
 * Moves a cursor through a list of menu rows and draws that list as a turntable with coins, models
 * or plain names. RunChoiceList first advances the state and then draws it; AdvanceChoiceList
 * opens the list and takes over requested rows, and StepChoiceList handles time and input. All of
 * them share the ChoiceCursor in the scene's resources, which lasts from the first frame of a
 * visit until the closing wipe has settled. A normal choice starts that wipe and is reported at
 * its end, whereas an immediate row reports at once and leaves the list open.
 */
#include "menuscene/choice_list.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "audio/audio_links.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"
#include "sdl/angles.h"

namespace brackwind {

namespace {

constexpr float kChoiceFadeSeconds = 0.2f;
// A row with either flag can still hold the cursor; the flags stop it from being confirmed.
constexpr uint32_t kNotChoosable = MenuItemFlag::Unavailable | MenuItemFlag::Disabled;

// Gives null for a row outside the list, so callers test the result instead of the index.
const MenuItem* RowAt(const ChoiceList& list, int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= list.items.size()) {
    return nullptr;
  }
  return &list.items[static_cast<size_t>(row)];
}

// Red takes the lowest byte and alpha the highest: black with alpha 0x70 becomes 0x70000000.
uint32_t PackColour(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

FlatPoint Point(const Float3& p, uint32_t colour) { return {p[0], p[1], p[2], colour}; }

// The depth by which the coin's triangles are sorted: along the view axis
// of the 12-degree tilt.
float TiltedDepth(const Float3& p) {
  // 0.20943952 radians is 12 degrees. The sine and cosine are computed once, since the sort calls
  // this many times.
  static const float s = std::sin(0.20943952f);
  static const float c = std::cos(0.20943952f);
  return p[1] * s + p[2] * c;
}

void QueueTriangles(SceneRenderer& renderer, const std::vector<FlatVertex>& vertices, const Matrix4& matrix) {
  if (!vertices.empty()) {
    renderer.QueueFlatDraw(vertices, FlatStyle{}, matrix.data(), false);
  }
}

// A row's name as far as the menu's 320-unit line shows it at `size` (the
// menus draw double size): a longer name, a mod's or a long pack's, ends in
// "..." instead of being laid out off both edges every frame.
std::string MenuLine(const FontSet& fonts, const std::string& name, int32_t size) {
  constexpr int32_t kMenuLineWidth = 320;
  return FitText(fonts, name, kMenuLineWidth, size, true);
}

}  // namespace

// A list without a test function accepts every row.
bool ChoiceRowSelectable(const ChoiceList& list, int32_t row) { return !list.isSelectable || list.isSelectable(row); }

// Builds the coin in menu space, lit and sorted, so that the caller can queue it without a model
// matrix. The colour is worked out per triangle, and the triangles are rebuilt for each angle
// because both the light and the order depend on it.
std::vector<CoinTriangle> BuildChoiceCoin(float x, float angle, bool disabled) {
  const float sa = std::sin(angle);
  const float ca = std::cos(angle);
  // The coin stands upright at (x, 117) with its faces towards +-z, turned
  // about the vertical axis.
  auto place = [&](float px, float py, float pz) -> Float3 {
    // The height of 117 is the turntable's 90 plus the coin's radius of 27, so its edge touches
    // the table.
    return {x + pz * sa + px * ca, 117.0f + py, pz * ca - px * sa};
  };
  auto colourOf = [&](float nx, float ny, float nz) {
    // The normal is turned just as place turns the points, so the light stays fixed while the coin
    // spins.
    const float tx = nz * sa + nx * ca;
    const float ty = ny;
    const float tz = nz * ca - nx * sa;
    // The power of 24 keeps the highlight to a narrow range of angles, and the clamp to 0 stops
    // normals that face away from lighting up.
    const float h = 90.0f * std::pow(std::max(0.0f, 0.25f * ty - 0.2f * tx + 0.9473648f * tz), 24.0f);
    const float d = 0.3f + 0.7f * std::max(0.0f, 0.5f * ty - 0.4f * tx + 0.7681146f * tz);
    // The cap comes before the conversion because the sum can exceed a byte: a fully lit 185 plus
    // a highlight of 90 is 275, which becomes 255.
    auto channel = [&](float base) { return static_cast<uint32_t>(std::min(255.0f, base * d + h)); };
    uint32_t r = channel(255.0f);
    uint32_t g = channel(185.0f);
    uint32_t b = channel(35.0f);
    if (disabled) {
      // The mean of the channels at half brightness: 255, 185 and 35 add up to 475, which gives 79
      // for each.
      r = g = b = (r + g + b) / 6;
    }
    return PackColour(r, g, b, 255);
  };
  std::vector<CoinTriangle> triangles;
  // Each of the 32 segments adds eight triangles: one face and two bevel triangles per side, and
  // two for the rim.
  triangles.reserve(32 * 8);
  constexpr float kStep = kTwoPi / 32.0f;
  for (int j = 0; j < 32; ++j) {
    const float t0 = static_cast<float>(j) * kStep;
    const float t1 = static_cast<float>(j + 1) * kStep;
    const float mid = (t0 + t1) / 2.0f;
    const float c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
    for (const float s : {-1.0f, 1.0f}) {
      const uint32_t face = colourOf(0.0f, 0.0f, s);
      triangles.push_back({{place(0, 0, 2.5f * s), place(24 * c0, 24 * s0, 2.5f * s), place(24 * c1, 24 * s1, 2.5f * s)},
                           face});
      // The bevel runs from radius 24 at depth 2.5 to radius 27 at depth 1. Its normal (0.6, 0.8)
      // has length 1 and leans outwards at the middle of the segment.
      const uint32_t bevel = colourOf(0.6f * std::cos(mid), 0.6f * std::sin(mid), 0.8f * s);
      triangles.push_back(
          {{place(24 * c0, 24 * s0, 2.5f * s), place(27 * c0, 27 * s0, s), place(27 * c1, 27 * s1, s)}, bevel});
      triangles.push_back(
          {{place(24 * c0, 24 * s0, 2.5f * s), place(27 * c1, 27 * s1, s), place(24 * c1, 24 * s1, 2.5f * s)}, bevel});
    }
    const uint32_t rim = colourOf(std::cos(mid), std::sin(mid), 0.0f);
    triangles.push_back({{place(27 * c0, 27 * s0, -1), place(27 * c1, 27 * s1, -1), place(27 * c0, 27 * s0, 1)}, rim});
    triangles.push_back({{place(27 * c1, 27 * s1, -1), place(27 * c1, 27 * s1, 1), place(27 * c0, 27 * s0, 1)}, rim});
  }
  // The sum of three corner depths orders triangles just as their mean would, without the
  // division.
  auto depth = [](const CoinTriangle& t) {
    return TiltedDepth(t.corners[0]) + TiltedDepth(t.corners[1]) + TiltedDepth(t.corners[2]);
  };
  // Smaller depths come first. The stable sort keeps triangles of equal depth in building order,
  // so that they do not trade places between frames.
  std::stable_sort(triangles.begin(), triangles.end(),
                   [&depth](const CoinTriangle& a, const CoinTriangle& b) { return depth(a) < depth(b); });
  return triangles;
}

// A screen must set its callbacks and timeout after this call, as it clears them. The zero timeout
// switches the idle exit off.
void MenuScene::ResetScreen() {
  resources_.cursor.timedOut = false;
  idleTimeout = 0.0f;
  rowOverlay = nullptr;
  customDraw = nullptr;
}

// Starts the closing fade and nothing more. The caller sets confirming as well, since that decides
// what StepChoiceList reports once the wipe has settled.
void MenuScene::StartListLeave() {
  resources_.wipe.Start(0.0f, kChoiceFadeSeconds);
  resources_.soundFade.Start(0.0f, kChoiceFadeSeconds);
}

// Steps to the next row the list accepts and returns whether the cursor moved. The old row stays
// in previous so that the drawing can slide it out.
bool MenuScene::MoveCursor(int32_t step, float slideStart, const ChoiceList& list) {
  ChoiceCursor& c = resources_.cursor;
  const auto count = static_cast<int32_t>(list.items.size());
  // Guards the modulo below against an empty list.
  if (count == 0) {
    return false;
  }
  c.previous = c.current;
  // At most once round the list: with no row the list accepts, the cursor
  // comes back to where it started and nothing moves.
  for (int32_t n = 0; n < count; ++n) {
    // Adding the count keeps the value from going negative: with 5 rows, a step of -1 from row 0
    // gives 4.
    c.current = (count + c.current + step) % count;
    if (ChoiceRowSelectable(list, c.current)) {
      break;
    }
  }
  // Happens with a single row or when every other row is refused; neither the sound nor a slide
  // starts then.
  if (c.current == c.previous) {
    return false;
  }
  c.slide = slideStart;
  PlayScrollSound();
  return true;
}

int32_t MenuScene::AdvanceChoiceList(float seconds, std::span<const PlayerMenuButtons> buttons,
                                     const ChoiceList& list) {
  ChoiceCursor& c = resources_.cursor;
  const auto count = static_cast<int32_t>(list.items.size());
  // The first frame of a visit. StepChoiceList clears the flag when the list closes, so the next
  // run comes through here again.
  if (!c.started) {
    resources_.wipe = MenuSceneResources::ClosedWipe();
    resources_.wipe.Start(1.0f, kChoiceFadeSeconds);
    Transition& sound = resources_.soundFade;
    sound.rate = 0.0f;
    sound.bouncePending = false;
    sound.Start(1.0f, kChoiceFadeSeconds);
    Transition& music = resources_.musicFade;
    // The music fades in from the level it has now, scaled from 0 to 255 down to 0 to 1, rather
    // than jumping to silence first.
    music.value = music.target = static_cast<float>(audio_links::audioFadeLevel.load()) / 255.0f;
    music.rate = 0.0f;
    music.bouncePending = false;
    music.Start(1.0f, kChoiceFadeSeconds);
    c.idleTime = 0.0f;
    c.timedOut = false;
    c.confirming = false;
    // A row outside the list (a screen's stale row over a shorter list)
    // starts at the first row rather than reading past the end.
    const int32_t row = *list.selected >= 0 && *list.selected < count ? *list.selected : 0;
    c.current = c.previous = row;
    // Three quarters of a turn, at which a coin stands edge on.
    c.angle = 4.712389f;
    c.slide = 0.0f;
    c.pending = -1;
    c.started = true;
  }
  // A requested row is taken over before any input is read. It slides like a step to the right,
  // replaces a slide in progress, and does nothing if it is the current row. One past the end is
  // dropped.
  if (c.pending >= 0) {
    if (c.pending < count) {
      c.previous = c.current;
      c.current = c.pending;
      if (c.current != c.previous) {
        c.slide = -1.0f;
        PlayScrollSound();
      }
    }
    c.pending = -1;
  }
  // The caller may pass a shorter list than on the frame before, so the row is checked each time.
  if (count > 0 && (c.current < 0 || c.current >= count)) {
    c.current = c.previous = 0;
  }
  return StepChoiceList(seconds, buttons, list);
}

// The step comes first so that the frame already shows what this input caused.
int32_t MenuScene::RunChoiceList(SceneRenderer& renderer, float seconds, std::span<const PlayerMenuButtons> buttons,
                                 const ChoiceList& list) {
  const int32_t result = AdvanceChoiceList(seconds, buttons, list);
  DrawChoiceList(renderer, list);
  return result;
}

// Returns 0 while nothing is decided, 1 for a choice, 2 for leaving by back or timeout, and 3 or 4
// for up or down on an adjustable row. The row is written to the list's selected along with
// results 1 to 4, not with 0.
int32_t MenuScene::StepChoiceList(float seconds, std::span<const PlayerMenuButtons> buttons, const ChoiceList& list) {
  ChoiceCursor& c = resources_.cursor;
  StepTransitions(seconds);
  c.angle += 2.0f * seconds;
  while (c.angle > kTwoPi) {
    c.angle -= kTwoPi;
  }
  // A slide of 1 lasts half a second. Clamping at 0 stops it from passing to the other side, and
  // the exact comparison with 0 below relies on that.
  if (c.slide > 0.0f) {
    c.slide = std::max(0.0f, c.slide - 2.0f * seconds);
  } else if (c.slide < 0.0f) {
    c.slide = std::min(0.0f, c.slide + 2.0f * seconds);
  }

  const Transition& wipe = resources_.wipe;
  // Once the list is closing, input is no longer read. The result waits until the wipe has
  // settled, and confirming tells a choice from leaving.
  if (wipe.IsFalling()) {
    if (wipe.IsSettled()) {
      c.started = false;
      *list.selected = c.current;
      StopMenuSounds();
      return c.confirming ? 1 : 2;
    }
    c.shownRow = c.current;
    return 0;
  }

  int32_t result = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const PlayerMenuButtons& b = buttons[i];
    if (b.active) {
      c.idleTime = 0.0f;
    }
    // Moving, adjusting and going back wait until the slide has ended; confirming, further down,
    // does not.
    if (c.slide == 0.0f) {
      // Right is tried if left is not pressed or could not move, so one press of each does not
      // cancel out.
      const bool moved = b.left && MoveCursor(-1, 1.0f, list);
      if (!moved && b.right) {
        MoveCursor(1, -1.0f, list);
      }
      const MenuItem* row = RowAt(list, c.current);
      // The masked comparison needs the adjustable flag set and the other bits of the mask clear.
      // Left or right pressed in the same frame takes precedence over adjusting.
      if (!b.left && !b.right && row != nullptr && (row->flags & 0x80000009u) == MenuItemFlag::Adjustable &&
          (b.up || b.down)) {
        *list.selected = c.current;
        result = b.up ? 3 : 4;
        PlaySelectSound();
        continue;
      }
      // Back is handled before select, and the continue keeps one player's press of both from also
      // confirming.
      if (b.back) {
        c.confirming = false;
        StartListLeave();
        PlaySelectSound();
        continue;
      }
    }
    // A row the list refuses (possible only when the list started on one,
    // or when the list refuses every row) cannot be confirmed either.
    const MenuItem* row = RowAt(list, c.current);
    if (row != nullptr && (row->flags & kNotChoosable) == 0 && b.select &&
        (i == 0 || (row->flags & MenuItemFlag::FirstPlayerOnly) == 0) && ChoiceRowSelectable(list, c.current)) {
      // Stored for immediate and normal choices alike, so that a screen can tell who confirmed.
      c.choosingPlayer = static_cast<int32_t>(i);
      if ((row->flags & MenuItemFlag::Immediate) != 0) {
        result = 1;
        *list.selected = c.current;
      } else {
        // Nothing is returned yet; the 1 follows when the 0.2 second wipe has closed.
        c.confirming = true;
        StartListLeave();
      }
      PlaySelectSound();
    }
  }

  // A timeout of 0 turns this off. Otherwise idle time grows until an active player resets it, and
  // running out leaves the list as back does, with timedOut set to tell the two apart.
  if (idleTimeout != 0.0f && result == 0) {
    c.idleTime += seconds;
    if (c.idleTime >= idleTimeout && !resources_.wipe.IsFalling()) {
      c.timedOut = true;
      c.confirming = false;
      StartListLeave();
    }
  }
  c.shownRow = c.current;
  return result;
}

// Draws one row at an offset from the middle: a coin if the item asks for one, otherwise its
// model, otherwise its name.
void MenuScene::DrawChoiceItem(SceneRenderer& renderer, const ChoiceList& list, int32_t row, float offset, float angle,
                               const Matrix4& tilted, const Matrix4& perspective, const Matrix4& screen) {
  const MenuItem* item = RowAt(list, row);
  if (item == nullptr) {
    return;
  }
  // One unit of offset is a sixth of the 320-unit width. At 5 the item is centred at about -107
  // and at -5 at about 427, both beyond the edges.
  const float x = 160.0f - offset * 320.0f / 6.0f;
  if (item->showCoin) {
    // Its shadow first: a fan on the turntable that fades out to the rim.
    std::vector<FlatVertex> vertices;
    // The shadow follows the turn: 33 by 8 with the coin facing front, 6 by 35 with it edge on.
    const float wx = std::abs(std::cos(angle)) * 27.0f + 6.0f;
    const float wz = std::abs(std::sin(angle)) * 27.0f + 8.0f;
    const FlatPoint centre{x + 8.0f, 90.0f, 12.0f, PackColour(0, 0, 0, 0x70)};
    for (int j = 0; j < 32; ++j) {
      const float a0 = static_cast<float>(j) * kTwoPi / 32.0f;
      const float a1 = static_cast<float>(j + 1) * kTwoPi / 32.0f;
      AppendFlatTriangle(vertices, centre, {x + 8.0f + std::cos(a0) * wx, 90.0f, 12.0f + std::sin(a0) * wz, 0},
                         {x + 8.0f + std::cos(a1) * wx, 90.0f, 12.0f + std::sin(a1) * wz, 0});
    }
    // Queued on its own ahead of the coin, so that the vertex list can be reused.
    QueueTriangles(renderer, vertices, tilted);
    vertices.clear();
    for (const CoinTriangle& t : BuildChoiceCoin(x, angle, (item->flags & MenuItemFlag::Disabled) != 0)) {
      AppendFlatTriangle(vertices, Point(t.corners[0], t.colour), Point(t.corners[1], t.colour),
                         Point(t.corners[2], t.colour));
    }
    QueueTriangles(renderer, vertices, tilted);
    return;
  }
  if (item->model != nullptr) {
    Matrix4 m;
    const bool mirrored = (item->flags & MenuItemFlag::Mirrored) != 0;
    if (mirrored) {
      // Applied from right to left, the two quarter turns about x make the inner turn go round the
      // vertical axis. The angle is negated because the flip of x reverses the sense of rotation,
      // so mirrored and plain models spin the same way.
      m = MultiplyMatrix4(TranslationMatrix(x, 90.0f, 0.0f), RotationX(-kHalfPi));
      m = MultiplyMatrix4(m, ScaleMatrix(1.0f / 32.0f));
      Matrix4 mirror = IdentityMatrix4();
      mirror[0] = -1.0f;
      m = MultiplyMatrix4(m, mirror);
      m = MultiplyMatrix4(m, RotationZ(-angle));
      m = MultiplyMatrix4(m, RotationX(kHalfPi));
    } else {
      m = MakeModelMatrix(x, 90.0f, 0.0f, angle, 1.0f / 32.0f);
    }
    const Matrix4 model = MultiplyMatrix4(RotationX(kMenuTilt), m);
    if (mirrored) {
      // Switched on for this one model and off again after it, so that later draws are not treated
      // as mirrored.
      renderer.SetMirrored(true);
    }
    QueueModel(renderer, *item->model, model.data(), perspective.data(), resources_.lights, std::nullopt, true,
               ClipRect{});
    if (mirrored) {
      renderer.SetMirrored(false);
    }
    return;
  }
  if (!item->hideName) {
    const auto textX = static_cast<int32_t>(160.0f - std::trunc(offset * 320.0f / 6.0f));
    DrawText(Font(), renderer, "%ww" + MenuLine(Font(), item->name, 30), textX, 135, MenuTextStyle(30, 1),
             screen.data());
  }
}

void MenuScene::DrawChoiceList(SceneRenderer& renderer, const ChoiceList& list) {
  const ChoiceCursor& c = resources_.cursor;
  const auto count = static_cast<int32_t>(list.items.size());
  const float aspect = MenuFrameAspect(renderer);
  const Matrix4 screen = MenuProjection(renderer);
  const Matrix4 perspective = MakeMenuProjection(aspect, 1.0f, 500.0f, renderer.Settings());
  const Matrix4 tilted = MultiplyMatrix4(perspective, RotationX(kMenuTilt));

  DrawBackground(renderer, list.primaryColour, list.environmentColour);
  if (panel) {
    DrawMenuImage(renderer, panel->texture, panel->x, panel->y, panel->width, panel->height);
  }
  DrawText(Font(), renderer, "%ry" + std::string(list.title), 160, 38, MenuTextStyle(30, 1), screen.data());

  // A custom drawing replaces the turntable, the rows and the row overlay. The background, title,
  // footer and wipe are drawn either way.
  if (customDraw) {
    customDraw(renderer);
  } else if (count > 0) {
    // The turntable: a white fan whose apex sits below its rim.
    std::vector<FlatVertex> vertices;
    // 30 points at 12-degree steps make the full circle. The extra one repeats the first, so the
    // last triangle closes the fan without a seam.
    std::array<FlatPoint, 31> rim;
    for (int k = 1; k <= 30; ++k) {
      const float a = static_cast<float>(k) * 12.0f * std::numbers::pi_v<float> / 180.0f;
      rim[static_cast<size_t>(k - 1)] = {160.0f + std::trunc(64.0f * std::sin(a)), 90.0f,
                                         std::trunc(64.0f * std::cos(a)), 0xFFFFFFFFu};
    }
    rim[30] = rim[0];
    const FlatPoint apex{160.0f, 75.0f, 0.0f, 0xFFFFFFFFu};
    for (size_t k = 0; k < 30; ++k) {
      AppendFlatTriangle(vertices, apex, rim[k], rim[k + 1]);
    }
    QueueTriangles(renderer, vertices, tilted);

    // The marker shows only when another row can be chosen; the walk back
    // goes at most once round the list.
    int32_t row = c.current;
    for (int32_t n = 0; n < count; ++n) {
      row = (count + row - 1) % count;
      if (ChoiceRowSelectable(list, row)) {
        break;
      }
    }
    const auto& markerVertices = resources_.markerVertices;
    if (row != c.current && !resources_.markerTriangles.empty()) {
      vertices.clear();
      for (const auto& t : resources_.markerTriangles) {
        auto corner = [&markerVertices](int32_t index) {
          const MarkerVertex& v = markerVertices[static_cast<size_t>(index)];
          return FlatPoint{v.x, v.y, v.z, PackColour(v.colour[0], v.colour[1], v.colour[2], v.colour[3])};
        };
        AppendFlatTriangle(vertices, corner(t[0]), corner(t[1]), corner(t[2]));
      }
      // Read from right to left: the marker is scaled, turned a quarter about x, moved to the
      // middle just under the table's rim at 86, and then tilted with everything else.
      Matrix4 marker = MultiplyMatrix4(tilted, TranslationMatrix(160.0f, 86.0f, 0.0f));
      marker = MultiplyMatrix4(marker, RotationX(-kHalfPi));
      marker = MultiplyMatrix4(marker, ScaleMatrix(0.26f));
      QueueTriangles(renderer, vertices, marker);
    }

    bool sliding = false;
    const MenuItem* current = RowAt(list, c.current);
    if (current != nullptr && (current->flags & MenuItemFlag::FaceFront) != 0) {
      // Such a row makes one full turn on the spot instead of sliding. The old item is shown for
      // the first quarter of it, until the slide falls to 0.75, and the new one for the rest.
      const int32_t shown = std::abs(c.slide) > 0.75f ? c.previous : c.current;
      DrawChoiceItem(renderer, list, shown, 0.0f, -kHalfPi - c.slide * kTwoPi, tilted, perspective, screen);
      sliding = c.slide != 0.0f;
    } else {
      // Squaring the slide slows the movement towards its end, and the sign is put back
      // afterwards. A slide of 0.5 gives 1.25, which places the new row at x 93 and the previous
      // one, at -3.75, at x 360.
      const float o = c.slide * c.slide * 5.0f * (c.slide > 0.0f ? 1.0f : (c.slide < 0.0f ? -1.0f : 0.0f));
      if (o != 0.0f) {
        DrawChoiceItem(renderer, list, c.current, o, c.angle, tilted, perspective, screen);
        DrawChoiceItem(renderer, list, c.previous, c.slide > 0.0f ? o - 5.0f : o + 5.0f, c.angle, tilted, perspective,
                       screen);
        sliding = true;
      } else {
        DrawChoiceItem(renderer, list, c.current, 0.0f, c.angle, tilted, perspective, screen);
      }
    }
    // The caption and overlay wait for the row to come to rest, so an overlay that has to run each
    // frame depends on the list not sliding.
    if (!sliding && current != nullptr) {
      DrawText(Font(), renderer, "%ry" + MenuLine(Font(), current->name, 20), 160, 75, MenuTextStyle(20, 1),
               screen.data());
      if (rowOverlay) {
        rowOverlay(renderer, c.current);
      }
    }
  }
  DrawSelectBackFooter(renderer);
  // Drawn last so that it covers everything else while the list opens or closes.
  DrawWipe(renderer);
}

}  // namespace brackwind
