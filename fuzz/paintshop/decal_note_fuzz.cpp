// A decal note from a player's pak (or an imported pak image) loaded into
// the fixture car, whose slot 0 has a protection mask: every decal moved
// from the note, then the palette, all inside the car's data and the note
// (the sanitizer watches), and masked texels never change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "paintshop/paint_shop.h"
#include "support/decal_car_fixture.h"
#include "support/fuzz_scratch.h"

namespace {

// A note is at most 0x3E00 bytes; a little more covers longer ones.
constexpr size_t kMaxNote = 0x4000;

struct Rig {
  Rig() {
    brackwind::test::DecalCarShape shape;
    shape.maskSlot = 0;
    for (int row = 0; row < 8; ++row) shape.mask.insert(shape.mask.end(), {0x5A, 0x81});
    const std::filesystem::path dir = brackwind::test::FuzzScratchDirectory("decal-note-fuzz") / "car";
    brackwind::test::BuildDecalCarFixture(shape).Write(dir);
    shop.car = brackwind::LoadDecalCar(brackwind::PackTreeRoot(dir));
    if (!shop.car) std::abort();
    original = shop.car->SnapshotData();
    shop.SelectSlot(0);
    for (int32_t y = 0; y < shop.decalHeight; ++y) {
      for (int32_t x = 0; x < shop.decalWidth; ++x) masked.push_back(!MaskClear(x, y) ? shop.PickColour(x, y) : -1);
    }
  }
  bool MaskClear(int32_t x, int32_t y) const {
    const uint8_t* mask = shop.car->DecalMask(0);
    return (mask[static_cast<size_t>(y) * 2 + static_cast<size_t>(x / 8)] >> (7 - (x & 7)) & 1) == 0;
  }
  brackwind::PaintShop shop;
  brackwind::DecalNotes notes;
  std::vector<uint8_t> original;
  std::vector<int> masked;  // the colour of each masked texel of slot 0, -1 elsewhere
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxNote) return 0;
  static Rig rig;
  brackwind::PaintShop& shop = rig.shop;
  shop.car->RestoreData(rig.original);
  brackwind::DecalNotes& notes = rig.notes;
  notes.noteBytes.assign(data, data + size);
  (void)shop.car->IsValidNote(notes.noteBytes);
  // The first byte picks where the decals start, so that transfers also
  // begin in the middle of the note and run past its end.
  notes.noteOffset = size > 0 ? data[0] : 0;
  notes.error = 0;
  for (notes.decal = 0; notes.decal < shop.car->ImageCount() && notes.error == 0; ++notes.decal) {
    notes.TransferDecal(*shop.car, brackwind::DecalNoteDirection::kLoad);
  }
  notes.ApplyNotePalette(*shop.car, notes.noteOffset);
  shop.SelectSlot(0);
  for (int32_t y = 0; y < shop.decalHeight; ++y) {
    for (int32_t x = 0; x < shop.decalWidth; ++x) {
      const int keep = rig.masked[static_cast<size_t>(y * shop.decalWidth + x)];
      if (keep >= 0 && shop.PickColour(x, y) != keep) std::abort();
    }
  }
  return 0;
}
