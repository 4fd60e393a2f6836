/*
 * Computes pitch and level for the one positional sound described by specialSound, as heard from
 * the first view's active camera. A new source spends its first step only recording positions
 * while the old level halves; on the next step the slot starts and the Doppler shift has real
 * motion to measure.
 */
#include "engine/world_feature_sound.h"

#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_sound.h"
#include "engine/world_view.h"

namespace brackwind {

SpecialSound specialSound;

namespace {
// Halves both 16-bit levels at once; the mask removes the bit that crosses between them:
// 0x00030004 gives 0x00010002.
std::uint32_t Halved(std::uint32_t level) { return (level >> 1) & 0x7FFF7FFFu; }

bool ViewCamerasFollowTheCar() {
  for (int view = 0; view < viewCount && view < 2; ++view) {
    const std::int32_t vehicle = views[view].vehicle;
    if (vehicle < 0 || vehicle >= kMaxVehicles || vehicleCameras[vehicle].mode != 0) return false;
  }
  return true;
}
}  // namespace

void UpdateSpecialSound() {
  SpecialSound& s = specialSound;
  if (race.vehicleCount <= 0 || vehicles[0].driverRoutine == nullptr) return;
  if (s.pendingReset != 0) {
    // A pending reset waits for the rate to reach 0, and until then nothing here is updated.
    if (s.rate != 0) return;
    s.started = 0;
    s.pendingReset = 0;
    s.previous = -1;
    s.previousObject = nullptr;
  }
  const Vehicle& listenerVehicle = vehicles[views[0].vehicle & (kMaxVehicles - 1)];
  const ViewCamera* camera = listenerVehicle.activeView;
  if (s.current < 0 || s.object == nullptr || camera == nullptr) {
    // Nothing to play: the voice stops and its level fades out.
    s.rate = 0;
    s.level = Halved(s.level);
    s.started = 0;
  } else if (s.current == s.previous && s.object == s.previousObject) {
    const float* listener = camera->matrix + 12;
    float frequency;
    if (s.baseFrequency < 0.0f) {
      // A negative base frequency leaves out the listener's motion: passing the same position
      // twice lets only the source shift the pitch.
      frequency = -s.baseFrequency * DopplerFactor(s.object, s.objectPrevious, listener, listener);
    } else {
      frequency = s.baseFrequency * DopplerFactor(s.object, s.objectPrevious, listener, s.listenerPrevious);
    }
    const PositionalGains gains = PositionalVolume(s.object, *camera, false);
    // A gain of 256 leaves the volume unchanged; 128 halves it.
    const std::int32_t volume = gains.volume * s.gain / 256;
    if (s.started == 0) {
      PlaySlotLooping(3, 0, 0);
      s.started = 1;
    }
    if (ViewCamerasFollowTheCar()) {
      s.rate = PitchToFixed(frequency);
      const std::uint32_t packed = PackVolume(volume, gains.left, gains.right);
      s.level = s.level == 0 ? Halved(packed) : packed;
    }
    std::memcpy(s.listenerPrevious, listener, sizeof s.listenerPrevious);
    std::memcpy(s.objectPrevious, s.object, sizeof s.objectPrevious);
  } else {
    s.started = 0;
    s.level = Halved(s.level);
    std::memcpy(s.objectPrevious, s.object, sizeof s.objectPrevious);
    std::memcpy(s.listenerPrevious, camera->matrix + 12, sizeof s.listenerPrevious);
  }
  s.previous = s.current;
  s.previousObject = s.object;
}

}  // namespace brackwind
