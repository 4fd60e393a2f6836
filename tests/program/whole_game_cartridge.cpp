#include "whole_game_cartridge.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "complete_cartridge.h"
#include "convert/cartridge_segment.h"
#include "support/console_model_files.h"
#include "support/menu_pack_fixture.h"
#include "support/paint_shop_fixture.h"

namespace brackwind::test {

namespace {

// The cartridge's own tables fill the segment's first 384 KiB; the paint
// shop's lie above them, and the front end's pictures' descriptors and
// texts above those.
constexpr size_t kOwnTables = 0x60000;
constexpr uint32_t kFrontEndTables = 0xC0000;

// The front end's texts, line by line, as the cartridge stores them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& FrontEndTexts() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> texts = {
      {"n64.playerSelect.twoControllers", {"CONNECT A SECOND", "CONTROLLER"}},
      {"n64.carSelect.rumblePakNote", {"REMOVE THE", "RUMBLE PAK"}},
      {"n64.carSelect.rumblePakNoteOneLine", {"REMOVE THE RUMBLE PAK"}},
      {"n64.saveLoad.confirmOverwrite", {"OVERWRITE", "THE SAVED DATA?"}},
      {"n64.saveLoad.seasonSaved", {"SEASON DATA", "SAVED"}},
  };
  return texts;
}

// Signed 8-bit samples of a decaying square tone, as the console's sounds
// are stored.
std::vector<uint8_t> MenuTone(size_t count, size_t period) {
  std::vector<uint8_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const int level = static_cast<int>(90 * (count - i) / count);
    samples[i] = static_cast<uint8_t>(static_cast<int8_t>((i / (period / 2)) % 2 == 0 ? level : -level));
  }
  return samples;
}

// A picture as 32-bit RGBA texels, bottom row first.
std::vector<uint8_t> Texels(const PngImage& picture) {
  std::vector<uint8_t> texels;
  texels.reserve(picture.pixels.size());
  for (uint32_t row = picture.height; row-- > 0;) {
    const auto first = picture.pixels.begin() + static_cast<ptrdiff_t>(row) * picture.width * 4;
    texels.insert(texels.end(), first, first + static_cast<ptrdiff_t>(picture.width) * 4);
  }
  return texels;
}

// What the front end needs beyond the complete cartridge: the menus'
// sounds, the rest of the intro's splash models and the menus' pictures
// (the scene lights and the texts are written into its segment).
std::vector<SyntheticAsset> FrontEndAssets() {
  std::vector<SyntheticAsset> assets;
  assets.push_back({"segments/scrollSound", MenuTone(400, 20)});
  assets.push_back({"segments/selectSound", MenuTone(200, 12)});
  assets.push_back({"constants/splash_sound_b", MenuTone(100, 16)});
  const std::vector<uint8_t> parts = BuildSyntheticParts().file;
  for (const char* splash : {"constants/splash_first_logo", "constants/splash_producer_logo", "constants/splash_title_b",
                             "constants/splash_title_c", "constants/splash_title_d"}) {
    assets.push_back({splash, parts});
  }
  for (const auto& [name, picture] : MenuPictures()) assets.push_back({name, Texels(picture)});
  return assets;
}

void Put32(std::vector<uint8_t>& segment, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) segment[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Writes the pictures' descriptors (where the texels lie, 32-bit RGBA, the
// size) and the texts' lines from `at` on; returns the text rows of the
// release tables.
std::vector<TextLocationRow> WriteFrontEndTables(std::vector<uint8_t>& segment,
                                                 const std::map<std::string, ManifestEntry>& entries, size_t at) {
  for (const auto& [name, picture] : MenuPictures()) {
    const ManifestEntry& entry = entries.at(name);
    Put32(segment, at, static_cast<uint32_t>(entry.offset));
    Put32(segment, at + 4, static_cast<uint32_t>(entry.end));
    Put32(segment, at + 8, 0);
    Put32(segment, at + 12, picture.width << 16 | picture.height);
    Put32(segment, at + 16, 0x00030000u);  // RGBA, 32 bits a texel
    at += 20;
  }
  std::vector<TextLocationRow> rows;
  for (const auto& [key, lines] : FrontEndTexts()) {
    TextLocationRow row{key, {}, {}};
    std::vector<uint32_t> addresses;
    for (const std::string& line : lines) {
      addresses.push_back(kSegmentBaseAddress + static_cast<uint32_t>(at));
      std::copy(line.begin(), line.end(), segment.begin() + static_cast<ptrdiff_t>(at));
      segment[at + line.size()] = 0;
      at = (at + line.size() + 4) & ~size_t{3};
    }
    for (size_t list = 0; list < 3; ++list) {
      row.lineCounts[list] = static_cast<uint32_t>(lines.size());
      row.lines[list] = addresses;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The menus' fixture's scene lights, as the cartridge stores them: the
// ambient and directional colours and the direction in hundredths.
void WriteLights(std::vector<uint8_t>& segment, const SceneLightAddresses& addresses) {
  const nlohmann::json lights = MakeMenuPackFixture().lights;
  for (const auto& [scene, address] : {std::pair{"splash", addresses.splash}, {"menu", addresses.menu}}) {
    const size_t at = address - kSegmentBaseAddress;
    const nlohmann::json& light = lights.at(scene);
    std::fill_n(segment.begin() + static_cast<ptrdiff_t>(at), 24, uint8_t{0});
    for (size_t i = 0; i < 3; ++i) {
      segment[at + i] = light.at("ambient").at(i).get<uint8_t>();
      segment[at + 8 + i] = light.at("directional").at(i).get<uint8_t>();
      segment[at + 16 + i] =
          static_cast<uint8_t>(static_cast<int8_t>(std::lround(light.at("direction").at(i).get<double>() * 100.0)));
    }
  }
}

std::pair<std::vector<uint8_t>, CartridgeTables> Build() {
  const SceneLightAddresses lights = CompleteCartridgeTables().lights[static_cast<size_t>(RomRelease::Usa)];
  std::vector<SyntheticAsset> assets = FrontEndAssets();
  PaintShopSegment([&](const std::string& name, const std::vector<uint8_t>& texels) {
    assets.push_back({"data/" + name, texels});
    return 0u;
  });
  std::vector<TextLocationRow> texts;
  auto cartridge = CompleteCartridgeWith(
      RomRelease::Usa, assets, [&](std::vector<uint8_t>& segment, const std::map<std::string, ManifestEntry>& entries) {
        const std::vector<uint8_t> paintShop =
            PaintShopSegment([&](const std::string& name, const std::vector<uint8_t>&) {
              return entries.at("data/" + name).offset;
            });
        if (paintShop.size() < kOwnTables || paintShop.size() > kFrontEndTables) {
          throw std::length_error("the paint shop's tables do not fit the segment");
        }
        std::copy(paintShop.begin() + kOwnTables, paintShop.end(), segment.begin() + kOwnTables);
        texts = WriteFrontEndTables(segment, entries, kFrontEndTables);
        WriteLights(segment, lights);
      });
  cartridge.second.texts.insert(cartridge.second.texts.end(), texts.begin(), texts.end());
  return cartridge;
}

}  // namespace

const std::pair<std::vector<uint8_t>, CartridgeTables>& WholeGameCartridge() {
  static const std::pair<std::vector<uint8_t>, CartridgeTables> cartridge = Build();
  return cartridge;
}

}  // namespace brackwind::test
