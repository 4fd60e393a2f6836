#pragma once
// Car files ("cars/<code>.rca", magic "RCar") and the car slots they load
// into, the per-vehicle set-up of a race, small per-step vehicle routines,
// and the skid-mark rings.
//
// A car file is read whole into its 89,992-byte slot, so file and slot
// offsets agree. Its first 32,768 bytes (header, handling and gauge images)
// are little-endian and used in place; the rest is the car model in the
// console's big-endian form with console addresses (0x803C8000 is file
// offset 32,768), which the model preparation converts in place. A file
// comes from the user's disc: its size and every offset and count the engine
// follows are checked against it before anything is read into a slot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/vehicle.h"

namespace brackwind {

inline constexpr std::size_t kCarSlotSize = 89992;
inline constexpr std::size_t kCarModelRegion = 32768;
inline constexpr std::uint32_t kCarConsoleBase = 0x803C8000u;

// Offsets of the car file.
namespace car_file {
inline constexpr std::size_t kClassNumbers = 150;
inline constexpr std::size_t kGearRatios = 152;
inline constexpr std::size_t kTorqueCurve = 180;
inline constexpr std::size_t kFinalDrive = 196;
inline constexpr std::size_t kCollisionValues = 200;
inline constexpr std::size_t kGearCount = 216;
inline constexpr std::size_t kDriveLayout = 217;
inline constexpr std::size_t kGaugeKind = 219;
inline constexpr std::size_t kGaugeWidth = 228;
inline constexpr std::size_t kGaugeHeight = 229;
inline constexpr std::size_t kDigitWidth = 232;
inline constexpr std::size_t kDigitHeight = 233;
inline constexpr std::size_t kGaugeImage = 1280;
inline constexpr std::size_t kTextureCount = 32784;
inline constexpr std::size_t kTextureTable = 32788;
inline constexpr std::size_t kBodyLists = 32792;  // 30 addresses
inline constexpr std::size_t kCameraOffsets = 32944;  // forward, mirror, height
inline constexpr std::size_t kWheelLists = 32956;  // 9 addresses
inline constexpr std::size_t kWheelPoints = 32992;  // four points of three floats
inline constexpr std::size_t kPaintTextures = 33040;  // 12 bytes
inline constexpr std::size_t kLastField = 33056;
}  // namespace car_file

struct CarData {
  alignas(16) std::uint8_t bytes[kCarSlotSize];
};
extern CarData carSlots[kMaxVehicles];
extern std::int32_t carSlotNumbers[kMaxVehicles];

// Little-endian values of region 1 (the host order of this engine).
float CarFloat(const CarData& car, std::size_t offset);
std::int32_t CarWord(const CarData& car, std::size_t offset);
std::int8_t CarByte(const CarData& car, std::size_t offset);
// x, y of the front (second point) and rear (third point) wheel offsets.
void CarWheelOffset(const CarData& car, bool front, float out[2]);

// The file name of car number 0..15 ("ce" ...); null outside.
const char* CarCode(std::int32_t number);

// Checks a whole car file: its size, magic and every offset and count of its
// layout that the engine follows. A sentence naming the first fault, or
// nothing.
std::optional<std::string> CheckCarImage(std::span<const std::uint8_t> file);
// Checks the image and copies it into the slot, then prepares its model. A
// model loader must be published for the model to be prepared.
std::optional<std::string> LoadCarImage(CarData& slot, std::span<const std::uint8_t> file);
// Loads "cars/" + code + ".rca" into the slot; a missing file, one of the
// wrong size or a damaged one ends the game with a fatal message.
void LoadCarFile(CarData& slot, std::int32_t carNumber);
void LoadCar(std::int32_t slot, std::int32_t carNumber);

// ---- Vehicle set-up -----------------------------------------------------------

// The default colour of each vehicle index.
extern const std::uint8_t kDefaultVehicleColours[kMaxVehicles][3];
void InitVehicle(Vehicle& v, std::int32_t index);
// Loads the car into the slot and resets the vehicle with it.
void SetupVehicleCar(Vehicle& v, std::int32_t slot, std::int32_t carNumber);
void SetVehicleCar(Vehicle& v, std::int32_t number);
void SetVehicleColor(Vehicle& v, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// The car a vehicle gets by the season's tables: 0 keep its car, 1 a car
// number 0..31 (16 and up the alternate set), 2 the first vehicle's car
// number. A season player drives the stage's car; arcade opponents drive
// the player's car; other opponents the stage's car (the first of them)
// or the lowest car of the stage's car mask (car 5 for an empty mask).
int OpponentCarNumber(const Vehicle& v, std::int32_t* car);
// Applies that choice to the vehicle.
void ReadVehicleCarChoice(Vehicle& v);
// Asks for a respawn when the race input asked for one (request cleared).
void ConsumeRespawnRequest(Vehicle& v, std::int32_t& respawnRequest);
// The message countdown of a step: the first message's time runs while it
// is not 0, else the second's; a time that runs out clears its message.
void UpdateVehicleTimers(Vehicle& v);
void UpdateVehicleRaceClocks(Vehicle& v);
void ClearVehicleEventWord(Vehicle& v);
// Rewrites the render modes of every race vehicle's car display lists for
// the race's fog and weather (a fading car gets its see-through modes).
void PatchCarDisplayListsForWeather();

// ---- Skid marks -----------------------------------------------------------------

inline constexpr int kSkidVehicles = 8;
inline constexpr int kSkidMarksPerRing = 500;

struct SkidMark {
  float first[3];   // x, z, height
  float second[3];
  std::uint32_t flags;  // 0x08000000 continues; low bits the sector number
  std::uint32_t serial;
};
static_assert(sizeof(SkidMark) == 32);
inline constexpr std::uint32_t kSkidContinues = 0x08000000u;

extern SkidMark skidMarks[kSkidVehicles * 4 * kSkidMarksPerRing];

void ResetSkidRings();
// The rings of every vehicle in the race (below 8) when the option is on.
void UpdateSkidMarks();
void UpdateVehicleSkidMarks(Vehicle& v);

using SkidMarkCallback = void (*)(std::int32_t index, std::uint64_t serials, const float* olderEdge,
                                  const float* newerEdge, const SkidMark& older, const SkidMark& newer, void* context);
// Hands every visible segment, newest first round by round, to the callback;
// stops before the vertex count would pass 7996.
void ForEachSkidMark(SkidMarkCallback callback, void* context, const std::int8_t* visibility, std::int32_t* count);

}  // namespace brackwind
