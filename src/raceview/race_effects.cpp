/*
 * Turns the engine's particle lists, wheel trails, skid marks, weather blocks and fog colour into
 * flat vertices and queues them on a `RaceDrawTarget`. Dust, snow puffs, spray and skid marks are
 * placed in the world and go through the view-projection, while the weather layer, glare and fog
 * background are built directly in clip space. Skid quads and rain textures are kept in
 * `RaceEffectsState` between calls and uploaded again only when their key or texels differ. The
 * weather and track globals decide which effects appear and in what colours. The `SceneRenderer`
 * overloads at the end wrap the renderer in a target and forward to the versions above them.
 */
#include "raceview/race_effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/engine_math.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/weather_layer.h"
#include "engine/world_display.h"
#include "engine/world_fog.h"
#include "raceview/draw_target.h"
#include "raceview/race_scene.h"
#include "raceview/view_screen.h"
#include "render/gpu_texture.h"
#include "render/scene_model.h"

namespace brackwind {
namespace {

// For draws whose vertices are already in clip space, so that the transform leaves them where they
// are.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Instance marks the engine's skid walk may index (12 bits of a mark's
// sector word).
constexpr std::size_t kSkidVisibilityEntries = 4096;

// Billboards multiply their alpha by the texture's (EffectStyle), so only
// the texture's visible part can show; without a texture all of it shows.
TexelBounds VisibleBoundsOf(const GpuTexture* texture) {
  return texture != nullptr ? texture->VisibleBounds() : TexelBounds{};
}

void QueueBillboards(RaceDrawTarget& target, const std::vector<FlatVertex>& vertices, const GpuTexture* texture,
                     const float viewProj[16], bool dithered) {
  // An effect with no live particles adds nothing to the queue. The final `true` is what the
  // world-placed draws in this namespace pass; the clip-space ones pass `false`.
  if (vertices.empty()) return;
  target.QueueFlatDraw(vertices, EffectStyle(texture, dithered), viewProj, true);
}

// One quad covering clip space.
void QueueFullScreen(RaceDrawTarget& target, const uint8_t colour[4]) {
  // The corners run clockwise from the top left, and the quad is drawn with the plain style, so
  // the colour's own alpha sets how much of the view it covers.
  FlatVertex quad[4];
  const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].depth = 0.0f;
    std::memcpy(quad[i].colour, colour, 4);
  }
  target.QueueFlatDraw(quad, PlainFlatStyle(), kIdentity, false);
}

// Carries the effects state through the engine walk's untyped context pointer. `DrawSkidMarks`
// keeps it on its stack, so it is valid only during the walk.
struct SkidWalk {
  RaceEffectsState* effects;
};

// The engine hands each segment as its two marks; the quad is drawn from
// the older mark's edge to the newer one's.
void OnSkidSegment(int32_t index, uint64_t serials, const float* /*olderEdge*/, const float* /*newerEdge*/,
                   const SkidMark& older, const SkidMark& newer, void* context) {
  auto* walk = static_cast<SkidWalk*>(context);
  PlaceSkidQuad(*walk->effects, index, serials, SkidQuadCorners(older, newer));
}

}  // namespace

// Shared by the dust, puff and spray draws. It starts from the plain style and overrides only the
// fields set here, so a change to `PlainFlatStyle` also reaches these effects.
FlatStyle EffectStyle(const GpuTexture* texture, bool dithered) {
  FlatStyle style = PlainFlatStyle();
  style.texture = texture;
  style.combineHigh = 0x00F399E7;
  style.combineLow = 0xFF327F3F;
  style.twoCycle = false;
  style.dithered = dithered;
  return style;
}

// Appends four vertices for each particle of one list and leaves what `out` already holds, which
// lets `DrawDust` gather two lists into one draw. A list number outside 0 to 3, or a texture with
// no visible part, appends nothing.
void ParticleBillboards(const ParticlePool& pool, int list, uint8_t red, uint8_t green, uint8_t blue,
                        const ViewCamera& camera, std::vector<FlatVertex>& out, const TexelBounds& visible) {
  if (list < 0 || list >= 4 || visible.Empty()) return;
  const float* f = camera.matrix;
  const float* u = camera.matrix + 8;
  float R[3];
  VecCrossSingle(R, f, u);
  // The cross product is shorter than one unit when the two camera vectors are not perpendicular,
  // so it is scaled back to unit length. A zero length is left alone to avoid dividing by zero;
  // the quads then collapse to points.
  const float length = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  if (length > 0.0f) {
    for (float& c : R) c /= length;
  }
  // Crossing R with `f` again gives a second axis perpendicular to both, so the quads lie square
  // to `f` even if the camera's `u` leans.
  float U[3];
  VecCrossSingle(U, R, f);
  const float t = std::tan(camera.fieldOfView / 2.0f);
  // Links are slot numbers and 0 ends a list, so slot 0 itself is not drawn.
  uint16_t i = pool.heads[list];
  // A list is at most the pool long: a damaged link cannot loop for ever or
  // leave the pool.
  for (int steps = 0; i != 0 && i < kParticleSlots && steps < kParticleSlots; ++steps) {
    const Particle& p = pool.slots[i];
    // Half the width and half the height, in the ratio 3 to 4, growing with the particle's age.
    // With age 3 and t = 0.5, n is 6 and m is 8.
    const float n = p.age * 4.0f * t;
    const float m = p.age * 5.3333335f * t;
    // Both factors scale the alpha, and the shift brings the product back to a byte: level 200
    // with strength 128 gives 25600 >> 8 = 100. The widening cast keeps the product unsigned.
    const auto alpha = static_cast<uint8_t>((static_cast<uint32_t>(p.level) * p.strength) >> 8);
    // Texture coordinate u runs from -n to n across, v from m down to -m;
    // the whole texture gives the corners (+-n, +-m) exactly.
    const float left = -n + 2.0f * n * visible.u0;
    // Cutting the quad moves its edges and its texture coordinates together, so the image does not
    // shift or stretch. With n = 6 and a visible range of 0.25 to 0.75, the edges are -3 and 3
    // instead of -6 and 6.
    const float right = -n + 2.0f * n * visible.u1;
    const float top = m - 2.0f * m * visible.v0;
    const float bottom = m - 2.0f * m * visible.v1;
    const float corners[4][4] = {{left, top, visible.u0, visible.v0},
                                 {right, top, visible.u1, visible.v0},
                                 {right, bottom, visible.u1, visible.v1},
                                 {left, bottom, visible.u0, visible.v1}};
    for (const auto& c : corners) {
      FlatVertex v;
      v.x = p.position[0] + c[0] * R[0] + c[1] * U[0];
      v.y = p.position[1] + c[0] * R[1] + c[1] * U[1];
      v.depth = p.position[2] + c[0] * R[2] + c[1] * U[2];
      v.u = c[2];
      v.v = c[3];
      v.colour[0] = red;
      v.colour[1] = green;
      v.colour[2] = blue;
      v.colour[3] = alpha;
      out.push_back(v);
    }
    i = p.next;
  }
}

void DrawSnowPuffs(RaceDrawTarget& target, const ParticlePool& pool, const GpuTexture* texture,
                   const ViewCamera& camera, const float viewProj[16], bool dithered) {
  // The puff list is drawn only in snow weather, whatever the pool still holds.
  if (weatherFlags.snowWeather == 0) return;
  std::vector<FlatVertex> vertices;
  ParticleBillboards(pool, kPuffList, 224, 224, 255, camera, vertices, VisibleBoundsOf(texture));
  QueueBillboards(target, vertices, texture, viewProj, dithered);
}

// Tracks 1 and 7 share one pair of colours and tracks 4 and 10 another; any other number takes the
// default pair, so an unknown track still gets dust.
DustColours DustColoursOf(int32_t trackNumber) {
  switch (trackNumber) {
    case 1:
    case 7:
      return {{96, 84, 56}, {96, 92, 80}};
    case 4:
    case 10:
      return {{112, 88, 56}, {112, 104, 88}};
    default:
      return {{160, 136, 96}, {112, 104, 88}};
  }
}

void DrawDust(RaceDrawTarget& target, const ParticlePool& pool, const GpuTexture* texture, const ViewCamera& camera,
              const float viewProj[16], bool dithered) {
  // No dust is drawn at night.
  if (weatherFlags.nightWeather != 0) return;
  const DustColours colours = DustColoursOf(race.trackNumber);
  std::vector<FlatVertex> vertices;
  const TexelBounds visible = VisibleBoundsOf(texture);
  ParticleBillboards(pool, kDustSurface3List, colours.surface3[0], colours.surface3[1], colours.surface3[2], camera,
                     vertices, visible);
  // Both lists go into the same vertex vector and so into one draw, with the surface-3 particles
  // ahead of the others.
  ParticleBillboards(pool, kDustList, colours.other[0], colours.other[1], colours.other[2], camera, vertices,
                     visible);
  QueueBillboards(target, vertices, texture, viewProj, dithered);
}

bool SprayRingActive(const TrailPoint& ring) {
  // The spray's own velocity: zero where the wheel threw nothing up.
  return ring.raisedDrift[0] != 0 || ring.raisedDrift[1] != 0 || ring.raisedDrift[2] != 0;
}

void DrawWheelSpray(RaceDrawTarget& target, const GpuTexture* texture, const Vehicle& vehicle,
                    const float viewProj[16]) {
  // In snow weather the spray is kept only on tracks 2 and 8; in other weather each track has it.
  if (weatherFlags.snowWeather != 0 && race.trackNumber != 2 && race.trackNumber != 8) return;
  std::vector<FlatVertex> vertices;
  auto add = [&vertices](const TrailVertex& r) {
    FlatVertex v;
    v.x = r.x;
    v.y = r.y;
    // The trail's texture coordinates are scaled differently in the two directions: s = 512 gives
    // 0.5, while t = 512 gives 0.25.
    v.u = r.s / 1024.0f;
    v.v = r.t / 2048.0f;
    v.colour[0] = ColourByte(r.red);
    v.colour[1] = ColourByte(r.green);
    v.colour[2] = ColourByte(r.blue);
    v.colour[3] = 255;
    v.depth = r.z;
    vertices.push_back(v);
  };
  for (const WheelTrail& trail : vehicle.trails) {
    // Record 0 of a ring is the edge at ground level, record 1 the raised one.
    for (int k = 1; k < 8; ++k) {
      const TrailPoint& ring = trail.points[k];
      const TrailPoint& previous = trail.points[k - 1];
      // A quad is dropped only if both its ends are inactive, so the spray runs out to the
      // neighbouring ring instead of stopping short. If only ring 3 is active, the quads 2-3 and
      // 3-4 are both drawn.
      if (!SprayRingActive(previous) && !SprayRingActive(ring)) continue;
      add(ring.ground);
      add(ring.raised);
      add(previous.raised);
      // The four records are added around the quad's outline; pairing ground with ground and
      // raised with raised along the trail keeps its sides from crossing.
      add(previous.ground);
    }
  }
  if (vertices.empty()) return;
  Matrix4 view{};
  std::copy_n(viewProj, view.size(), view.begin());
  // The trail vertices are in the space of the vehicle's `trailMatrix`, so that matrix is applied
  // first and the view-projection after it. This is also why each vehicle needs a draw of its own.
  const Matrix4 matrix = MultiplyMatrix4(view, std::to_array(vehicle.trailMatrix));
  target.QueueFlatDraw(vertices, EffectStyle(texture, false), matrix.data(), true);
}

// The fog colour dimmed by the vehicle's fog level: a channel of 128 at level 0.5 gives about
// 0.25. `DrawSkidMarks` takes only the three colour channels and sets its own alpha.
std::array<float, 4> SkidMarkColour(const Vehicle& vehicle) {
  const float light = vehicle.fogLevel;
  return {static_cast<float>(fog.color[0]) / 255.0f * light, static_cast<float>(fog.color[1]) / 255.0f * light,
          static_cast<float>(fog.color[2]) / 255.0f * light, 1.0f};
}

std::array<std::array<float, 3>, 4> SkidQuadCorners(const SkidMark& older, const SkidMark& newer) {
  auto point = [](const float p[3]) { return std::array<float, 3>{p[0], p[1], p[2]}; };
  // The newer mark's points are taken in reverse so that the corners go around the quad; in the
  // same order as the older mark's, two edges would cross.
  return {point(older.first), point(older.second), point(newer.second), point(newer.first)};
}

void PlaceSkidQuad(RaceEffectsState& effects, int32_t slot, uint64_t key,
                   const std::array<std::array<float, 3>, 4>& corners) {
  if (slot < 0 || slot >= kSkidSlots || effects.skidQuads == nullptr) return;
  // The slot is listed before the key is compared, because a quad that needs no upload must still
  // be drawn.
  effects.skidDrawList.push_back(slot);
  if (effects.skidSlotKeys.size() != static_cast<std::size_t>(kSkidSlots)) effects.skidSlotKeys.resize(kSkidSlots);
  SkidSlotKey& held = effects.skidSlotKeys[static_cast<std::size_t>(slot)];
  // The same key means the slot already holds this segment's vertices, so a standing skid mark
  // costs no upload on later walks.
  if (held.valid && held.key == key) return;
  FlatVertex quad[4];
  for (int i = 0; i < 4; ++i) {
    quad[i].x = corners[static_cast<std::size_t>(i)][0];
    quad[i].y = corners[static_cast<std::size_t>(i)][1];
    quad[i].depth = corners[static_cast<std::size_t>(i)][2];
    quad[i].u = 0.0f;
    quad[i].v = 0.0f;
  }
  // Only a slot that took the quad holds its key.
  if (effects.skidQuads->Append(slot, quad)) {
    held = {key, true};
    ++effects.skidSlotUploads;
  }
}

// The quad slots, the draw list and the slot keys live in the scene's effects state. The list must
// be cleared before the walk, since `PlaceSkidQuad` only adds to it, and is queued after the walk
// has filled it.
void DrawSkidMarks(RaceDrawTarget& target, RaceScene& scene, const std::array<float, 4>& colour,
                   const float viewProj[16], std::span<const uint8_t> instanceMarks) {
  RaceEffectsState& effects = scene.effects;
  // The slots are allocated on the first call that gets here. After a failure the pointer stays
  // null, so the next call tries again.
  if (effects.skidQuads == nullptr) {
    effects.skidQuads = target.AllocateQuadSlots(kSkidSlots);
    if (effects.skidQuads == nullptr) return;
  }
  effects.skidDrawList.clear();
  // The walk reads a mark for every 12-bit instance number; instances the
  // view did not mark are out of view.
  std::array<int8_t, kSkidVisibilityEntries> visibility;
  visibility.fill(-1);
  const std::size_t marked = std::min(instanceMarks.size(), visibility.size());
  // The marks are narrowed to signed bytes, so a mark of 255 becomes -1, the same value as an
  // instance that was not marked.
  for (std::size_t i = 0; i < marked; ++i) visibility[i] = static_cast<int8_t>(instanceMarks[i]);
  SkidWalk walk{&effects};
  ForEachSkidMark(OnSkidSegment, &walk, visibility.data(), &effects.skidVertexCount);
  if (effects.skidDrawList.empty()) return;
  FlatStyle style = PlainFlatStyle();
  style.combineHigh = 0x00F3FFE7;
  style.combineLow = 0xFFFEFB7D;
  // The marks are fainter in weather 2 and 3: an alpha of 32/255, about 0.13, against 128/255,
  // about 0.5.
  const int a = race.weather == 2 || race.weather == 3 ? 32 : 128;
  style.env = {colour[0], colour[1], colour[2], static_cast<float>(a) / 255.0f};
  // Night and rain raise the cutoff from 1/255 to 8/255; both stay below the fainter of the two
  // alphas above.
  style.alphaCutoff =
      (weatherFlags.nightWeather != 0 || weatherFlags.rainWeather != 0) ? 8.0f / 255.0f : 1.0f / 255.0f;
  style.prim = {1, 1, 1, 1};
  style.texture = nullptr;
  style.dithered = false;
  target.QueueQuadSlots(*effects.skidQuads, effects.skidDrawList, style, viewProj, true);
}

// Runs the engine's weather drawing for its texels alone. The global display list is pointed at
// the caller's scratch buffer, so the commands written there do not reach the real list, and is
// restored straight afterwards. The result is a copy, which can be compared with the texels of a
// later call.
std::vector<uint8_t> CaptureRainTexels(int view, std::span<GfxCommand> commands) {
  const int v = view == 1 ? 1 : 0;
  const DisplayListCursor saved = displayList;
  displayList = {commands.data(), commands.data() + commands.size(), 0};
  DrawWeather();
  displayList = saved;
  const uint8_t* texels = weatherTextures.texels[v];
  return std::vector<uint8_t>(texels, texels + kRainTexelBytes);
}

// Picks the texture for the weather layer: generated streaks in rain, the scene's shadow texture
// in snow, and null otherwise, for which `DrawWeatherLayer` queues nothing. Rain is tested first,
// so it wins if both flags are set.
const GpuTexture* WeatherLayerTexture(RaceDrawTarget& target, RaceScene& scene, int view) {
  if (weatherFlags.rainWeather == 0) {
    return weatherFlags.snowWeather != 0 ? scene.shadowTexture.get() : nullptr;
  }
  RaceEffectsState& effects = scene.effects;
  const std::size_t v = view == 1 ? 1 : 0;
  if (effects.weatherCommands.size() != kWeatherCommandCapacity) effects.weatherCommands.resize(kWeatherCommandCapacity);
  std::vector<uint8_t> texels = CaptureRainTexels(static_cast<int>(v), effects.weatherCommands);
  std::unique_ptr<GpuTexture>& texture = effects.rainTextures[v];
  // Each view keeps its own texture and the texels it was made from; equal texels skip the upload.
  // The null test makes a failed creation be tried again even if the texels have not changed.
  if (texture != nullptr && effects.rainTexels[v] == texels) return texture.get();
  const auto bytes = std::as_bytes(std::span(texels));
  bool updated = false;
  if (texture != nullptr) updated = target.UpdateTexture(*texture, bytes);
  // The existing texture is updated in place where possible; a new one is made only if there is
  // none yet or the update is refused.
  if (!updated) texture = target.CreateTexture(kRainTextureSize, kRainTextureSize, bytes, true, false);
  // A streak fills a narrow band of the texture: the layer's rectangles are
  // cut to it.
  if (texture != nullptr) {
    texture->SetVisibleBounds(VisibleTexelBounds(kRainTextureSize, kRainTextureSize, bytes, false));
  }
  ++effects.rainTextureUploads;
  effects.rainTexels[v] = std::move(texels);
  return texture.get();
}

// Projects each weather particle of the view to a point and hangs a rectangle from it, sized by
// distance and cut to the texture's visible part. The vertices are in clip space, so they are
// queued with the identity matrix.
void DrawWeatherLayer(RaceDrawTarget& target, const GpuTexture* texture, int view, const ViewCamera& camera,
                      const float matrix[16], float b, bool flipped) {
  if (texture == nullptr) return;
  const bool rain = weatherFlags.rainWeather != 0;
  const float sx = rain ? 128.0f : 96.0f;
  const float sy = rain ? 128.0f : 144.0f;
  const uint8_t colour[4] = {static_cast<uint8_t>(rain ? 120 : 224), static_cast<uint8_t>(rain ? 128 : 224),
                             static_cast<uint8_t>(rain ? 136 : 255), 255};
  const float* position = camera.matrix + 12;
  const WeatherParticle* block = weatherVectorBlocks[view == 1 ? 1 : 0].triples;
  constexpr auto kBlockSize = static_cast<int32_t>(std::size(WeatherVectorBlock{}.triples));
  // The engine's count is held to the block's size, so the loop cannot read past the triples.
  const int count = std::clamp(weatherLayer.perView, 0, kBlockSize);
  const float* M = matrix;
  // Each rectangle shows the texture from 1/128 to 127/128 (u across, v
  // upwards), and is cut to where its texels can show: its alpha is the
  // texture's alone. The uncut edges stay exactly where they were.
  constexpr float kLow = 1.0f / 128;
  constexpr float kHigh = 127.0f / 128;
  const TexelBounds& visible = texture->VisibleBounds();
  const float uLow = std::max(kLow, visible.u0);
  const float uHigh = std::min(kHigh, visible.u1);
  const float vLow = std::max(kLow, visible.v0);
  const float vHigh = std::min(kHigh, visible.v1);
  // Written as negated comparisons so that a not-a-number bound also leaves the function here.
  if (!(uLow < uHigh) || !(vLow < vHigh)) return;
  // The ends are returned as they are, because the interpolation could round 1 to a value slightly
  // off `to` and move an uncut edge.
  auto along = [](float from, float to, float t) { return t == 0.0f ? from : t == 1.0f ? to : from + (to - from) * t; };
  // Turns texture coordinates into fractions of the uncut rectangle: a low edge of 1/128 gives 0
  // and one of 0.5 gives 63/126 = 0.5.
  const float uStart = (uLow - kLow) / (kHigh - kLow);
  const float uEnd = (uHigh - kLow) / (kHigh - kLow);
  const float vStart = (kHigh - vHigh) / (kHigh - kLow);  // from the top edge down
  const float vEnd = (kHigh - vLow) / (kHigh - kLow);
  std::vector<FlatVertex> vertices;
  for (int i = 0; i < count; ++i) {
    // The triples are offsets subtracted from the camera position, after scaling from weather
    // units to the world's.
    const float p[3] = {position[0] - static_cast<float>(block[i].x) / kWeatherUnit,
                        position[1] - static_cast<float>(block[i].y) / kWeatherUnit,
                        position[2] - static_cast<float>(block[i].z) / kWeatherUnit};
    const float cx = M[0] * p[0] + M[4] * p[1] + M[8] * p[2] + M[12];
    const float cy = M[1] * p[0] + M[5] * p[1] + M[9] * p[2] + M[13];
    const float cw = M[3] * p[0] + M[7] * p[1] + M[11] * p[2] + M[15];
    // Drops points behind the camera or almost at it, where the division below would blow up; the
    // negated form drops not-a-number too.
    if (!(cw >= 0.1f)) continue;
    const float k = 0.5f / cw;
    const float X = k * cx;
    const float Y = k * cy;
    if (!(X >= -1.0f && X <= 1.0f && Y >= -1.0f && Y <= 1.0f)) continue;
    // The size falls with distance: in rain cw = 2 gives k = 0.25 and D = 32. Below two units in
    // either direction the rectangle is skipped, which happens beyond cw = 32 in rain and cw = 24
    // in snow.
    const auto D = static_cast<int32_t>(k * sx);
    const auto E = static_cast<int32_t>(k * sy);
    if (D < 2 || E < 2) continue;
    const float across = static_cast<float>(D) / 1280.0f / b;
    // In a flipped view the rectangle extends to the other side of its point, so the streak is
    // mirrored along with the scene.
    const float X2 = flipped ? X - across : X + across;
    // Clip-space y points up, so the rectangle hangs below its point. A height of 32 gives 32/960,
    // about 0.033.
    const float Y2 = Y - static_cast<float>(E) / 960.0f;
    const float left = along(X, X2, uStart);
    const float right = along(X, X2, uEnd);
    const float top = along(Y, Y2, vStart);
    const float bottom = along(Y, Y2, vEnd);
    const float corners[4][4] = {{left, top, uLow, vHigh},
                                 {right, top, uHigh, vHigh},
                                 {right, bottom, uHigh, vLow},
                                 {left, bottom, uLow, vLow}};
    for (const auto& c : corners) {
      FlatVertex v;
      v.x = c[0];
      v.y = c[1];
      v.u = c[2];
      v.v = c[3];
      v.depth = 0.0f;
      std::memcpy(v.colour, colour, 4);
      vertices.push_back(v);
    }
  }
  if (vertices.empty()) return;
  FlatStyle style = PlainFlatStyle();
  style.texture = texture;
  style.combineHigh = 0x00F3FFE7;
  style.combineLow = 0xFFFDF2F9;
  // The style's colour repeats the one written to the vertices; both come from `colour`, so they
  // stay equal.
  style.prim = {static_cast<float>(colour[0]) / 255.0f, static_cast<float>(colour[1]) / 255.0f,
                static_cast<float>(colour[2]) / 255.0f, 1.0f};
  target.QueueFlatDraw(vertices, style, kIdentity, false);
}

void DrawGlareFlash(RaceDrawTarget& target, float level) {
  // Levels below 0.1, and not-a-number, draw nothing. The upper cap of 0.7 gives an alpha of 178,
  // so the scene still shows through the strongest flash.
  if (!(level >= 0.1f)) return;
  const uint8_t colour[4] = {255, 255, 255, static_cast<uint8_t>(std::min(level, 0.7f) * 255.0f)};
  QueueFullScreen(target, colour);
}

void DrawFogBackground(RaceDrawTarget& target) {
  uint8_t colour[4] = {fog.color[0], fog.color[1], fog.color[2], 255};
  // A lightning flash lights the sky towards white.
  if (lightning.counter > 0 && (lightning.counter & 1) != 0) {
    colour[0] = static_cast<uint8_t>((3 * colour[0] + 240) >> 2);
    colour[1] = static_cast<uint8_t>((3 * colour[1] + 248) >> 2);
    colour[2] = static_cast<uint8_t>((3 * colour[2] + 255) >> 2);
  }
  QueueFullScreen(target, colour);
}

// The first of the renderer overloads. The target is a local wrapper for one call, and its type
// selects the overload that does the work.
void DrawSnowPuffs(SceneRenderer& renderer, const ParticlePool& pool, const GpuTexture* texture,
                   const ViewCamera& camera, const float viewProj[16], bool dithered) {
  RendererDrawTarget target(renderer);
  DrawSnowPuffs(target, pool, texture, camera, viewProj, dithered);
}

void DrawDust(SceneRenderer& renderer, const ParticlePool& pool, const GpuTexture* texture, const ViewCamera& camera,
              const float viewProj[16], bool dithered) {
  RendererDrawTarget target(renderer);
  DrawDust(target, pool, texture, camera, viewProj, dithered);
}

void DrawWheelSpray(SceneRenderer& renderer, const GpuTexture* texture, const Vehicle& vehicle,
                    const float viewProj[16]) {
  RendererDrawTarget target(renderer);
  DrawWheelSpray(target, texture, vehicle, viewProj);
}

void DrawSkidMarks(SceneRenderer& renderer, RaceScene& scene, const std::array<float, 4>& colour,
                   const float viewProj[16], std::span<const uint8_t> instanceMarks) {
  RendererDrawTarget target(renderer);
  DrawSkidMarks(target, scene, colour, viewProj, instanceMarks);
}

void DrawWeatherLayer(SceneRenderer& renderer, RaceScene& scene, int view, const ViewCamera& camera,
                      const float matrix[16], float b, bool flipped) {
  RendererDrawTarget target(renderer);
  // The texture is fetched before the draw, since fetching it may run the engine's weather drawing
  // and replace the texture and its visible bounds, which the draw then reads.
  const GpuTexture* texture = WeatherLayerTexture(target, scene, view);
  DrawWeatherLayer(target, texture, view, camera, matrix, b, flipped);
}

void DrawGlareFlash(SceneRenderer& renderer, float level) {
  RendererDrawTarget target(renderer);
  DrawGlareFlash(target, level);
}

void DrawFogBackground(SceneRenderer& renderer) {
  RendererDrawTarget target(renderer);
  DrawFogBackground(target);
}

}  // namespace brackwind
