#pragma once
// A converted menu pack written directly in the shapes the importer gives
// it, for the front end's tests: the menu table (data/menus.json), the car
// stage and the choice marker, the menu images, the menu items with a tiny
// coloured box model each, the menu lights, a readable 5 x 7 bitmap font,
// 8-bit WAV menu sounds, the game texts and cartridge.ini.
//
// Layout under a data root R, for pack P (default "default"):
//   R/assets/P/pack.json, strings/en-us.json, fonts/base/fonts.json (+ PNGs),
//   R/assets/P/tracks/race-menu.gltf, race.gltf (no bonus track),
//   R/assets/P/n64/base/ (the menu asset directory D): cartridge.ini,
//     lights.json, data/{menus,car-stage,menu-choice-marker}.json,
//     data/g_*.png (with g_texControllerLayout0..4.png), segments/{scroll,select}Sound.wav,
//     menu-items/{main,playercount,weather,options}/items.json + <key>.gltf,
//     menu-items/items.json + reset-to-first-*.gltf,
//     menu-items/tracks/track-N.gltf, cars/<car>/model.gltf, car-options/<row>.gltf,
//     data/menu-reflection.png,
//     constants/splash_*.gltf + splash_sound_{a,b}.wav (the intro splash),
//     data/g_SplashTitleLogoTexture.png.
//     tracks/load-and-gamewin/menu-model.gltf.
// Tests change the documents before Write to make damaged variants, and
// leave files out with `omit`.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/gltf_fixture.h"

namespace brackwind::test {

struct MenuPackFixture {
  nlohmann::json menus;     // data/menus.json
  nlohmann::json marker;    // data/menu-choice-marker.json
  nlohmann::json carStage;  // data/car-stage.json
  nlohmann::json lights;    // lights.json
  nlohmann::json packJson = nlohmann::json::object();
  nlohmann::json strings;   // strings/en-us.json
  // items.json per directory under menu-items ("" for menu-items itself);
  // every key gets a model <key>.gltf beside it.
  std::map<std::string, nlohmann::json> items;
  std::string region = "usa";
  // Files (relative to the pack directory, "/"-separated) not to write.
  std::set<std::string> omit;

  // Writes the pack; returns the menu asset directory D.
  std::filesystem::path Write(const std::filesystem::path& dataRoot, std::string_view pack = "default") const;
};

MenuPackFixture MakeMenuPackFixture();

// The menus' pictures the fixture writes, by their path under the menu
// asset directory without the extension ("data/g_BgTextureDesc"): the
// background, the title bars, the arrows and the controller layouts.
std::map<std::string, PngImage> MenuPictures();

// The characters of the fixture's 5 x 7 bitmap font (upper case, digits
// and punctuation), and whether cell (row 0..6 from the top, column 0..4)
// of a character's glyph is set: the alphabet every synthetic font draws.
std::string_view BitmapAlphabet();
bool BitmapAlphabetCell(char c, int row, int column);

// The colour the fixture gives an item's box model, from its key.
std::array<uint8_t, 3> MenuItemColour(std::string_view key);

// A glTF document (buffer embedded as a data URI) of one box standing on
// the origin, `width` x `height` x `depth` model units, its front face in
// `colour` and the other faces shaded from it.
std::string MenuBoxGltf(const std::array<uint8_t, 3>& colour, float width, float height, float depth);

// A car for the car stage: a box named "lod0-paint" and a smaller white
// box named "lod0-highlighted" (the mirror finish's parts).
std::string MenuCarGltf(const std::array<uint8_t, 3>& colour);

// A RIFF WAVE file of unsigned 8-bit mono samples.
std::vector<uint8_t> EncodeWav8(std::span<const uint8_t> samples, uint32_t rate);

}  // namespace brackwind::test
