// The computer driver: it writes into the vehicle's pad what a player's
// controller would, so the physics drives a computer car exactly like a
// player's.
#include <cmath>
#include <cstring>

#include "engine/camera_vehicle.h"
#include "engine/engine_math.h"
#include "engine/race_driver.h"
#include "engine/season.h"
#include "engine/track.h"
#include "engine/track_progress.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_physics.h"

namespace brackwind {

namespace {


// Pace factors of season races by (season * 4 + race) and driver class.
constexpr float kPaceTable[24][2] = {
    {0.9955f, 0.998f},  {0.9955f, 0.998f},  {0.9955f, 0.998f},  {0.9955f, 0.998f},  {0.9968f, 0.9963f},
    {0.9965f, 0.9968f}, {0.9965f, 0.9955f}, {0.9955f, 0.9985f}, {0.995f, 0.9974f},  {0.9951f, 0.9977f},
    {0.9935f, 0.997f},  {0.9935f, 0.9969f}, {0.993f, 0.9954f},  {0.994f, 0.9967f},  {0.995f, 0.9978f},
    {0.9938f, 0.997f},  {0.993f, 0.9954f},  {0.9955f, 0.998f},  {0.993f, 0.9954f},  {0.9933f, 0.9963f},
    {0.9952f, 0.9979f}, {0.9944f, 0.9982f}, {0.9938f, 0.9968f}, {0.9936f, 0.9964f},
};

// -1, 0 or 1 with a dead band of 0.1 about 0.
int DeadBandSign(double value) { return value > 0.1 ? 1 : (value < -0.1 ? -1 : 0); }

// The next node a walker reaches after the end of `node`.
const TrackNode* NextNode(const TrackNode* node) {
  const TrackNode* next = node->next != 0 ? AnchorPointer<const TrackNode>(node->next) : TrackRootNode();
  return next != nullptr ? EnterTrackNode(next) : nullptr;
}

void LookAheadPoint(const Vehicle& v, float speed, float out[3]) {
  const TrackNode* node = v.pathSection;
  std::int32_t j = v.pathPoint + 1;
  if (node == nullptr) {
    std::memcpy(out, v.chassis.state.position, 3 * sizeof(float));
    return;
  }
  float L = 3.0f * speed + 20.0f;
  if (L > 80.0f) L = 80.0f;
  for (int guard = 0; L >= 0.0f && guard < 4096; ++guard) {
    if (j >= node->segmentCount + 1) {
      const TrackNode* next = NextNode(node);
      if (next == nullptr) break;
      node = next;
      j = 1;
      continue;
    }
    L -= node->Point(j).distanceToGo - node->Point(j + 1).distanceToGo;
    ++j;
  }
  if (j > node->segmentCount + 1) j = node->segmentCount + 1;
  std::memcpy(out, node->Point(j).centre, 3 * sizeof(float));
}

}  // namespace

float ComputerPaceFactor(const Vehicle& v) {
  switch (race.gameMode) {
    case kModeSeason: {
      const PlayerSetup* record = vehicles[0].season;
      const int row = record != nullptr ? (record->season * 4 + record->seasonRace) : 0;
      const int driverClass = v.driver != nullptr && v.driver->index >= race.humanPlayers + 13 ? 1 : 0;
      return kPaceTable[row >= 0 && row < 24 ? row : 0][driverClass];
    }
    case kModeArcade:
    case kModeAllDriven:
      return race.weather == 3 ? 0.99f : 0.999f;
    default:
      return 1.0f;
  }
}

namespace {

// The road frame at the car's record: its direction, its left direction,
// the car's predicted offset to the left (0.4 s ahead) and the half width.
struct RoadFrame {
  float along[3];
  float left[3];
  float offset;
  float halfWidth;
};

RoadFrame RoadFrameOf(const Vehicle& v) {
  const float* position = v.chassis.state.position;
  const float* velocity = v.chassis.state.velocity;
  const PathPoint& here = v.pathSection->Point(v.pathPoint + 1);
  const PathPoint& next = v.pathSection->Point(v.pathPoint + 2);
  RoadFrame r;
  float u[3], rel[3], edge[3];
  VecDirection(r.along, here.centre, next.centre);
  VecSub(r.left, here.left, here.right);
  VecCross(u, r.along, r.left);
  VecNormalize(u);
  VecCross(r.left, u, r.along);
  VecNormalize(r.left);
  for (int i = 0; i < 3; ++i) rel[i] = position[i] - here.centre[i] + 0.4f * velocity[i];
  r.offset = static_cast<float>(VecDot(r.left, rel));
  VecSub(edge, here.left, here.centre);
  r.halfWidth = static_cast<float>(VecDot(r.left, edge));
  return r;
}

// Where to aim: a point on the path ahead, pulled towards what is in
// sight, smoothed over the steps. Returns the depth of the corridor in
// sight (at most 8).
int UpdateAim(Vehicle& v, float speed) {
  float ahead[3];
  LookAheadPoint(v, speed, ahead);
  const bool sight = FindPathSight(v, 0, v.pathPoint, v.pathSection) != 0;
  float* aim = v.aimPoint;
  if (sight) {
    float p[3];
    VecMidpoint(p, pathSight.targets[0], pathSight.targets[1]);
    if (aim[0] == 0.0f && aim[1] == 0.0f && aim[2] == 0.0f) {
      std::memcpy(aim, p, sizeof p);
    } else {
      for (int i = 0; i < 3; ++i) aim[i] = p[i] + (aim[i] - p[i]) * (race.stepTime + 0.5f);
    }
  }
  for (int i = 0; i < 3; ++i) aim[i] = ahead[i] + (aim[i] - ahead[i]) * 0.4f;
  return pathSight.bestDepth > 8 ? 8 : pathSight.bestDepth;
}

// Keeps the car inside the road's corridor: a bias that raises (1) or
// lowers (-1) the steering input and its gain. Within the corridor a fast
// car's drift against its heading may also take the accelerator off.
struct CorridorBias {
  int bias = 0;
  float gain = 0.0f;
  bool liftOff = false;
};

CorridorBias KeepInCorridor(const Vehicle& v, const RoadFrame& road, const float side[3], float speed) {
  CorridorBias c;
  const float* xAxis = v.worldMatrix;
  const float q = road.offset;
  const float margin = road.halfWidth > 5.0f ? road.halfWidth - 3.0f : road.halfWidth * 0.4f;
  if (std::fabs(q) > margin) {
    const auto a = static_cast<float>(VecDot(xAxis, road.left));
    const float k = (std::fabs(q) - margin) / std::fabs(q);
    if (q <= 0.0f) {
      if (a > 0.15f) {
        c.bias = -1;
        c.gain = k * a * 0.3f + 0.1f;
      } else if (a < 0.05f) {
        c.bias = 1;
        c.gain = k * a * 0.2f + 0.03f;
      }
    } else {
      if (a < -0.15f) {
        c.bias = 1;
        c.gain = 0.1f - k * a * 0.3f;
      } else if (a > -0.05f) {
        c.bias = -1;
        c.gain = 0.03f - k * a * 0.2f;
      }
    }
  } else if (speed > 10.0f) {
    const int sv = DeadBandSign(VecDot(v.chassis.state.velocity, road.left));
    const int sp = DeadBandSign(VecDot(v.pathFrame.pathForward, side));
    const int sh = DeadBandSign(VecDot(xAxis, side));
    if (sv == 0 && sh == 0) {
    } else if (sv != 0 && sh != 0 && sv == -sh) {
      c.gain = 0.1f;
      if (sv == 1 && sp == 1) c.bias = 1;
      if (sv == -1 && sp == -1) c.bias = -1;
    } else if (sv == sh) {
      c.gain = 0.4f;
      if (sv == 1 && sp == 1) c.bias = -1;
      if (sv == -1 && sp == -1) c.bias = 1;
    } else if (sp == sh && sp != 0) {
      c.gain = 0.5f;
      c.bias = sp == 1 ? -1 : 1;
      c.liftOff = true;
    } else if (sp == 0) {
      c.liftOff = sh != 0;
    } else {
      c.liftOff = sv + sp != 0;
    }
  }
  return c;
}

// Walls ahead: how fast the car closes on the sides of each corridor
// segment in sight, the deepest included; a nearer segment is allowed less
// closing speed. Returns the steering factor; may lift off or brake.
float CheckWalls(const float velocity[3], float speed, int depth, std::uint32_t& bits) {
  const float up[3] = {0.0f, 0.0f, 1.0f};
  for (int k = 1; k <= depth; ++k) {
    float c = 0.0f;
    for (int s = 0; s < 2; ++s) {
      const float* from = s == 0 ? pathSight.left[k - 1] : pathSight.right[k - 1];
      const float* to = s == 0 ? pathSight.left[k] : pathSight.right[k];
      float along[3], normal[3];
      VecSub(along, to, from);
      VecCross(normal, along, up);  // points to the right of the edge
      if (s == 0) VecNegate(normal, normal);
      const float length = VecLength(normal);
      if (!(length > 0.0f)) continue;
      VecScale(normal, 1.0f / length);
      const auto closing = static_cast<float>(VecDot(velocity, normal));
      if (closing > c) c = closing;
    }
    if (c < 0.03f * speed) c = 0.03f * speed;
    const auto kf = static_cast<float>(k);
    if (c > 6.0f * kf) {
      bits = (bits & ~pad::kAccelerate) | pad::kBrake;
      return 2.0f;
    }
    if (c > 4.5f * kf) {
      bits &= ~pad::kAccelerate;
      return 2.0f;
    }
    if (c > 3.0f * kf) return 1.3f;
  }
  return 1.0f;
}

// The steering value from the steering error e, the wall factor and the
// corridor's bias.
float SteeringValue(float e, float factor, const CorridorBias& corridor, float speed, std::uint32_t& bits) {
  float x = e;
  if (speed > 10.0f) {
    x = e * factor;
    if (x > 1.0f || x < -1.0f) {
      x = x > 1.0f ? 1.0f : -1.0f;
      bits &= ~pad::kAccelerate;
    }
  }
  const float g = corridor.gain < 0.01f ? 0.01f : corridor.gain;
  if (corridor.bias > 0) {
    if (x >= 0.0f) {
      x = x <= 0.2f / g ? x + 0.2f : x * (1.0f + g);
    } else {
      x = x >= -0.2f / g ? x + 0.2f : x - g * x;
    }
  } else if (corridor.bias < 0) {
    if (x >= 0.0f) {
      x = x <= 0.2f / g ? x - 0.2f : x - g * x;
    } else {
      x = x >= -0.2f / g ? x - 0.2f : x * (1.0f + g);
    }
  }
  return x >= 0.0f ? 1.0f - std::pow(1.0f - x, 4.0f) : std::pow(x + 1.0f, 4.0f) - 1.0f;
}

// Driving, braking or backing out: an aim behind brakes and then reverses;
// a car that stays stuck for 30 steps backs out (or drives out) for 60.
void DriveOrRecover(Vehicle& v, float s, float speed, std::uint32_t& bits) {
  PadState* pad = v.pad;
  const auto f = static_cast<float>(VecDot(v.chassis.state.velocity, v.worldMatrix));
  bool reversing = false;
  bool normal = false;
  if (v.forwardAlignment < 0.0f) {
    if (v.backOffCounter == 0) {
      if (f > 1.0f) {
        bits = (bits & ~(pad::kAccelerate | pad::kReverse)) | pad::kBrake;
        pad->steer = -s;
      } else {
        reversing = true;
      }
    } else {
      --v.backOffCounter;
      normal = true;
    }
  } else if (v.brakeOutCounter == 0) {
    if (f < -1.0f) {
      bits = (bits & ~(pad::kAccelerate | pad::kReverse)) | pad::kBrake;
      pad->steer = -s;
    } else {
      normal = true;
    }
  } else {
    --v.brakeOutCounter;
    reversing = true;
  }
  if (normal) {
    pad->steer = -s;
    if (++v.driveCounter > 30 && speed < 1.0f) {
      v.brakeOutCounter = 60;
      v.driveCounter = 0;
    } else if (speed >= 1.0f) {
      v.driveCounter = 0;
    }
  }
  if (reversing) {
    bits |= pad::kAccelerate | pad::kReverse;
    bits &= ~pad::kBrake;
    float steer = s >= 0.0f ? 1.0f : -1.0f;
    ++v.reverseCounter;
    if (v.reverseCounter >= 151 && v.reverseCounter <= 270) steer = -steer;
    if (v.reverseCounter > 270) v.reverseCounter = 30;
    pad->steer = steer;
    if (v.reverseCounter > 30 && speed < 1.0f) {
      v.backOffCounter = 60;
      v.reverseCounter = 0;
      v.driveCounter = 0;
    }
  } else {
    v.reverseCounter = 0;
  }
  pad->buttons = (pad->buttons & ~(pad::kAccelerate | pad::kReverse | pad::kBrake)) | bits;
}

// Makes room for the nearest car ahead: the velocity is steered into the
// corridor beside it, then the race's pace applies.
void MakeRoom(Vehicle& v, const RoadFrame& road) {
  float* velocity = v.chassis.state.velocity;
  const float lap = TrackLapLength();
  const Vehicle* nearest = nullptr;
  float nearestAhead = 90.0f;
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) {
    const Vehicle& other = vehicles[i];
    if (&other == &v || other.driverRoutine == nullptr) continue;
    float gap = other.raceDistance - v.raceDistance;
    if (lap > 0.0f) gap = std::fmod(gap, lap);
    if (gap < 0.0f && lap > 0.0f) gap += lap;
    if (gap > 0.0f && gap < nearestAhead) {
      nearestAhead = gap;
      nearest = &other;
    }
  }
  float shift = 0.0f;
  if (nearest != nullptr) {
    if (nearest->pathFrame.lateralOffset - v.pathFrame.lateralOffset >= 3.0f) {
      shift = std::fmin((1.0f - nearestAhead / 90.0f) * 10.0f, 5.0f);
    } else {
      shift = std::fmax((1.0f - nearestAhead / 90.0f) * -10.0f, -5.0f);
    }
  }
  const float q = road.offset;
  v.lateralShift = std::fabs(q + shift);
  const auto f = static_cast<float>(VecDot(velocity, v.worldMatrix));
  if (f > 3.0f && v.lateralShift < road.halfWidth + 1.0f) {
    const auto along = static_cast<float>(VecDot(velocity, road.along));
    const float pull = -std::fmin((f - 3.0f) / 64.0f, 0.4f) * (q + shift);
    const float vertical = velocity[2];
    for (int i = 0; i < 2; ++i) velocity[i] = road.along[i] * along + road.left[i] * pull;
    velocity[2] = vertical;
  }
  if (f > 3.0f) {
    const float pace = ComputerPaceFactor(v);
    if (pace != 1.0f) VecScale(velocity, pace);
  }
}

}  // namespace

void UpdateComputerDriver(Vehicle& v) {
  PadState* pad = v.pad;
  if ((DriverFlags(v) & kDriverStopped) == 0 && pad != nullptr && v.pathSection != nullptr &&
      v.pathPoint + 2 <= v.pathSection->segmentCount + 1) {
    if ((pad->buttons & pad::kCameraReset) != 0) ResetVehicleCamera(v);
    const float* velocity = v.chassis.state.velocity;
    const float speed = VecLength(velocity);
    const int depth = UpdateAim(v, speed);

    // The steering error towards the aim and how far the aim lies ahead.
    float d[3], side[3];
    VecDirection(d, v.chassis.state.position, v.aimPoint);
    const float up[3] = {0.0f, 0.0f, 1.0f};
    VecCross(side, up, d);
    const auto e = static_cast<float>(VecDot(v.worldMatrix + 4, d));
    v.forwardAlignment = static_cast<float>(VecDot(v.worldMatrix, d));
    std::uint32_t bits = pad::kAccelerate;

    const RoadFrame road = RoadFrameOf(v);
    const CorridorBias corridor = KeepInCorridor(v, road, side, speed);
    if (corridor.liftOff) bits &= ~pad::kAccelerate;
    const float factor = CheckWalls(velocity, speed, depth, bits);
    const float s = SteeringValue(e, factor, corridor, speed, bits);
    DriveOrRecover(v, s, speed, bits);
    MakeRoom(v, road);
  }
  // Always: the spin limit.
  float* spin = v.chassis.state.spin;
  const float m = VecLength(spin);
  if (v.spinLimit != 0 && m > 1.0f) VecScale(spin, 1.0f / m);
}

void ComputerDriverRoutine(Vehicle& v) {
  UpdateComputerDriver(v);
  RespawnVehicle(v);
  UpdateVehicle(v);
  UpdateVehicleCell(v);
  if (v.pathSection != nullptr && v.pathPoint >= 0 && v.pathPoint < v.pathSection->segmentCount) {
    UpdatePathFrame(v.pathFrame, v.pathSection, v.pathPoint, VehiclePosition(v));
  }
}

}  // namespace brackwind
