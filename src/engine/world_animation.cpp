/*
 * Plays keyframed vertex animations, repaints car palettes and adjusts loaded model data, all in
 * place. For animations, UpdateTrackAnimations advances each clock and settles looping or
 * reversal, EvaluateAnimation finds the two keys around that time, and Blend writes the mixed
 * vertices to the animation's output. Play state lives in the animation itself, in its time and
 * flags, so SetAnimationModes takes effect at the next update. The paint and display list routines
 * are independent of this.
 */
#include "engine/world_animation.h"

#include <cstring>

#include "engine/engine_math.h"
#include "engine/model_preparation.h"
#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "sdl/byte_order.h"

namespace brackwind {

namespace {

// Reads one packed key in place; memcpy allows any alignment. Indices count components, not
// vertices: with 10 vertices the positions fill bytes 4 to 63 and the normals start at byte 64.
struct KeyView {
  const std::uint8_t* bytes;
  std::int32_t vertices;
  float Time() const {
    float t;
    std::memcpy(&t, bytes, 4);
    return t;
  }
  std::int32_t Position(std::int32_t i) const {
    std::int16_t v;
    std::memcpy(&v, bytes + 4 + 2 * i, 2);
    return v;
  }
  std::int32_t Normal(std::int32_t i) const {
    return static_cast<std::int8_t>(bytes[4 + 6 * vertices + i]);
  }
};

KeyView Key(const TrackAnimation& a, std::int32_t k) {
  return KeyView{AnchorPointer<const std::uint8_t>(a.keys[k]), a.vertexCount};
}

// Output between keys a and b at c / 4096 of the way.
void Blend(const TrackAnimation& animation, const KeyView& a, const KeyView& b, std::int32_t c) {
  // An animation without an output buffer is skipped, though its clock still runs.
  auto* out = AnchorPointer<float>(animation.output);
  if (out == nullptr) return;
  for (std::int32_t v = 0; v < animation.vertexCount; ++v) {
    float* vertex = out + 8 * v;
    for (int i = 0; i < 3; ++i) {
      const std::int32_t p0 = a.Position(3 * v + i), p1 = b.Position(3 * v + i);
      // Fixed-point mix in 4096ths: from 100 to 200 at c = 1024 the result is 100 + (102400 >> 12)
      // = 125. With c = 0 it is exactly the first key, which OutputKey relies on.
      vertex[i] = static_cast<float>(p0 + (((p1 - p0) * c) >> 12));
      const std::int32_t n0 = a.Normal(3 * v + i), n1 = b.Normal(3 * v + i);
      vertex[3 + i] = static_cast<float>(n0 + (((n1 - n0) * c) >> 12)) / 128.0f;
    }
  }
}

void OutputKey(const TrackAnimation& a, std::int32_t k) {
  const KeyView key = Key(a, k);
  Blend(a, key, key, 0);
}

}  // namespace

// Finds the first key later than t, starting at currentKey, which is read but not advanced here.
// With keys at 0, 1 and 3 and t = 2 it stops at k = 2 and blends keys 1 and 2 at f = 0.5, or 2048
// / 4096. A key exactly at t counts as passed.
void EvaluateAnimation(TrackAnimation& a, float t) {
  if (a.keyCount <= 0) return;
  std::int32_t k = a.currentKey < a.keyCount ? a.currentKey : 0;
  while (k < a.keyCount && !(Key(a, k).Time() > t)) ++k;
  // Before the first key or past the last the nearest key is shown as it
  // is: there is no key on the other side to blend with.
  if (k == 0) return OutputKey(a, 0);
  if (k == a.keyCount) return OutputKey(a, a.keyCount - 1);
  const KeyView before = Key(a, k - 1), after = Key(a, k);
  const float f = (t - before.Time()) / (after.Time() - before.Time());
  // Keys of a damaged file may carry times that are not numbers.
  Blend(a, before, after, TruncateToInt32(f * 4096.0f));
}

void UpdateTrackAnimations(const std::int32_t* list, float dt) {
  if (list == nullptr) return;
  for (std::int32_t i = 0; i < list[0]; ++i) {
    auto* a = AnchorPointer<TrackAnimation>(list[1 + i]);
    if (a == nullptr || a->keyCount <= 0) continue;
    const bool looping = (a->flags & kAnimationLoop) != 0;
    const float start = a->startTime, end = a->endTime;
    // Backward play outputs only between start and end. Once below start, a looping animation is
    // reflected into forward play: with start 0, a time of -0.25 becomes 0.25. One that does not
    // loop keeps its last output while its time runs on down.
    if ((a->flags & kAnimationBackwards) != 0) {
      a->time -= dt;
      if (a->time >= start) {
        if (a->time < end) EvaluateAnimation(*a, a->time);
      } else if (looping) {
        a->flags = static_cast<std::uint16_t>(a->flags & ~kAnimationBackwards);
        a->time = 2.0f * start - a->time;
        a->currentKey = 0;
        EvaluateAnimation(*a, a->time);
      }
      continue;
    }
    a->time += dt;
    if (a->time < start) {
      OutputKey(*a, 0);
    } else if (a->time < end) {
      EvaluateAnimation(*a, a->time);
    } else if (!looping) {
      OutputKey(*a, a->keyCount - 1);
    } else {
      // Folds an overrun back into the range, even after a long step. With start 0 and end 10, a
      // plain loop turns 33 into 3. Back and forth, 25 becomes 5 and still runs forwards, while 13
      // becomes 7 and runs backwards. The p > 0 tests stop the loops from running forever on an
      // empty range.
      const float p = end - start;
      if ((a->flags & kAnimationBackAndForth) != 0) {
        while (a->time > end + 2.0f * p && p > 0.0f) a->time -= 2.0f * p;
        if (a->time > end + p) {
          while (a->time > end + p && p > 0.0f) a->time -= p;
          a->time -= p;
        } else {
          a->flags = static_cast<std::uint16_t>(a->flags | kAnimationBackwards);
          a->time = 2.0f * end - a->time;
        }
      } else {
        while (a->time > end + p && p > 0.0f) a->time -= p;
        a->time -= p;
      }
      // The time has jumped back, so the key search must begin at the first key again.
      a->currentKey = 0;
      EvaluateAnimation(*a, a->time);
    }
  }
}

void SetAnimationModes(const std::int32_t* list, std::uint16_t set, std::uint16_t clear) {
  if (list == nullptr) return;
  for (std::int32_t i = 0; i < list[0]; ++i) {
    if (auto* a = AnchorPointer<TrackAnimation>(list[1 + i])) {
      // Clearing comes last, so a flag given in both set and clear ends up off.
      a->flags = static_cast<std::uint16_t>((a->flags | set) & ~clear);
    }
  }
}

// ---- Car paint -------------------------------------------------------------------

void RecolourCarPaint(CarData& car, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The model's header holds the texture count at 0x10 and the anchor offset of the texture table
  // at 0x14.
  const std::uint8_t* model = car.bytes + kCarModelOffset;
  std::int32_t tableOffset;
  std::int32_t count;
  std::memcpy(&tableOffset, model + 0x14, 4);
  std::memcpy(&count, model + 0x10, 4);
  auto* table = AnchorPointer<TrackTexture>(tableOffset);
  if (table == nullptr) return;
  const auto colour = [](unsigned red, unsigned green, unsigned blue) {
    // Five bits each for red, green and blue, with bit 0 left free for alpha: full red, 31, gives
    // 0xF800. Higher input bits are masked off.
    return static_cast<std::uint16_t>((red & 31u) << 11 | (green & 31u) << 6 | (blue & 31u) << 1);
  };
  const std::uint16_t full = colour(r, g, b);
  // Dropping the lowest bit before the shift halves each component downwards, so 31 becomes 15.
  const std::uint16_t shade = colour((r & 0x1Eu) >> 1, (g & 0x1Eu) >> 1, (b & 0x1Eu) >> 1);
  for (int group = 0; group < 2; ++group) {
    for (int position = 0; position < 6; ++position) {
      const std::uint8_t index = car.bytes[car_file::kPaintTextures + 6 * group + position];
      if (index >= count) continue;
      const TrackTexture& entry = table[index];
      // Only textures with 1 in this four-bit field and a palette of their own are repainted.
      if (((entry.flags >> 24) & 0xFu) != 1u || entry.palette == 0) continue;
      auto* palette = AnchorPointer<std::uint8_t>(entry.palette);
      const std::uint16_t alpha = LoadBigEndian16(palette + 2 * (6 * group + position)) & 1u;
      // Palettes are kept big-endian. The first two entries are replaced, full colour and then
      // shade; the others stay as they are.
      StoreBigEndian16(palette, static_cast<std::uint16_t>(full | alpha));
      StoreBigEndian16(palette + 2, static_cast<std::uint16_t>(shade | alpha));
    }
  }
}

void SetCarPaint(CarData& car, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  if (race.vehicleCount > 0) RecolourCarPaint(car, red, green, blue);
}

// ---- Model data helpers -------------------------------------------------------------


std::int64_t FloatToInteger(float value) {
  // The upper bound is exclusive because 2^63 itself does not fit, and casting a value out of
  // range would be undefined.
  if (!(value >= -9223372036854775808.0f && value < 9223372036854775808.0f)) return 0;
  return static_cast<std::int64_t>(value);
}

// The count returned leaves out the end command, and equals limit if none was found. With low
// 0x1000, high 0x2000 and delta -0x1000, address 0x1800 becomes 0x0800 while 0x2000 stays. Calling
// it again moves addresses that still lie in the range.
std::size_t RebaseDisplayList(GfxCommand* list, std::size_t limit, std::uint32_t low, std::uint32_t high,
                              std::int32_t delta) {
  if (list == nullptr) return 0;
  std::size_t n = 0;
  for (; n < limit; ++n) {
    GfxCommand& c = list[n];
    const std::uint32_t op = GfxOpcode(c.w0);
    if (op == kGfxEndList) break;
    if ((op == kGfxVertices || op == kGfxTextureImage) && c.w1 >= low && c.w1 < high) {
      c.w1 = static_cast<std::uint32_t>(static_cast<std::int64_t>(c.w1) + delta);
    }
  }
  return n;
}

}  // namespace brackwind
