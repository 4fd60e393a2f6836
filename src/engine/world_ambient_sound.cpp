#include "engine/world_ambient_sound.h"

#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/vehicle_sound.h"
#include "engine/world_view.h"

namespace brackwind {

AmbientSelection ambientSelection;
std::int32_t lastEffectRow = -1;

namespace {
constexpr float kNoSource = 8589934592.0f;  // 2^33

std::uint32_t Halved(std::uint32_t balance) { return (balance >> 1) & 0x7FFF7FFFu; }

// While a view's camera is switched or reset this step it jumps, and the
// rate and level measured against it would click: the voice keeps last
// step's values until the cameras have settled.
bool ViewCamerasSteady() {
  for (int view = 0; view < viewCount && view < 2; ++view) {
    const std::int32_t vehicle = views[view].vehicle;
    if (vehicle < 0 || vehicle >= kMaxVehicles || vehicleCameras[vehicle].mode != 0) return false;
  }
  return true;
}
}  // namespace

void ResetAmbientSound() {
  std::memset(&ambientSelection, 0, sizeof ambientSelection);
  ambientSelection.row = ambientSelection.previousRow = -1;
  ambientSelection.instance = ambientSelection.previousInstance = -1;
  ambientSelection.distance = kNoSource;
  lastEffectRow = -1;
}

void BeginAmbientSelection() {
  ambientSelection.row = -1;
  ambientSelection.instance = -1;
  ambientSelection.distance = kNoSource;
}

void ConsiderAmbientSource(std::int32_t instance, std::int32_t row, std::int32_t volume, float rate,
                           const float position[3], const ViewCamera& camera) {
  const float d = VecDistance(position, camera.matrix + 12);
  if (!(d < ambientSelection.distance)) return;
  std::memcpy(ambientSelection.position, position, 3 * sizeof(float));
  ambientSelection.distance = d;
  ambientSelection.rate = rate;
  ambientSelection.camera = &camera;
  ambientSelection.row = row;
  ambientSelection.instance = instance;
  ambientSelection.volume = volume;
}

bool AeroplaneHeardOn(std::int32_t track) { return track == 2 || track == 8 || track == 4 || track == 10; }

void OfferAeroplaneSource(std::int32_t instance, const float position[3], const ViewCamera& camera) {
  const std::int32_t t = race.trackNumber;
  if (t == 2 || t == 8) ConsiderAmbientSource(instance, 0, 255, 22000.0f, position, camera);
  if (t == 4 || t == 10) ConsiderAmbientSource(instance, 0, 255, 11000.0f, position, camera);
}

void OfferWaterfallSource(std::int32_t instance, const float position[3], const ViewCamera& camera) {
  const std::int32_t t = race.trackNumber;
  if (t == 4 || t == 10) ConsiderAmbientSource(instance, 15, 384, 11000.0f, position, camera);
}

void PlayStartBeep() {
  StartVoiceCentred(3, startupTable[13].row, startupTable[13].looping);
  lastEffectRow = 13;
}

void PlayStartGo() {
  StartVoiceCentred(3, startupTable[14].row, startupTable[14].looping);
  lastEffectRow = 14;
}

void UpdateAmbientSound() {
  AmbientSelection& a = ambientSelection;
  VoiceRequest& request = voiceRequests[kAmbientVoice];
  if (lastEffectRow >= 0) {
    // A start beep holds the voice until it has sounded: its pitch request
    // stays set while it plays, and the voices' update clears it when the
    // sample stops. The beep took the voice, so the source starts afresh.
    if (request.pitch != 0) return;
    lastEffectRow = -1;
    a.previousInstance = -1;
    a.started = 0;
  }
  if (a.instance < 0 || a.camera == nullptr || a.row < 0 || a.row >= 25) {
    StopVoice(kAmbientVoice);
    request.pitch = 0;
    request.balance = 0;
    a.started = 0;
    a.previousInstance = -1;
    a.previousRow = -1;
    return;
  }
  const float* listener = a.camera->matrix + 12;
  if (a.instance == a.previousInstance && a.row == a.previousRow) {
    if (a.started == 0) {
      StartVoiceSilent(kAmbientVoice, startupTable[a.row].row, startupTable[a.row].looping);
      a.started = 1;
    }
    // A listener that changed this step has no motion of its own yet.
    if (a.camera != a.previousCamera) std::memcpy(a.listenerPrevious, listener, sizeof a.listenerPrevious);
    if (ViewCamerasSteady()) {
      const float doppler = DopplerFactor(a.position, a.previousPosition, listener, a.listenerPrevious);
      request.pitch = static_cast<std::uint64_t>(PitchToFixed(a.rate * doppler));
      const PositionalGains gains = PositionalVolume(a.position, *a.camera, false);
      const std::uint32_t balance = PackVolume((gains.volume * a.volume) >> 8, gains.left, gains.right);
      // A voice that was silent comes in at half its level for a step.
      request.balance = request.balance == 0 ? Halved(balance) : balance;
    }
  } else {
    // Another source: the old one fades for a step, and the new one starts
    // on the next, once its motion can be measured (no Doppler shift from
    // the jump between the two).
    a.started = 0;
    request.balance = Halved(request.balance);
  }
  std::memcpy(a.previousPosition, a.position, sizeof a.previousPosition);
  std::memcpy(a.listenerPrevious, listener, sizeof a.listenerPrevious);
  a.previousCamera = a.camera;
  a.previousInstance = a.instance;
  a.previousRow = a.row;
}

}  // namespace brackwind
