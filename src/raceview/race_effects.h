#pragma once
// The race's small effects as the engine simulates them, drawn as flat draws
// and quad slots: snow puffs and dust as camera-facing billboards, the spray
// trails behind the wheels, skid marks in a persistent slot buffer that is
// rewritten only where a mark changed, the rain or snow layer as small
// screen-space rectangles (the rain streak texture kept in step with the
// engine's), the headlight glare flash and the flat fog background.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/display_list_commands.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_particles.h"
#include "render/flat_draws.h"
#include "render/gpu_texture.h"

namespace brackwind {

class GpuTexture;
class QuadSlots;
class RaceDrawTarget;
class SceneRenderer;
struct RaceScene;
struct Vehicle;
struct ViewCamera;

// 4 wheels x 500 marks x 8 vehicles.
inline constexpr int32_t kSkidSlots = 16000;
// Skid-mark vertices a frame, across every view and mirror pass.
inline constexpr int32_t kSkidVertexBudget = 7996;
inline constexpr std::size_t kWeatherCommandCapacity = 576;
inline constexpr int32_t kRainTextureSize = 64;
inline constexpr std::size_t kRainTexelBytes = 64 * 64 * 4;

struct SkidSlotKey {
  uint64_t key = 0;
  bool valid = false;
};

// What the effect passes keep for the length of a race.
struct RaceEffectsState {
  std::unique_ptr<QuadSlots> skidQuads;  // null until the first skid-mark pass
  std::vector<SkidSlotKey> skidSlotKeys = std::vector<SkidSlotKey>(kSkidSlots);
  std::vector<int32_t> skidDrawList;
  // Set to 0 at the start of every frame; shared by all views and mirror
  // passes of the frame.
  int32_t skidVertexCount = 0;
  std::vector<GfxCommand> weatherCommands = std::vector<GfxCommand>(kWeatherCommandCapacity);
  std::array<std::unique_ptr<GpuTexture>, 2> rainTextures;
  std::array<std::vector<uint8_t>, 2> rainTexels;  // what was last uploaded to each
  // Uploads since the race began: skid slots staged, rain textures made or
  // rewritten.
  uint64_t skidSlotUploads = 0;
  uint64_t rainTextureUploads = 0;
};

// The style of puffs, dust and spray.
FlatStyle EffectStyle(const GpuTexture* texture, bool dithered);

// Appends four vertices per particle of one list of the pool: a billboard
// facing the camera, sized by the particle's age and the camera's field of
// view, with alpha (level x strength) >> 8. Each billboard is cut down to
// the part of it where `visible` (its texture's VisibleBounds) says the
// texture can show: the rest would be drawn with alpha 0, which changes no
// pixel but costs the rasteriser as much as any other fragment. Nothing is
// appended when no texel is visible.
void ParticleBillboards(const ParticlePool& pool, int list, uint8_t red, uint8_t green, uint8_t blue,
                        const ViewCamera& camera, std::vector<FlatVertex>& out, const TexelBounds& visible = {});

// The particle passes read the pool of the frame's interpolated snapshot.
void DrawSnowPuffs(RaceDrawTarget& target, const ParticlePool& pool, const GpuTexture* texture,
                   const ViewCamera& camera, const float viewProj[16], bool dithered);
void DrawDust(RaceDrawTarget& target, const ParticlePool& pool, const GpuTexture* texture, const ViewCamera& camera,
              const float viewProj[16], bool dithered);

struct DustColours {
  std::array<uint8_t, 3> surface3;  // dust of surface kind 3
  std::array<uint8_t, 3> other;
};
DustColours DustColoursOf(int32_t trackNumber);

// Whether a spray ring moves: the ring's spray velocity is not zero.
bool SprayRingActive(const TrailPoint& ring);
void DrawWheelSpray(RaceDrawTarget& target, const GpuTexture* texture, const Vehicle& vehicle,
                    const float viewProj[16]);

std::array<float, 4> SkidMarkColour(const Vehicle& vehicle);

// The four corners of the skid segment between two marks, in drawing order.
std::array<std::array<float, 3>, 4> SkidQuadCorners(const SkidMark& older, const SkidMark& newer);

// Lists the new skid segments on instances that instanceMarks shows in view
// (a mark of 0xFF is out of view; instances past the span are out of view)
// and queues them, staging only slots whose segment changed.
void DrawSkidMarks(RaceDrawTarget& target, RaceScene& scene, const std::array<float, 4>& colour,
                   const float viewProj[16], std::span<const uint8_t> instanceMarks);
// Lists a slot for drawing and stages its quad unless it already holds the
// segment with this key.
void PlaceSkidQuad(RaceEffectsState& effects, int32_t slot, uint64_t key,
                   const std::array<std::array<float, 3>, 4>& corners);

// Has the engine redraw view `view`'s rain streak texture (its commands go
// into the scratch list and are not decoded) and returns the texels.
std::vector<uint8_t> CaptureRainTexels(int view, std::span<GfxCommand> commands);
// The texture of view `view`'s weather layer: the rain streak texture, kept
// in step with the engine's; the shadow image in snow; null otherwise.
const GpuTexture* WeatherLayerTexture(RaceDrawTarget& target, RaceScene& scene, int view);
// The rain or snow particles of view `view` as small rectangles in clip
// space. matrix is the view's camera view-projection without the left-right
// flip, b the view's height x aspect / width in engine units. Each rectangle
// is cut to the texture's visible bounds (its alpha is the texture's).
void DrawWeatherLayer(RaceDrawTarget& target, const GpuTexture* texture, int view, const ViewCamera& camera,
                      const float matrix[16], float b, bool flipped);

void DrawGlareFlash(RaceDrawTarget& target, float level);
void DrawFogBackground(RaceDrawTarget& target);

// The same passes straight onto the scene renderer.
void DrawSnowPuffs(SceneRenderer& renderer, const ParticlePool& pool, const GpuTexture* texture,
                   const ViewCamera& camera, const float viewProj[16], bool dithered);
void DrawDust(SceneRenderer& renderer, const ParticlePool& pool, const GpuTexture* texture, const ViewCamera& camera,
              const float viewProj[16], bool dithered);
void DrawWheelSpray(SceneRenderer& renderer, const GpuTexture* texture, const Vehicle& vehicle,
                    const float viewProj[16]);
void DrawSkidMarks(SceneRenderer& renderer, RaceScene& scene, const std::array<float, 4>& colour,
                   const float viewProj[16], std::span<const uint8_t> instanceMarks);
void DrawWeatherLayer(SceneRenderer& renderer, RaceScene& scene, int view, const ViewCamera& camera,
                      const float matrix[16], float b, bool flipped);
void DrawGlareFlash(SceneRenderer& renderer, float level);
void DrawFogBackground(SceneRenderer& renderer);

}  // namespace brackwind
