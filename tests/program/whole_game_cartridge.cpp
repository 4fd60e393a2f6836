#include "whole_game_cartridge.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "complete_cartridge.h"
#include "support/paint_shop_fixture.h"

namespace brackwind::test {

namespace {

// The cartridge's own tables fill the segment's first 384 KiB; the paint
// shop's lie above them.
constexpr size_t kOwnTables = 0x60000;

std::pair<std::vector<uint8_t>, CartridgeTables> Build() {
  std::vector<SyntheticAsset> pictures;
  PaintShopSegment([&](const std::string& name, const std::vector<uint8_t>& texels) {
    pictures.push_back({"data/" + name, texels});
    return 0u;
  });
  return CompleteCartridgeWith(
      RomRelease::Usa, pictures, [](std::vector<uint8_t>& segment, const std::map<std::string, ManifestEntry>& entries) {
        const std::vector<uint8_t> paintShop =
            PaintShopSegment([&](const std::string& name, const std::vector<uint8_t>&) {
              return entries.at("data/" + name).offset;
            });
        if (paintShop.size() < kOwnTables || paintShop.size() > segment.size()) {
          throw std::length_error("the paint shop's tables do not fit the segment");
        }
        std::copy(paintShop.begin() + kOwnTables, paintShop.end(), segment.begin() + kOwnTables);
      });
}

}  // namespace

const std::pair<std::vector<uint8_t>, CartridgeTables>& WholeGameCartridge() {
  static const std::pair<std::vector<uint8_t>, CartridgeTables> cartridge = Build();
  return cartridge;
}

}  // namespace brackwind::test
