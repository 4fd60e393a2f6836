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

constexpr std::uint32_t kCameraReset = 0x02000000u;

// Pace factors of season races by (season * 4 + race) and driver class.
constexpr float kPaceTable[24][2] = {
    {0.9955f, 0.998f},  {0.9955f, 0.998f},  {0.9955f, 0.998f},  {0.9955f, 0.998f},  {0.9968f, 0.9963f},
    {0.9965f, 0.9968f}, {0.9965f, 0.9955f}, {0.9955f, 0.9985f}, {0.995f, 0.9974f},  {0.9951f, 0.9977f},
    {0.9935f, 0.997f},  {0.9935f, 0.9969f}, {0.993f, 0.9954f},  {0.994f, 0.9967f},  {0.995f, 0.9978f},
    {0.9938f, 0.997f},  {0.993f, 0.9954f},  {0.9955f, 0.998f},  {0.993f, 0.9954f},  {0.9933f, 0.9963f},
    {0.9952f, 0.9979f}, {0.9944f, 0.9982f}, {0.9938f, 0.9968f}, {0.9936f, 0.9964f},
};

int Sign(double value) { return value > 0.1 ? 1 : (value < -0.1 ? -1 : 0); }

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

void UpdateComputerDriver(Vehicle& v) {
  PadState* pad = v.pad;
  float* velocity = v.chassis.state.velocity;
  const float* position = v.chassis.state.position;
  if ((DriverFlags(v) & kDriverStopped) == 0 && pad != nullptr && v.pathSection != nullptr &&
      v.pathPoint + 2 <= v.pathSection->segmentCount + 1) {
    if ((pad->buttons & kCameraReset) != 0) ResetVehicleCamera(v);
    const float speed = VecLength(velocity);
    const float dt = race.stepTime;

    // Where to aim: a point on the path ahead, pulled towards what is in
    // sight, smoothed over the steps.
    float ahead[3];
    LookAheadPoint(v, speed, ahead);
    const bool sight = FindPathSight(v, 0, v.pathPoint, v.pathSection) != 0;
    const int depth = pathSight.bestDepth > 8 ? 8 : pathSight.bestDepth;
    float* aim = v.aimPoint;
    if (sight) {
      float p[3];
      VecMidpoint(p, pathSight.targets[0], pathSight.targets[1]);
      if (aim[0] == 0.0f && aim[1] == 0.0f && aim[2] == 0.0f) {
        std::memcpy(aim, p, sizeof p);
      } else {
        for (int i = 0; i < 3; ++i) aim[i] = p[i] + (aim[i] - p[i]) * (dt + 0.5f);
      }
    }
    for (int i = 0; i < 3; ++i) aim[i] = ahead[i] + (aim[i] - ahead[i]) * 0.4f;

    float d[3], side[3];
    VecDirection(d, position, aim);
    const float up[3] = {0.0f, 0.0f, 1.0f};
    VecCross(side, up, d);
    const float* xAxis = v.worldMatrix;
    const float* yAxis = v.worldMatrix + 4;
    const auto e = static_cast<float>(VecDot(yAxis, d));
    v.forwardAlignment = static_cast<float>(VecDot(xAxis, d));
    std::uint32_t bits = pad::kAccelerate;

    // The road frame at the car's segment.
    const PathPoint& here = v.pathSection->Point(v.pathPoint + 1);
    const PathPoint& next = v.pathSection->Point(v.pathPoint + 2);
    float t[3], w[3], u[3], rel[3];
    VecDirection(t, here.centre, next.centre);
    VecSub(w, here.left, here.right);
    VecCross(u, t, w);
    VecNormalize(u);
    VecCross(w, u, t);
    VecNormalize(w);
    for (int i = 0; i < 3; ++i) rel[i] = position[i] - here.centre[i] + 0.4f * velocity[i];
    const auto q = static_cast<float>(VecDot(w, rel));
    float edge[3];
    VecSub(edge, here.left, here.centre);
    const auto h = static_cast<float>(VecDot(w, edge));
    const float margin = h > 5.0f ? h - 3.0f : h * 0.4f;

    // Keep inside the corridor.
    int bias = 0;
    float g = 0.0f;
    if (std::fabs(q) > margin) {
      const auto a = static_cast<float>(VecDot(xAxis, w));
      const float k = (std::fabs(q) - margin) / std::fabs(q);
      if (q <= 0.0f) {
        if (a > 0.15f) {
          bias = -1;
          g = k * a * 0.3f + 0.1f;
        } else if (a < 0.05f) {
          bias = 1;
          g = k * a * 0.2f + 0.03f;
        }
      } else {
        if (a < -0.15f) {
          bias = 1;
          g = 0.1f - k * a * 0.3f;
        } else if (a > -0.05f) {
          bias = -1;
          g = 0.03f - k * a * 0.2f;
        }
      }
    } else if (speed > 10.0f) {
      const int sv = Sign(VecDot(velocity, w));
      const int sp = Sign(VecDot(v.pathFrame.pathForward, side));
      const int sh = Sign(VecDot(xAxis, side));
      if (sv == 0 && sh == 0) {
      } else if (sv != 0 && sh != 0 && sv == -sh) {
        g = 0.1f;
        if (sv == 1 && sp == 1) bias = 1;
        if (sv == -1 && sp == -1) bias = -1;
      } else if (sv == sh) {
        g = 0.4f;
        if (sv == 1 && sp == 1) bias = -1;
        if (sv == -1 && sp == -1) bias = 1;
      } else if (sp == sh && sp != 0) {
        g = 0.5f;
        bias = sp == 1 ? -1 : 1;
        bits &= ~pad::kAccelerate;
      } else if (sp == 0) {
        if (sh != 0) bits &= ~pad::kAccelerate;
      } else if (sv + sp != 0) {
        bits &= ~pad::kAccelerate;
      }
    }

    // Walls ahead: how fast the car closes on the sides of each corridor
    // segment in sight, the deepest included; a nearer segment is allowed
    // less closing speed.
    float factor = 1.0f;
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
        factor = 2.0f;
        break;
      }
      if (c > 4.5f * kf) {
        bits &= ~pad::kAccelerate;
        factor = 2.0f;
        break;
      }
      if (c > 3.0f * kf) {
        factor = 1.3f;
        break;
      }
    }

    // Steering.
    float x = e;
    if (speed > 10.0f) {
      x = e * factor;
      if (x > 1.0f || x < -1.0f) {
        x = x > 1.0f ? 1.0f : -1.0f;
        bits &= ~pad::kAccelerate;
      }
    }
    if (g < 0.01f) g = 0.01f;
    if (bias > 0) {
      if (x >= 0.0f) {
        x = x <= 0.2f / g ? x + 0.2f : x * (1.0f + g);
      } else {
        x = x >= -0.2f / g ? x + 0.2f : x - g * x;
      }
    } else if (bias < 0) {
      if (x >= 0.0f) {
        x = x <= 0.2f / g ? x - 0.2f : x - g * x;
      } else {
        x = x >= -0.2f / g ? x - 0.2f : x * (1.0f + g);
      }
    }
    const float s = x >= 0.0f ? 1.0f - std::pow(1.0f - x, 4.0f) : std::pow(x + 1.0f, 4.0f) - 1.0f;

    // Driving and getting unstuck.
    const auto f = static_cast<float>(VecDot(velocity, xAxis));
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

    // Make room for the nearest car ahead.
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
    v.lateralShift = std::fabs(q + shift);
    if (f > 3.0f && v.lateralShift < h + 1.0f) {
      const auto along = static_cast<float>(VecDot(velocity, t));
      const float pull = -std::fmin((f - 3.0f) / 64.0f, 0.4f) * (q + shift);
      const float vertical = velocity[2];
      for (int i = 0; i < 2; ++i) velocity[i] = t[i] * along + w[i] * pull;
      velocity[2] = vertical;
    }
    if (f > 3.0f) {
      const float pace = ComputerPaceFactor(v);
      if (pace != 1.0f) VecScale(velocity, pace);
    }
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
