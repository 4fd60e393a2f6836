/*
 * Turns a vehicle's state into voice requests and one-shot sounds. UpdateVehicleSounds chooses the
 * listening camera, works out Doppler shift and stereo gains, requests the engine voice and then
 * calls UpdateSurfaceSound, which first plays the flagged events and then picks a skid or rolling
 * sound for the surface voice. Event bytes are consumed as they are read, and the listener's
 * position is stored last for the next step's Doppler shift. StartRaceAudio has to run before the
 * updates, because it fills the start-up table and starts the engine voices.
 */
#include "engine/vehicle_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/camera_vehicle.h"
#include "engine/engine_config.h"
#include "engine/engine_math.h"
#include "engine/engine_sound.h"
#include "engine/race_globals.h"
#include "engine/track.h"
#include "engine/world_ambient_sound.h"
#include "sdl/race_input.h"

namespace brackwind {

StartupEntry startupTable[25];

namespace {

VehicleJolts jolts;

// The camera matrix is stored by rows: its fourth row is the position and its second row the left
// axis.
const float* CameraPosition(const ViewCamera& c) { return c.matrix + 12; }
const float* CameraLeft(const ViewCamera& c) { return c.matrix + 4; }

const ViewCamera& ActiveCamera(const Vehicle& v) { return v.activeView != nullptr ? *v.activeView : v.cameras[0]; }

std::int64_t TruncTerm(double value) {
  // Converting a double outside the integer's range is undefined, so such values become 0. The
  // test is negated so that a NaN, which fails every comparison, is caught as well.
  if (!(value >= -9.2e18 && value <= 9.2e18)) return 0;
  return static_cast<std::int64_t>(value);
}

std::uint32_t PositionalBalance(const Vehicle& v, const ViewCamera& listener) {
  const PositionalGains g = PositionalVolume(v.chassis.state.position, listener, false);
  return PackVolume(g.volume, g.left, g.right);
}

std::uint32_t BothChannels(std::int32_t volume) {
  // The clamp keeps the level inside 16 bits, so the right channel cannot spill into the left; 32
  // gives 0x00200020.
  const auto level = static_cast<std::uint32_t>(std::clamp(volume, 0, 0xFFFF));
  return level << 16 | level;
}

bool HasVoice(int voice) { return voice >= 0 && voice < kVoices; }

// Bit 4 of the flag byte of the ground triangle under the vehicle.
bool OnAlternateSoundGround(const Vehicle& v) {
  const GroundPlane* plane = v.wheels[kWheelFrontRight].groundPlane;
  // A wheel without a ground plane, or a track without this table, answers false before the table
  // is read.
  if (plane == nullptr || trackHeader.triangleSurfaces == 0) return false;
  const auto* bytes = TrackPointer<const std::uint8_t>(trackHeader.triangleSurfaces);
  return bytes != nullptr && (bytes[plane->triangle] & 0x10u) != 0;
}

void Jolt(bool shortFirst) {
  if (shortFirst) {
    if (jolts.shortRumble != nullptr) jolts.shortRumble();
    if (jolts.playRumble != nullptr) jolts.playRumble();
  } else {
    if (jolts.playRumble != nullptr) jolts.playRumble();
    if (jolts.shortRumble != nullptr) jolts.shortRumble();
  }
}

// The callers let through only strengths from 128, so the bands are 128 to 170, 171 to 212 and 213
// to 255.
int ImpactRow(std::uint8_t strength, int low, int middle, int high) {
  if (strength < 171) return low;
  if (strength < 213) return middle;
  return high;
}

void StepLevel(std::int32_t& level, int by) {
  level = std::clamp(level + by, 0, 9);
  SetSoundLevels();
}

}  // namespace

void SetVehicleJolts(const VehicleJolts& j) { jolts = j; }

std::uint32_t PackVolume(std::int32_t volume, float left, float right) {
  const std::int64_t l = TruncTerm(static_cast<double>(static_cast<float>(volume) * left));
  const std::int64_t r = TruncTerm(static_cast<double>(static_cast<float>(volume) * right));
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(l * 65536 + r));
}

// The result has 32 fraction bits and counts 11000 as one: 11000 gives 4294967296 and 5500 gives
// half of that. A NaN or a value out of range returns the smallest 64-bit integer instead of an
// undefined conversion.
std::int64_t PitchToFixed(float value) {
  const double fixed = static_cast<double>(value) / 11000.0 * 4294967296.0;
  if (!(fixed >= -9.2233720368547758e18 && fixed < 9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(fixed);
}

float DopplerFactor(const float source[3], const float sourcePrevious[3], const float listener[3],
                    const float listenerPrevious[3]) {
  float u[3];
  VecSub(u, source, listener);
  const float length = VecLength(u);
  // When source and listener coincide the direction stays zero, which makes both terms 1 and the
  // factor 1.
  if (length != 0.0f) VecScale(u, 1.0f / length);
  float listenerMove[3];
  float sourceMove[3];
  VecSub(listenerMove, listener, listenerPrevious);
  VecSub(sourceMove, source, sourcePrevious);
  const float t = race.stepTime;
  constexpr float kInverseSpeedOfSound = 0.0029154520f;
  // The direction points from listener to source, so a listener closing in raises the first term
  // and a source moving away raises the second. A source receding at a tenth of the speed of sound
  // gives 1 / 1.1, about 0.91. The step time must not be zero, and a source approaching faster
  // than sound makes the factor negative, which the callers test for.
  const float heard = 1.0f + static_cast<float>(VecDot(listenerMove, u)) / t * kInverseSpeedOfSound;
  const float sent = 1.0f + static_cast<float>(VecDot(sourceMove, u)) / t * kInverseSpeedOfSound;
  return heard / sent;
}

PositionalGains PositionalVolume(const float source[3], const ViewCamera& listener, bool reduced) {
  float offset[3];
  VecSub(offset, source, CameraPosition(listener));
  // The offset along the camera's left axis, held to 10 either way, becomes a share from 0 (right)
  // to 1 (left). Fully left gives gains of 1 and 0, and the centre gives 0.8 on both sides.
  float s = std::clamp(static_cast<float>(VecDot(offset, CameraLeft(listener))), -10.0f, 10.0f);
  if (reduced) s *= 0.4f;
  float c = (s + 10.0f) * 0.05f;
  float d = 1.0f - c;
  // Shares close to the middle snap to exactly one half, so a source almost straight ahead does
  // not waver between the channels.
  if (c >= 0.49f && c <= 0.51f) c = 0.5f;
  if (d >= 0.49f && d <= 0.51f) d = 0.5f;
  PositionalGains g;
  if (d <= c) {
    g.left = (1.0f - c) * 0.6f + c;
    g.right = d * 1.6f;
  } else {
    g.left = c * 1.6f;
    g.right = d + (1.0f - d) * 0.6f;
  }
  // Up to a distance of 32 the volume is 32; it then falls with distance, to 16 at 64 and to 0
  // beyond 1024.
  const float distance = VecLength(offset);
  // A source at no finite distance is not heard.
  g.volume = TruncateToInt32(1024.0f / std::max(distance, 32.0f));
  return g;
}

void UpdateVehicleSounds(Vehicle& v) {
  // Vehicle n owns voice 2n for its engine; the voice after it is the surface voice.
  const int h = 2 * v.vehicleIndex;
  // Only the first vehicles have a voice of their own; the others still play
  // their one-shot effects.
  const bool voiced = HasVoice(h);
  if (race.pauseWord != 0 || v.driverRoutine == nullptr) {
    if (voiced) {
      voiceRequests[h].balance = 0;
      voiceRequests[h].pitch = 0;
    }
    return;
  }
  // While muted, the last requested pitch and balance stay in force instead of dropping to zero. A
  // teleported car or viewed car would otherwise give a false Doppler shift from its jump.
  bool mute = v.teleported != 0;
  const ViewCamera* listener;
  // With one view every vehicle is heard from the viewed car's camera; with two, each vehicle is
  // heard from its own active camera.
  if (viewCount <= 1) {
    const Vehicle& view = vehicles[std::clamp(views[0].vehicle, 0, kMaxVehicles - 1)];
    listener = &ActiveCamera(view);
    mute = mute || view.teleported != 0;
  } else {
    listener = &ActiveCamera(v);
    for (int i = 0; i < 2; ++i) mute = mute || vehicles[std::clamp(views[i].vehicle, 0, kMaxVehicles - 1)].teleported != 0;
  }
  const float* position = v.chassis.state.position;
  v.doppler = DopplerFactor(position, v.previousPosition, CameraPosition(*listener), v.listenerPosition);
  const PositionalGains g = PositionalVolume(position, *listener, false);
  // The sign choice yields half the absolute engine speed: 100 at a Doppler factor of 1 gives
  // about 786.
  float e = v.engineRpm * (v.engineRpm > 0.0f ? 0.5f : -0.5f) * 15.714285850524902f * v.doppler;
  // A negative Doppler factor, a NaN or an excessive pitch ends up as 0 here.
  if (e > 100000.0f || e < 0.0f || std::isnan(e)) e = 0.0f;
  if (v.vehicleIndex == 0) alternateEngineSound = OnAlternateSoundGround(v) ? 11000 : 0;
  if (voiced && !mute) {
    voiceRequests[h].pitch = static_cast<std::uint64_t>(PitchToFixed(e));
    voiceRequests[h].balance = PackVolume(g.volume, g.left, g.right);
  }
  // The sound is remembered before the update, so that a change can be seen afterwards and the new
  // row started just once.
  const std::int32_t s0 = v.surfaceSound;
  UpdateSurfaceSound(v, h, s0, *listener);
  const std::int32_t s1 = v.surfaceSound;
  if (s1 != 0) {
    float f = v.doppler * 11000.0f;
    if (f > 20000.0f || f < 0.0f || std::isnan(f)) f = 0.0f;
    if (v.vehicleIndex == 0) {
      if (s1 != s0 && s1 >= 0 && s1 < 25) StartVoiceSilent(1, startupTable[s1].row, startupTable[s1].looping);
      if (!mute) {
        voiceRequests[1].pitch = static_cast<std::uint64_t>(PitchToFixed(f));
        // The surface volume counts in 128ths: a positional volume of 32 and a surface volume of
        // 64 give 16. The 64-bit product cannot overflow.
        voiceRequests[1].balance =
            PackVolume(static_cast<std::int32_t>(static_cast<std::int64_t>(g.volume) * v.surfaceVolume / 128), g.left, g.right);
      }
    }
  } else if (v.vehicleIndex == 0) {
    voiceRequests[1].balance = 0;
    voiceRequests[1].pitch = 0;
  }
  std::memcpy(v.listenerPosition, CameraPosition(*listener), sizeof v.listenerPosition);
}

void UpdateSurfaceSound(Vehicle& v, int h, std::int32_t s0, const ViewCamera& listener) {
  const std::uint8_t skid = v.chassis.skidFlag;
  // The request still holds the previous step's pitch, so this must run before the new one is
  // written. A silent voice clears the surface state, as does the end of a skid.
  const bool silentVoice = !HasVoice(h + 1) || voiceRequests[h + 1].pitch == 0;
  if (silentVoice || (skid == 0 && s0 >= 4 && s0 <= 7)) {
    v.surfaceSound = 0;
    v.surfaceVolume = 0;
    v.surfaceTimer = 0;
  }
  // Events play before the return below, so they are heard whatever the surface voice is doing.
  PlayVehicleEvents(v, listener);
  const std::int32_t sound = v.surfaceSound;
  if (!(sound == 0 || (sound >= 4 && sound <= 12))) return;
  const RigidBody& wheel = v.wheels[kWheelFrontRight];
  const int g = wheel.contactCount != 0 ? wheel.surface : -1;
  std::int32_t k = skid;
  const bool snow = race.weather == 3;
  if (v.surfaceVolume < k ||
      (k != 0 && (v.surfaceTimer < 40 || (v.surfaceTimer == 40 && v.surfaceSound >= 4 && v.surfaceSound <= 7)))) {
    v.surfaceVolume = k;
    if (snow) {
      if (g >= 0 && g <= 3) {
        v.surfaceSound = 7;
        k /= 2;
      } else if (g == 4) {
        v.surfaceSound = 7;
        k = 0;
      }
    } else {
      if (g == 0 || g == 3) v.surfaceSound = 7;
      else if (g == 1) v.surfaceSound = 5;
      else if (g == 2) v.surfaceSound = 4;
      else if (g == 4) v.surfaceSound = 12;
      k = skid / 2;
    }
    // The count makes a lasting skid swell. With a skid value of 96 on dry ground k is 48, so the
    // volume is 4 on the first step and 48 on the twelfth.
    const std::int16_t n = v.skidCount > 16 ? std::int16_t{16} : static_cast<std::int16_t>(v.skidCount + 1);
    v.skidCount = n;
    v.surfaceTimer = 40;
    v.surfaceVolume = k * n / 12;
  } else {
    v.skidCount = 0;
  }
  // Rolling sounds are chosen afresh each step, and a wheel off the ground gives none. Sound 12
  // also serves as the dry skid on surface 4, so there the volume set above is replaced by the one
  // from speed.
  if (v.surfaceSound == 0 || (v.surfaceSound >= 8 && v.surfaceSound <= 12)) {
    std::int32_t next = 0;
    if (snow) {
      if (g >= 0 && g <= 3) next = 11;
      else if (g == 4) next = 10;
    } else {
      if (g == 0 || g == 3) next = 10;
      else if (g == 1) next = 8;
      else if (g == 2) next = 9;
      else if (g == 4) next = 12;
    }
    v.surfaceSound = next;
    // A timer below 40 lets any skid take over on the next step.
    v.surfaceTimer = 1;
    const float speed = VecLength(v.lastVelocity);
    const float level = speed * 2.3703704f;
    // The level reaches its ceiling of 64 at a speed of 27; half that speed gives 32.
    v.surfaceVolume = level >= 64.0f ? 64 : TruncateToInt32(level);
  }
}

void PlayVehicleEvents(Vehicle& v, const ViewCamera& listener) {
  RigidBody& body = v.chassis;
  if (body.carContactSound >= 128) {
    PlaySlotOnce(ImpactRow(body.carContactSound, 17, 16, 1), PositionalBalance(v, listener));
    Jolt(true);
  }
  // The byte is cleared even when it was too weak to sound, so one flag plays at most once.
  body.carContactSound = 0;
  if (body.impactSound >= 128) {
    PlaySlotOnce(ImpactRow(body.impactSound, 19, 18, 2), PositionalBalance(v, listener));
    Jolt(false);
  }
  body.impactSound = 0;
  if (body.landingFlag >= 128 && race.raceStartDisplay == 0) PlaySlotOnce(3, PositionalBalance(v, listener));
  body.landingFlag = 0;
  const PositionalGains g = PositionalVolume(body.state.position, listener, false);
  for (int i = 0; i < 4; ++i) {
    // Above a positional volume of 2 these play at the full 32 on both channels; only distant cars
    // fade.
    if (v.controlEvents[i] >= 128) PlaySlotOnce(20 + i, BothChannels(g.volume > 2 ? 32 : g.volume));
    v.controlEvents[i] = 0;
  }
  std::uint8_t& horn = v.controlEvents[4];
  if (horn >= 128) {
    if (v.doppler >= 0.0f) SetSlotFrequency(24, v.vehicleIndex, v.doppler * 22050.0f);
    // Comparing with the last step tells a held horn, whose balance is refreshed, from a new
    // press, which starts the loop. The release below stops it.
    if (v.hornLast >= 128) SetSlotBalance(24, v.vehicleIndex, BothChannels(g.volume));
    else PlaySlotLooping(24, v.vehicleIndex, BothChannels(g.volume));
  } else if (v.hornLast >= 128) {
    StopSlot(24, v.vehicleIndex);
  }
  v.hornLast = horn;
  horn = 0;
}

void StartRaceAudio() {
  // A wheel or joystick race takes the player's gamepad again; without one
  // the race falls back to the device the answer names (the keyboard).
  if (engineConfig.inputDeviceType == 1 || engineConfig.inputDeviceType == 2) {
    engineConfig.inputDeviceType = AcquireRaceGamepad();
    SelectControlSet(engineConfig);
  }
  // The table must be filled before the StartVoiceSilent calls below, which read it.
  for (int i = 0; i < 25; ++i) startupTable[i] = StartupEntry{i, true};
  ClearCarSounds();
  for (int i = 0; i < std::min(race.vehicleCount, kMaxVehicles); ++i) SetCarSound(i, vehicles[i].carNumber);
  // The aeroplane plays the engine row on the ambient voice, whose column no
  // vehicle fills: it gets an engine of its own where it can be heard.
  if (AeroplaneHeardOn(race.trackNumber)) SetAmbientEngineSound(kAeroplaneEngineCar);
  LoadSoundSet(1);
  // Voices 0, 2 and 4 are the engines of the first three vehicles. They start silent and wait for
  // the first update to give them pitch and balance.
  StartVoiceSilent(0, startupTable[0].row, startupTable[0].looping);
  if (race.vehicleCount >= 2) StartVoiceSilent(2, startupTable[0].row, startupTable[0].looping);
  if (race.vehicleCount >= 3) StartVoiceSilent(4, startupTable[0].row, startupTable[0].looping);
}

// The loops keep running at zero balance, so a horn still held is heard again at its next event
// update.
void SilenceHorns() {
  for (int i = 0; i < std::min(race.vehicleCount, kMaxVehicles); ++i) SetSlotBalance(24, i, 0);
}

void EffectsLevelDown() { StepLevel(race.effectsLevel, -1); }
void EffectsLevelUp() { StepLevel(race.effectsLevel, 1); }
void MusicLevelDown() { StepLevel(race.musicLevel, -1); }
void MusicLevelUp() { StepLevel(race.musicLevel, 1); }

}  // namespace brackwind
