/*
 * Reads car files into fixed slots, sets vehicles up for a race, runs small per-step routines and
 * keeps the rings of tyre marks. LoadCar hands the slot to LoadCarFile, which reads into a
 * temporary buffer; LoadCarImage then runs CarCheck over the whole image before it overwrites the
 * slot and has the model prepared. InitVehicle picks a vehicle's car number, and may copy it from
 * vehicle 0, which must then have its own number already. Skid marks are appended ring by ring in
 * UpdateVehicleSkidMarks and walked backwards by ForEachSkidMark; the two share the marks array
 * and the heads and tails in the engine's runtime counters.
 */
#include "engine/vehicle_car_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "engine/camera_vehicle.h"
#include "engine/checked_file.h"
#include "engine/display_list_commands.h"
#include "engine/engine_math.h"
#include "engine/engine_runtime.h"
#include "engine/fatal_error.h"
#include "engine/ground_query.h"
#include "engine/model_loader.h"
#include "engine/model_preparation.h"
#include "engine/race_driver.h"
#include "engine/race_init.h"
#include "engine/season.h"
#include "engine/vehicle_pad.h"
#include "engine/world_loaders.h"

namespace brackwind {

CarData carSlots[kMaxVehicles];
std::int32_t carSlotNumbers[kMaxVehicles];
// One block of 500 marks for each of the 32 rings, 16,000 in all; ring r starts at r * 500.
SkidMark skidMarks[kSkidVehicles * 4 * kSkidMarksPerRing];

const std::uint8_t kDefaultVehicleColours[kMaxVehicles][3] = {
    {200, 30, 30},  {30, 60, 200},  {230, 200, 20}, {30, 160, 60},  {230, 230, 230}, {40, 40, 40},
    {240, 120, 20}, {120, 40, 160}, {20, 170, 190}, {160, 100, 60}, {250, 150, 180}, {100, 100, 110},
    {150, 200, 40}, {20, 40, 100},  {180, 20, 90},  {210, 190, 140}};

namespace {

constexpr const char* kCarCodes[kMaxVehicles] = {"ce", "es", "ns", "rs", "sp", "ps", "m3", "ip",
                                                 "ld", "hm", "mt", "cu", "bb", "pj", "tr", "mn"};

// ---- Checking a car image --------------------------------------------------

// Bounds of what the physics and the cameras can use: handling values (gear
// ratios, torque curve, final drive), the collision box's sizes and a car's
// own lengths (its box, wheel points and camera offsets, in metres from its
// centre).
constexpr float kHandlingLimit = 1.0e6f;
constexpr float kSmallestBox = 0.01f;
constexpr float kCarReach = 100.0f;
constexpr float kShortestWheelbase = 0.1f;

// Out of line: inlined into the checks' loops, g++ 12 takes the short
// string's own buffer for the bound of the appended text and warns falsely.
[[gnu::noinline]] std::string Problem(const char* what, const char* problem) {
  std::string text(what);
  text += problem;
  return text;
}

// Walks a raw car image without changing it. The checks return nothing on success and leave
// through Fail on the first fault, so code after a check can rely on what it established. Run
// turns the thrown fault into the returned text.
class CarCheck {
 public:
  explicit CarCheck(std::span<const std::uint8_t> file) : file_(file), use_(file.size(), 0) {}

  std::optional<std::string> Run();

 private:
  struct Fault {
    std::string what;
  };
  [[noreturn]] static void Fail(std::string what) { throw Fault{std::move(what)}; }

  std::uint32_t Big(std::size_t at) const { return LoadBigWord(file_.data() + at); }

  // A big-endian address of region 2: 0 for none (0, or below the console
  // base as the relocation treats it), else the file offset it names.
  std::size_t Target(std::uint32_t address, const char* what) const {
    // The first test is signed, as in the relocation: 0x80000000 up to just below the base counts
    // as no address. Values below 0x80000000 are positive and so pass it, and the unsigned test
    // after it refuses them. A valid address such as 0x803C8010 gives 16 + 32768 = 32784; no valid
    // result can be 0, which leaves 0 free to mean none.
    if (address == 0 || static_cast<std::int32_t>(address) < static_cast<std::int32_t>(kCarConsoleBase)) return 0;
    const std::uint64_t offset = std::uint64_t{address} - kCarConsoleBase + kCarModelRegion;
    if (address < kCarConsoleBase || offset >= file_.size()) Fail(Problem(what, " lies outside the file"));
    return static_cast<std::size_t>(offset);
  }
  void Inside(std::size_t at, std::uint64_t size, const char* what) const {
    // The size is compared with the room left after the offset, not added to it, so a huge size
    // cannot wrap round and pass.
    if (at > file_.size() || size > file_.size() - at) Fail(Problem(what, " lies outside the file"));
  }
  // Bytes the preparation rewrites may belong to one table only; vertex
  // lists may share whole vertices.
  void Claim(std::size_t at, std::uint64_t size, std::uint8_t use, const char* what) {
    Inside(at, size, what);
    for (std::uint64_t i = 0; i < size; ++i) {
      std::uint8_t& slot = use_[at + i];
      // Use 1 tolerates no earlier claim at all. A vertex claim may only meet bytes that carry its
      // own mark, so it also fails on bytes claimed with 1.
      if (slot != 0 && (use == 1 || slot != use)) Fail(Problem(what, " overlaps other data"));
      slot = use;
    }
  }
  void CheckList(std::uint32_t address, const char* what);

  std::span<const std::uint8_t> file_;
  // One mark per file byte: 0 unclaimed, 1 owned by a single table or display list, 16 to 31 part
  // of a vertex list.
  std::vector<std::uint8_t> use_;
  // Start offsets of the display lists already walked, shared by the body and wheel lists.
  std::vector<std::size_t> lists_;
};

void CarCheck::CheckList(std::uint32_t address, const char* what) {
  const std::size_t start = Target(address, what);
  if (start == 0) return;
  for (std::size_t list : lists_) {
    // Without this return a list used twice would fail on its own claimed bytes. Only an equal
    // start counts as shared: a list that begins inside another one is refused as an overlap.
    if (list == start) return;  // shared lists are prepared once
  }
  lists_.push_back(start);
  if (start % 4 != 0) Fail(std::string(what) + " is not aligned");
  // Commands are 8 bytes long. The walk stops at the end command or fails at the end of the file
  // or at bytes already claimed, so it cannot run on for ever.
  for (std::size_t at = start;; at += 8) {
    Inside(at, 8, "a display list without its end command");
    Claim(at, 8, 1, what);
    const std::uint32_t w0 = Big(at);
    const std::uint32_t w1 = Big(at + 4);
    const std::uint32_t op = GfxOpcode(w0);
    if (op == kGfxEndList) return;
    if (op == kGfxTextureImage) {
      Target(w1, "a texture image");
    } else if (op == kGfxVertices) {
      const std::size_t vertices = Target(0x80000000u | GfxStoredAddressOffset(w1), "a vertex list");
      const std::uint32_t n = GfxVertexCount(w0);
      // A vertex takes 16 bytes, and the mark records where in a 16-byte step the list starts.
      // Lists at 40000 and 40016 both get mark 16 and may overlap; one at 40008 gets 24 and fails
      // where it meets them, since its vertices would straddle theirs.
      if (vertices != 0 && n != 0) Claim(vertices, 16ull * n, static_cast<std::uint8_t>(16 + vertices % 16), "a vertex list");
    }
  }
}

std::optional<std::string> CarCheck::Run() {
  using namespace car_file;
  try {
    if (file_.size() > kCarSlotSize) Fail("it is larger than a car slot");
    // Has to come before the fixed-offset reads below: all of those fields end at or before
    // kLastField.
    if (file_.size() < kLastField) Fail("it is too short");
    if (std::memcmp(file_.data(), "RCar", 4) != 0) Fail("it does not start with \"RCar\"");
    const auto byte = [&](std::size_t at) { return static_cast<std::int8_t>(file_[at]); };
    const int gears = byte(kGearCount);
    if (gears < 1 || gears > 6) Fail("its gear count is not 1 to 6");
    const std::uint64_t gauge = std::uint64_t(file_[kGaugeWidth]) * file_[kGaugeHeight];
    // There are two more digit images than gears. With 5 gears, a 64 by 64 gauge and 16 by 24
    // digits, the images take 4096 + 7 * 384 = 6784 bytes from offset 1280 and end at 8064, well
    // inside the 32768.
    const std::uint64_t digits = std::uint64_t(gears + 2) * file_[kDigitWidth] * file_[kDigitHeight];
    // The size bytes count as signed, so a width or height above 127 is refused even where the
    // product would fit.
    if (byte(kGaugeWidth) < 0 || byte(kGaugeHeight) < 0 || byte(kDigitWidth) < 0 || byte(kDigitHeight) < 0 ||
        kGaugeImage + gauge + digits > kCarModelRegion) {
      Fail("its gauge images do not fit their region");
    }
    // What the physics can use. The bounds lie far beyond any car: a torque
    // curve past them overflows within a step, and a box below them divides
    // the collision's scale out of range.
    float handling[7 + 4 + 1 + 4];
    // The sixteen floats lie without a gap from offset 152 to 215: seven gear ratios, four torque
    // terms, the final drive and four collision values. They are little-endian and copied as they
    // stand.
    for (int i = 0; i < 7 + 4 + 1 + 4; ++i) {
      std::memcpy(&handling[i], file_.data() + kGearRatios + 4 * static_cast<std::size_t>(i), 4);
      if (!std::isfinite(handling[i])) Fail("its handling values are not numbers");
    }
    for (int i = 0; i < 7 + 4 + 1; ++i) {
      if (!(std::fabs(handling[i]) <= kHandlingLimit)) Fail("its handling values are out of range");
    }
    // Index (200 - 152) / 4 = 12, the first of three box lengths; box[3] is the centre's offset,
    // which may be negative and is therefore bounded by its absolute value.
    const float* box = handling + (kCollisionValues - kGearRatios) / 4;
    for (int i = 0; i < 3; ++i) {
      if (!(box[i] > 0.0f)) Fail("its collision box is empty");
      if (!(box[i] >= kSmallestBox && box[i] <= kCarReach)) Fail("its collision box is out of range");
    }
    if (!(std::fabs(box[3]) <= kCarReach)) Fail("its collision box is out of range");
    // The header of the model region is rewritten in place.
    Claim(kCarModelRegion, kLastField - kCarModelRegion, 1, "the model header");
    // Only the range of these addresses is tested; their targets are not claimed. The last one, at
    // 0x11C, ends exactly at kLastField.
    for (const std::size_t at : {kCarModelRegion + 4, kCarModelRegion + 12, kCarModelRegion + 0x94,
                                 kCarModelRegion + 0x11C}) {
      Target(Big(at), "a model address");
    }
    const std::uint32_t count = Big(kTextureCount);
    const std::size_t table = Target(Big(kTextureTable), "the texture table");
    if (count > 4096) Fail("its texture count is too large");
    if (table == 0 && count != 0) Fail("the texture table is missing");
    if (table % 4 != 0) Fail("the texture table is not aligned");
    // The claim also proves that the whole table lies in the file, which the entry reads in the
    // loop depend on.
    if (count != 0) Claim(table, 36ull * count, 1, "the texture table");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = table + 36ull * i;
      Target(Big(entry), "a texture");
      const std::size_t palette = Target(Big(entry + 4), "a palette");
      const std::uint32_t flags = Big(entry + 32);
      // Bits 24 to 27 of the flags choose the palette's length: 1 means 32 bytes, any other value
      // 512. Palettes are not claimed, so several textures may name the same one.
      if (palette != 0) Inside(palette, ((flags >> 24) & 0xF) == 1 ? 32 : 512, "a palette");
    }
    for (int i = 0; i < 30; ++i) CheckList(Big(kBodyLists + 4 * static_cast<std::size_t>(i)), "a body display list");
    for (int i = 0; i < 9; ++i) CheckList(Big(kWheelLists + 4 * static_cast<std::size_t>(i)), "a wheel display list");
    // The model region is still big-endian here, so its floats go through Big, unlike the handling
    // values above.
    const auto bigFloat = [&](std::size_t at) {
      float value;
      const std::uint32_t word = Big(at);
      std::memcpy(&value, &word, 4);
      return value;
    };
    float points[12];
    // Four points of x, y, z. points[3] and points[6] are the x of the second and third points,
    // front and rear, the same ones CarWheelOffset reads at bytes 12 and 24.
    for (int i = 0; i < 12; ++i) {
      points[i] = bigFloat(kWheelPoints + 4 * static_cast<std::size_t>(i));
      if (!std::isfinite(points[i])) Fail("its wheel points are not numbers");
      if (!(std::fabs(points[i]) <= kCarReach)) Fail("its wheel points are out of range");
    }
    // The chassis turns about the line between its axles: front and rear
    // wheels in one place leave it no length to turn on (the turn rate
    // divides by it).
    if (!(std::fabs(points[3] - points[6]) >= kShortestWheelbase)) Fail("its front and rear wheels are not apart");
    for (int i = 0; i < 3; ++i) {
      const float offset = bigFloat(kCameraOffsets + 4 * static_cast<std::size_t>(i));
      if (!std::isfinite(offset)) Fail("its camera offsets are not numbers");
      if (!(std::fabs(offset) <= kCarReach)) Fail("its camera offsets are out of range");
    }
  } catch (const Fault& fault) {
    return fault.what;
  }
  return std::nullopt;
}

std::string CarPath(std::int32_t number) {
  const char* code = CarCode(number);
  // Car 0 gives "cars/ce.rca"; a number outside 0..15 gives "cars/.rca" instead of a null string.
  return std::string("cars/") + (code != nullptr ? code : "") + ".rca";
}

template <typename T>
T Load(const CarData& car, std::size_t offset) {
  T v;
  // Copying the bytes allows any alignment. The offset is not checked, so the caller must keep
  // offset plus size within the slot.
  std::memcpy(&v, car.bytes + offset, sizeof v);
  return v;
}

}  // namespace

float CarFloat(const CarData& car, std::size_t offset) { return Load<float>(car, offset); }
std::int32_t CarWord(const CarData& car, std::size_t offset) { return Load<std::int32_t>(car, offset); }
std::int8_t CarByte(const CarData& car, std::size_t offset) { return static_cast<std::int8_t>(car.bytes[offset]); }

void CarWheelOffset(const CarData& car, bool front, float out[2]) {
  // These points arrive big-endian, so the host-order reads are right only once the slot's model
  // has been prepared.
  const std::size_t point = car_file::kWheelPoints + (front ? 12 : 24);
  out[0] = CarFloat(car, point);
  out[1] = CarFloat(car, point + 4);
}

const char* CarCode(std::int32_t number) {
  if (number < 0 || number >= kMaxVehicles) return nullptr;
  return kCarCodes[number];
}

std::optional<std::string> CheckCarImage(std::span<const std::uint8_t> file) { return CarCheck(file).Run(); }

std::optional<std::string> LoadCarImage(CarData& slot, std::span<const std::uint8_t> file) {
  // Checking first means that a refused image leaves the slot's present car untouched; it also
  // guarantees that the copy below fits.
  if (auto fault = CheckCarImage(file)) return fault;
  // Clears what a longer car loaded earlier would leave behind the new file's end.
  std::memset(slot.bytes, 0, sizeof slot.bytes);
  std::memcpy(slot.bytes, file.data(), file.size());
  PrepareCarModel(slot.bytes);
  return std::nullopt;
}

void LoadCarFile(CarData& slot, std::int32_t carNumber) {
  const std::string path = CarPath(carNumber);
  const EngineFileScope reading(path);
  // A file longer than the slot is refused before anything is read.
  std::vector<std::uint8_t> bytes(kCarSlotSize);
  // Cut to the number of bytes read, so that the checks measure the file and not the slot-sized
  // buffer.
  bytes.resize(ReadEngineFile(bytes, path.c_str(), -1));
  char message[320];
  if (bytes.size() < car_file::kLastField) {
    std::snprintf(message, sizeof message, "Car file %.*s has %zu bytes; a car file has %zu to %zu.", 239, path.c_str(),
                  bytes.size(), car_file::kLastField, kCarSlotSize);
    FatalError(message);
  }
  if (std::memcmp(bytes.data(), "RCar", 4) != 0) {
    std::snprintf(message, sizeof message, "not a car file: %.*s", 239, path.c_str());
    FatalError(message);
  }
  if (auto fault = LoadCarImage(slot, bytes)) {
    std::snprintf(message, sizeof message, "Car file %.*s is damaged: %s.", 239, path.c_str(), fault->c_str());
    FatalError(message);
  }
}

void LoadCar(std::int32_t slot, std::int32_t carNumber) {
  if (slot < 0 || slot >= kMaxVehicles) FatalError("LoadCar()");
  LoadCarFile(carSlots[slot], carNumber);
  carSlotNumbers[slot] = carNumber;
}

// ---- Vehicle set-up --------------------------------------------------------------

void InitVehicle(Vehicle& v, std::int32_t index) {
  v.pad = &padStates[index];
  // Must be set before ReadVehicleCarChoice at the end, which chooses by this index.
  v.vehicleIndex = index;
  // Every fifth element is on the diagonal (0, 5, 10, 15), which makes an identity matrix.
  for (int i = 0; i < 16; ++i) v.worldMatrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  if (race.gameMode != kModeAllDriven) std::memcpy(v.colour, kDefaultVehicleColours[index], 3);
  v.cameraRecord = index < 2 ? index : -1;
  ResetCameraRecord(v.cameraRecord);
  // The two players' vehicles carry their set-up and season records.
  v.season = index >= 0 && index < 2 ? &playerSetups[static_cast<std::size_t>(index)] : nullptr;
  ReadVehicleCarChoice(v);
}

int OpponentCarNumber(const Vehicle& v, std::int32_t* car) {
  const int stage = std::clamp<int>(seasonBlock.season, 0, kSeasonStages - 1);
  // Outside a season a human player keeps the car already set, and *car is left unwritten.
  if (v.vehicleIndex < race.humanPlayers) {
    if (race.gameMode != kModeSeason) return 0;
    *car = seasonStageTable[stage].playerCar;
    return 1;
  }
  if (race.gameMode == kModeArcade || race.gameMode == kModeAllDriven) {
    *car = vehicles[0].carNumber;
    return 2;
  }
  if (v.vehicleIndex == race.humanPlayers) {
    *car = seasonStageTable[stage].playerCar;
    return 1;
  }
  // Stages past the fourth share the fourth mask. The lowest set bit wins: a mask of 0x0028 has
  // bits 3 and 5 and gives car 3.
  const std::uint16_t mask = seasonStageTable[std::min(stage, 3)].carMask;
  *car = 5;
  for (int bit = 0; bit < 16; ++bit) {
    if ((mask & (1u << bit)) != 0) {
      *car = bit;
      break;
    }
  }
  return 1;
}

void ReadVehicleCarChoice(Vehicle& v) {
  std::int32_t car = 0;
  switch (OpponentCarNumber(v, &car)) {
    case 1: SetVehicleCar(v, car); break;
    // Writes the copied number directly, so altCarSet keeps its value; case 1 sets both.
    case 2: v.carNumber = car; break;
    default: break;
  }
}

void SetupVehicleCar(Vehicle& v, std::int32_t slot, std::int32_t carNumber) {
  LoadCar(slot, carNumber);
  std::memcpy(v.carBlock, loadedCarState, sizeof v.carBlock);
  ResetVehicle(v);
}

void SetVehicleCar(Vehicle& v, std::int32_t number) {
  // Number 18, for example, becomes car 2 of the alternate set.
  v.altCarSet = number > 15 ? 1 : 0;
  v.carNumber = number < 16 ? number : number - 16;
}

void SetVehicleColor(Vehicle& v, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  v.colour[0] = red;
  v.colour[1] = green;
  v.colour[2] = blue;
}

void ConsumeRespawnRequest(Vehicle& v, std::int32_t& respawnRequest) {
  if (respawnRequest != 0 && (DriverFlags(v) & (kDriverStopped | kDriverFinished)) == 0 && race.replayState == 0) v.stuckTimer = -1;
  // Cleared even when the request was refused, so that one made while stopped, finished or in a
  // replay does not take effect later.
  respawnRequest = 0;
}

void UpdateVehicleTimers(Vehicle& v) {
  // The second message waits under the first: it shows (and counts) once
  // the first has gone.
  const auto run = [](float& time, const char*& message) {
    time -= race.stepTime;
    if (time <= 0.0f) {
      // Exactly 0 is what marks a countdown as idle; a negative rest would still differ from 0 and
      // keep running. The second message's time starts only on the step after this one.
      time = 0.0f;
      message = nullptr;
    }
  };
  if (v.messageTime != 0.0f) {
    run(v.messageTime, v.message);
  } else if (v.message2Time != 0.0f) {
    run(v.message2Time, v.message2);
  }
}

void UpdateVehicleRaceClocks(Vehicle& v) {
  if ((DriverFlags(v) & (kDriverStopped | kDriverFinished)) != 0) return;
  // Practice counts total time only; the other modes count the lap too, and the two modes below
  // also run timeLeft down, stopping at 0.
  if (race.gameMode == kModePractice) {
    v.totalTime += race.stepTime;
    return;
  }
  v.lapTime += race.stepTime;
  v.totalTime += race.stepTime;
  if (race.gameMode == kModeArcade || race.gameMode == kModeAllDriven) {
    v.timeLeft = v.timeLeft - race.stepTime < 0.0f ? 0.0f : v.timeLeft - race.stepTime;
  }
}

void ClearVehicleEventWord(Vehicle& v) { v.teleported = 0; }

// ---- Skid marks --------------------------------------------------------------------

namespace {

// The first kSkidMarkSlots counters are ring heads, the next as many the tails. The result may be
// null, so the callers test it.
std::int32_t* RingCounters() { return GetEngineRuntimeCounters(); }

int RingOf(int vehicle, int ring) { return vehicle * 4 + ring; }

// Steps back with wrap-around: before slot 0 comes slot 499.
std::int32_t Previous(std::int32_t p) { return p <= 0 ? kSkidMarksPerRing - 1 : p - 1; }

float Distance2(const float a[3], const float b[3]) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

}  // namespace

void ResetSkidRings() {
  // Equal head and tail mean an empty ring. The marks keep their old contents, so their serials go
  // on counting.
  if (std::int32_t* counters = RingCounters()) {
    for (int i = 0; i < 2 * kSkidMarkSlots; ++i) counters[i] = 0;
  }
}

void UpdateVehicleSkidMarks(Vehicle& v) {
  std::int32_t* counters = RingCounters();
  if (counters == nullptr || v.vehicleIndex < 0 || v.vehicleIndex >= kSkidVehicles) return;
  // Ring order within a vehicle differs from wheel order, and the display matrices have a third
  // order; the next table maps wheel to matrix.
  static constexpr int kRingWheels[4] = {kWheelRearRight, kWheelFrontRight, kWheelRearLeft, kWheelFrontLeft};
  static constexpr int kDisplayOfWheel[4] = {2, 3, 1, 0};  // wheel -> display matrix
  const bool wet = race.weather == 2 || race.weather == 3;
  for (int w = 0; w < 4; ++w) {
    const int ring = RingOf(v.vehicleIndex, w);
    std::int32_t& head = counters[ring];
    std::int32_t& tail = counters[kSkidMarkSlots + ring];
    SkidMark* marks = skidMarks + ring * kSkidMarksPerRing;
    const RigidBody& wheel = v.wheels[kRingWheels[w]];
    // In wet weather each wheel touching the ground leaves a mark; otherwise it must also be on
    // surface 3 while the chassis skid flag is set.
    const bool laying = wheel.contactCount != 0 && (wet || (wheel.surface == 3 && v.chassis.skidFlag != 0));
    if (!laying) {
      if (head != tail && (marks[Previous(head)].flags & kSkidContinues) != 0) {
        // Ends the stripe with one slot that lacks the continue flag, so the next skid is not
        // joined to this one. Only that flag matters; the rest of the slot is stale. It happens
        // once per stripe, as the newest slot then no longer continues.
        marks[head].flags &= ~kSkidContinues;
        AdvanceSkidMarkHead(counters, ring);
      }
      continue;
    }
    const float* m = v.wheelMatrices[kDisplayOfWheel[kRingWheels[w]]];
    const float contact[3] = {m[12], m[13], m[14]};
    const float height = contact[2] - GetGroundHeight(contact) + 0.054f;
    float axis[3] = {m[4], m[5], 0.0f};
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]);
    // With no horizontal length the axis stays zero and both edges fall on the contact point,
    // instead of dividing by zero.
    if (length > 0.0f) {
      axis[0] /= length;
      axis[1] /= length;
    }
    SkidMark mark{};
    mark.first[0] = contact[0] - 0.156f * axis[0];
    mark.first[1] = contact[1] - 0.156f * axis[1];
    mark.second[0] = contact[0] + 0.156f * axis[0];
    mark.second[1] = contact[1] + 0.156f * axis[1];
    mark.first[2] = mark.second[2] = height;
    // Marks held, allowing for wrap-around: head 3 and tail 498 give 3 + 500 - 498 = 5.
    const std::int32_t held = head >= tail ? head - tail : head + kSkidMarksPerRing - tail;
    if (held >= 3) {
      const SkidMark& last = marks[Previous(head)];
      const SkidMark& before = marks[Previous(Previous(head))];
      if ((last.flags & kSkidContinues) != 0 && (before.flags & kSkidContinues) != 0 &&
          Distance2(mark.first, before.first) < 5.0f && Distance2(mark.second, before.second) < 5.0f) {
        // Stepping back makes the new mark replace the newest one while it is still near the one
        // before that (squared distance below 5, about 2.24 units). With the newest marks at 0 and
        // 1, a mark at 2 (4 < 5) replaces the 1; the next at 3 (9) is appended. This keeps a slow
        // wheel from filling the ring.
        head = Previous(head);
      }
    }
    SkidMark& slot = marks[head];
    // Counts rewrites of the slot, also when a mark is replaced in place, so a changed serial
    // shows that the same index now holds another mark.
    mark.serial = slot.serial + 1;
    mark.flags = v.sectorNumber + kSkidContinues;
    slot = mark;
    AdvanceSkidMarkHead(counters, ring);
  }
}

void UpdateSkidMarks() {
  if (race.skidMarks == 0) return;
  const int count = race.vehicleCount < kSkidVehicles ? race.vehicleCount : kSkidVehicles;
  for (int i = 0; i < count; ++i) UpdateVehicleSkidMarks(vehicles[i]);
}

void ForEachSkidMark(SkidMarkCallback callback, void* context, const std::int8_t* visibility, std::int32_t* count) {
  const std::int32_t* counters = RingCounters();
  if (counters == nullptr) return;
  // Only the rings that exist: vehicles from 8 on lay no marks.
  const int vehiclesWithRings = race.vehicleCount < kSkidVehicles ? race.vehicleCount : kSkidVehicles;
  const int rings = vehiclesWithRings * 4;
  std::int32_t cursor[kSkidVehicles * 4];
  bool active[kSkidVehicles * 4];
  for (int r = 0; r < rings; ++r) {
    // The head is the next slot to write, so the newest mark is the one before it.
    cursor[r] = Previous(counters[r]);
    active[r] = counters[r] != counters[kSkidMarkSlots + r];
  }
  auto visible = [&](const SkidMark& mark) {
    // Looks up the low 12 bits of the sector number; a negative entry hides the mark, and a null
    // table shows all of them.
    return visibility == nullptr || visibility[mark.flags & 0xFFF] >= 0;
  };
  // Each round moves every active ring back by one mark, so when the vertex limit is reached it is
  // the older segments that are dropped, not whole rings.
  for (bool moved = true; moved;) {
    moved = false;
    for (int r = 0; r < rings; ++r) {
      if (!active[r]) continue;
      const std::int32_t tail = counters[kSkidMarkSlots + r];
      const std::int32_t b = cursor[r];
      const std::int32_t c = Previous(b);
      const SkidMark* marks = skidMarks + r * kSkidMarksPerRing;
      // The walk stops short of the tail: the tail's mark is never handed out as an older edge.
      if (b == tail || ((marks[b].flags & kSkidContinues) != 0 && c == tail)) {
        active[r] = false;
        continue;
      }
      const SkidMark& newer = marks[b];
      const SkidMark& older = marks[c];
      // Both marks must continue, which leaves the gap between two stripes open; one visible end
      // is enough to draw the segment.
      if ((newer.flags & older.flags & kSkidContinues) != 0 && (visible(newer) || visible(older))) {
        // A segment takes four vertices. A count of 7992 still admits one and becomes 7996; the
        // next ends the whole walk. The count goes on from the caller's value.
        if (*count >= 7996) return;
        *count += 4;
        const std::uint64_t serials = (std::uint64_t{older.serial} << 32) | newer.serial;
        // The index names the newer mark's slot over all rings: slot 7 of ring 2 gives 1007. The
        // older serial is in the upper 32 bits, so a change to either mark alters the pair.
        callback(r * kSkidMarksPerRing + b, serials, older.second, newer.second, older, newer, context);
      }
      cursor[r] = c;
      moved = true;
    }
  }
}

}  // namespace brackwind
