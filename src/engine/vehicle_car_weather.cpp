// The fog and weather variants of the cars' display lists: render-mode
// commands whose words match a row's key take the row's variant, and
// without fog two colour-combiner commands are exchanged for their plain
// forms.
#include <cstdint>

#include "engine/byte_order.h"
#include "engine/display_list_commands.h"
#include "engine/model_preparation.h"
#include "engine/offset_anchor.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"

namespace brackwind {

namespace {

// The whole first word must match, so other commands with the render-mode opcode are left as they
// are.
constexpr std::uint32_t kRenderModeWord = 0xB900031Du;
// Bounds the walk at 65536 commands if no end command turns up.
constexpr int kMaxCommands = 1 << 16;

// A key is compared with the command's entire second word. A key of 0 marks an unused row, which
// PatchList skips.
struct ModeRow {
  std::uint32_t key;
  std::uint32_t variants[3];
};

// Every car's modes, a fading car's body and its wheels.
constexpr ModeRow kPlainModes[6] = {
    {0x0C192038, {0x0C192038, 0xC8112038, 0xC8112038}}, {0x0C192078, {0x0C192078, 0xC8112078, 0xC8112078}},
    {0x0C193078, {0x0C193078, 0xC8113078, 0xC8113078}}, {0x2C184B58, {0x2C184B58, 0xE8104B58, 0xE8104B78}},
    {0x0C1849D8, {0x0C1849D8, 0xC81049D8, 0xC81049D8}}, {0x0C1848F8, {0x0C1849D8, 0xC81049D8, 0xC81048F8}},
};
// For a fading body the first two keys share one result: with variant 1 both 0x0C192038 and
// 0x0C192078 become 0xC91049D8. The zero row only fills the table up to six.
constexpr ModeRow kFadingBodyModes[6] = {
    {0x0C192038, {0x0D1849D8, 0xC91049D8, 0xC91049D8}}, {0x0C192078, {0x0D1849D8, 0xC91049D8, 0xC91049D8}},
    {0x0C193078, {0x0C1849D8, 0xC81049D8, 0xC81049D8}}, {0x2C184B58, {0x2C184B58, 0xE8104B58, 0xE8104B58}},
    {0x0C1849D8, {0x0C1849D8, 0xC81049D8, 0xC81049D8}}, {0, {0, 0, 0}},
};
// On a fading car's wheels every key but 0x2C184B58 ends in the same mode, 0x0C184A50 for variant
// 0 and 0xC8104A50 for the others.
constexpr ModeRow kFadingWheelModes[6] = {
    {0x0C192038, {0x0C184A50, 0xC8104A50, 0xC8104A50}}, {0x0C192078, {0x0C184A50, 0xC8104A50, 0xC8104A50}},
    {0x0C193078, {0x0C184A50, 0xC8104A50, 0xC8104A50}}, {0x2C184B58, {0x2C184B58, 0xE8104B58, 0xE8104B58}},
    {0x0C1849D8, {0x0C184A50, 0xC8104A50, 0xC8104A50}}, {0, {0, 0, 0}},
};

struct Combiner {
  std::uint32_t from[2];
  std::uint32_t to[2];
};
// Neither replacement pair is itself a source pair, so walking a list twice does not change it
// further.
constexpr Combiner kCombiners[2] = {
    {{0xFC127E08, 0xF3FFF2F8}, {0xFC26A004, 0x1FFC93F8}},
    {{0xFCFFA004, 0xFFFD93F8}, {0xFC50FE04, 0x3FFDF3F8}},
};

// Rewrites one list in place, up to its end command; an offset of 0 means there is no list.
// Variants 1 and 2 produce words that are no table's key, so a later pass cannot turn them back
// and a new choice needs the original words.
void PatchList(std::int32_t offset, const ModeRow (&rows)[6], int variant, bool fog) {
  if (offset == 0) return;
  auto* command = AnchorPointer<GfxCommand>(offset);
  for (int n = 0; n < kMaxCommands; ++n, ++command) {
    const std::uint8_t opcode = GfxOpcode(command->w0);
    if (opcode == kGfxEndList) return;
    if (opcode == kGfxRenderMode && command->w0 == kRenderModeWord) {
      for (const ModeRow& row : rows) {
        if (row.key != 0 && command->w1 == row.key) {
          command->w1 = row.variants[variant];
          break;
        }
      }
    } else if (opcode == kGfxCombiner && !fog) {
      for (const Combiner& c : kCombiners) {
        if (command->w0 == c.from[0] && command->w1 == c.from[1]) {
          command->w0 = c.to[0];
          command->w1 = c.to[1];
          break;
        }
      }
    }
  }
}

}  // namespace

// Weather words, fade states and car models must be in place before this runs, as all three decide
// what is written.
void PatchCarDisplayListsForWeather() {
  const bool fog = race.weatherWords[1] != 0 || race.weatherWords[3] != 0;
  // The sum is clamped to the three table columns: fog with a weather word of 1 gives 2, fog with
  // 2 gives 3 and is cut to 2, and -1 without fog becomes 0.
  int variant = (fog ? 1 : 0) + race.weatherWords[0];
  variant = variant < 0 ? 0 : (variant > 2 ? 2 : variant);
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) {
    const Vehicle& v = vehicles[i];
    CarData* car = v.car != nullptr ? v.car : &carSlots[i];
    const std::uint8_t* model = car->bytes + kCarModelOffset;
    const bool fading = v.fadeState == 2;
    for (int k = 0; k < 30; ++k) {
      const auto offset = static_cast<std::int32_t>(LoadWord(model + 0x18 + 4 * k));
      PatchList(offset, fading ? kFadingBodyModes : kPlainModes, variant, fog);
    }
    for (int k = 0; k < 9; ++k) {
      const auto offset = static_cast<std::int32_t>(LoadWord(model + 0xBC + 4 * k));
      PatchList(offset, fading ? kFadingWheelModes : kPlainModes, variant, fog);
    }
  }
}

}  // namespace brackwind
