#include "whole_game_cartridge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <nlohmann/json.hpp>

#include "complete_cartridge.h"
#include "convert/cartridge_segment.h"
#include "convert/menu_data.h"
#include "segment_builder.h"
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
// The menus' tables (cars, the car select screen's options, the menu items'
// records) lie above the texts.
constexpr uint32_t kMenuTables = 0xD0000;

void Put32(std::vector<uint8_t>& segment, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) segment[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The cars the menus offer, by name (their directories follow from the
// names; the last is a paintable extra, a set of pictures), and the menu items with the names the menus show, as the
// cartridge's manifest names them. The car select screen's option rows
// name their choices' item models; the decals offer the standard decals,
// the controller pak's and the custom ones, none with a model.
constexpr const char* kCars[] = {"TYPE CE", "TYPE ES", "TYPE NS", "TYPE RS", "BEACH BALL"};
struct WholeGameItem {
  const char* asset;
  const char* name;
  uint32_t flags;
};
constexpr WholeGameItem kItems[] = {
    {"menu-items/main/championship", "CHAMPIONSHIP", 0},
    {"menu-items/main/arcade", "ARCADE", 0},
    {"menu-items/main/time-attack", "TIME ATTACK", 0},
    {"menu-items/main/practice", "PRACTICE", 0},
    {"menu-items/main/paint-shop", "PAINT SHOP", 0},
    {"menu-items/main/load-save", "LOAD/SAVE", 0},
    {"menu-items/main/options", "OPTIONS", 0},
    {"menu-items/playercount/one-player", "1 PLAYER", 0},
    {"menu-items/playercount/two-players", "2 PLAYERS", 0},
    {"menu-items/weather/sunny", "SUNNY", 0},
    {"menu-items/weather/fog", "FOG", 0},
    {"menu-items/weather/rain", "RAIN", 0},
    {"menu-items/weather/snow", "SNOW", 0},
    {"menu-items/weather/night", "NIGHT", 0},
    // The levels and the unit change in place (adjustable, confirmed at
    // once); saving the configuration opens a dialog over the list.
    {"menu-items/options/bgm", "BGM", 3},
    {"menu-items/options/sfx", "SFX", 3},
    {"menu-items/options/units", "UNITS", 3},
    {"menu-items/options/controller-configuration", "CONTROLLER CONFIGURATION", 0},
    {"menu-items/options/save-configuration", "SAVE CONFIGURATION", 2},
    {"menu-items/options/credits", "CREDITS", 0},
    {"menu-items/reset-to-first-round", "RESET ROUND", 0},
    {"menu-items/reset-to-first-year", "RESET YEAR", 0},
    {"menu-items/handling/type-2", "TYPE 2", 0},
    {"menu-items/handling/type-3", "TYPE 3", 0},
    {"menu-items/transmission/automatic", "AUTOMATIC", 0},
    {"menu-items/transmission/manual", "MANUAL", 0},
    {"menu-items/tires/slippy", "GRAVEL", 0},
    {"menu-items/tires/normal", "NORMAL", 0},
    {"menu-items/tires/grippy", "TARMAC", 0},
    {"menu-items/suspension/softer", "SOFT", 0},
    {"menu-items/suspension/normal", "NORMAL", 0},
    {"menu-items/suspension/harder", "HARD", 0},
};
struct CarOptionRow {
  uint32_t MenuDataAddresses::*list;
  std::vector<const char*> choices;  // item assets, or names of choices without a model
};
const std::vector<CarOptionRow>& CarOptionRows() {
  static const std::vector<CarOptionRow> rows = {
      {&MenuDataAddresses::handling, {"menu-items/handling/type-1", "menu-items/handling/type-2", "menu-items/handling/type-3"}},
      {&MenuDataAddresses::transmission, {"menu-items/transmission/automatic", "menu-items/transmission/manual", "SEQUENTIAL"}},
      {&MenuDataAddresses::tires, {"menu-items/tires/slippy", "menu-items/tires/normal", "menu-items/tires/grippy"}},
      {&MenuDataAddresses::suspension, {"menu-items/suspension/softer", "menu-items/suspension/normal", "menu-items/suspension/harder"}},
      {&MenuDataAddresses::decals, {"STANDARD", "CONTROLLER PAK", "CUSTOM"}},
  };
  return rows;
}

// The fonts' glyph sheets: 4-bit intensity and alpha texels, the picture's
// bottom row first. Each face draws the bitmap alphabet's cells as blocks
// of `scaleX` x `scaleY` texels, `pitch` apart, 27 glyphs to the first row
// of cells and the rest on the second (glyph 27 is an empty slot that
// moves the glyph starts back to the sheet's left edge).
struct FontFaceLayout {
  uint32_t width, height, cell, pitch, scaleX, scaleY, insetX, insetY;
};
constexpr FontFaceLayout kLargeFace{704, 80, 40, 26, 3, 4, 2, 6};
constexpr FontFaceLayout kSmallFace{392, 40, 20, 14, 2, 2, 1, 3};
constexpr size_t kFirstRowGlyphs = 27;

size_t FontGlyphIndex(size_t letter) { return letter < kFirstRowGlyphs ? letter : letter + 1; }

void WriteFontFace(std::vector<uint8_t>& segment, uint32_t sheet, uint32_t starts, const FontFaceLayout& face) {
  const size_t base = sheet - kSegmentBaseAddress;
  std::fill_n(segment.begin() + static_cast<ptrdiff_t>(base), face.width * face.height, uint8_t{0});
  const std::string_view letters = BitmapAlphabet();
  for (size_t letter = 0; letter < letters.size(); ++letter) {
    const size_t glyph = FontGlyphIndex(letter);
    const size_t row = glyph < kFirstRowGlyphs ? 0 : 1;
    const size_t left = face.pitch * (row == 0 ? glyph : glyph - kFirstRowGlyphs - 1) + face.insetX;
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        if (!BitmapAlphabetCell(letters[letter], r, c)) continue;
        for (uint32_t dy = 0; dy < face.scaleY; ++dy) {
          for (uint32_t dx = 0; dx < face.scaleX; ++dx) {
            const size_t x = left + static_cast<size_t>(c) * face.scaleX + dx;
            const size_t y = face.cell * row + face.insetY + static_cast<size_t>(r) * face.scaleY + dy;
            segment[base + (face.height - 1 - y) * face.width + x] = 0xFF;
          }
        }
      }
    }
  }
  for (size_t k = 0; k <= kFirstRowGlyphs; ++k) {
    Put32(segment, starts - kSegmentBaseAddress + 4 * k, static_cast<uint32_t>(face.pitch * k));
    if (k + kFirstRowGlyphs + 1 < 55) {
      Put32(segment, starts - kSegmentBaseAddress + 4 * (k + kFirstRowGlyphs + 1), static_cast<uint32_t>(face.pitch * k));
    }
  }
}

// A gradient of 8 x 40 texels from full intensity at the top to none at
// the bottom, opaque.
void WriteGradient(std::vector<uint8_t>& segment, uint32_t address) {
  for (uint32_t y = 0; y < 40; ++y) {
    const auto level = static_cast<uint8_t>((15 * (39 - y) + 19) / 39);
    std::fill_n(segment.begin() + static_cast<ptrdiff_t>(address - kSegmentBaseAddress + (39 - y) * 8), 8,
                static_cast<uint8_t>(level << 4 | 0xF));
  }
}

void WriteFonts(std::vector<uint8_t>& segment, const FontAddresses& at) {
  WriteFontFace(segment, at.large, at.largeGlyphStarts, kLargeFace);
  WriteFontFace(segment, at.small, at.smallGlyphStarts, kSmallFace);
  for (const uint32_t gradient : {at.largeGradient, at.largeShadowGradient, at.smallGradient, at.smallShadowGradient}) {
    WriteGradient(segment, gradient);
  }
  // Characters 33 to 128 to glyphs; lower case letters draw as upper case,
  // and characters the alphabet lacks name no glyph.
  const size_t map = at.glyphMap - kSegmentBaseAddress;
  std::fill_n(segment.begin() + static_cast<ptrdiff_t>(map), 96, uint8_t{0xFF});
  const std::string_view letters = BitmapAlphabet();
  for (size_t letter = 0; letter < letters.size(); ++letter) {
    const auto c = static_cast<unsigned char>(letters[letter]);
    const auto glyph = static_cast<uint8_t>(FontGlyphIndex(letter));
    segment[map + c - 33] = glyph;
    if (c >= 'A' && c <= 'Z') segment[map + c - 'A' + 'a' - 33] = glyph;
  }
}

// The front end's texts, line by line, as the cartridge stores them: every
// text the menus, the data screen and the paint shop show (the whole-game
// test checks that the import carries each key the program's code asks for),
// each line short enough for the narrowest box that shows it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& FrontEndTexts() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> texts = {
      {"n64.playerSelect.twoControllers", {"CONNECT A SECOND", "CONTROLLER"}},
      {"n64.carSelect.rumblePakNote", {"REMOVE THE", "RUMBLE PAK"}},
      {"n64.carSelect.rumblePakNoteOneLine", {"REMOVE THE RUMBLE PAK"}},
      {"n64.saveLoad.confirmOverwrite", {"OVERWRITE", "THE SAVED DATA?"}},
      {"n64.saveLoad.seasonSaved", {"SEASON DATA", "SAVED"}},
      {"n64.saveLoad.ghostCarSaved", {"GHOST CAR DATA", "SAVED"}},
      {"n64.saveLoad.saveSeasonDataQuestion", {"SAVE SEASON DATA?"}},
      {"n64.saveLoad.saveGhostCarDataQuestion", {"SAVE GHOST DATA?"}},
      {"n64.saveLoad.seasonLoaded", {"SEASON DATA", "LOADED"}},
      {"n64.saveLoad.optionsSaved", {"OPTIONS SAVED"}},
      {"n64.saveLoad.optionsLoaded", {"OPTIONS LOADED"}},
      {"n64.pakData.configurationSaved", {"SETTINGS", "SAVED"}},
      {"n64.pakData.configurationLoaded", {"SETTINGS", "LOADED"}},
      {"n64.paintShop.loadDecalsQuestion", {"LOAD DECALS?"}},
      {"n64.paintShop.saveDecalsQuestion", {"SAVE DECALS?"}},
      {"n64.paintShop.confirmOverwrite", {"OVERWRITE", "THE SAVED DECALS?"}},
      {"n64.paintShop.loadingDecals", {"LOADING DECALS"}},
      {"n64.paintShop.savingDecals", {"SAVING DECALS"}},
      {"n64.paintShop.exitWithoutSaving", {"EXIT WITHOUT", "SAVING?"}},
      {"n64.paintShop.controllerPakNotInserted", {"NO SAVE FOLDER", "FOUND"}},
      {"n64.paintShop.decalPagesFull",
       {"NOT ENOUGH FREE", "PAGES OR NOTES.", "FREE SOME PAGES", "AND ONE NOTE", "TO SAVE THE", "DECALS."}},
      {"n64.paintShop.decalsNotFound", {"NO SAVED", "DECALS FOUND"}},
      {"n64.paintShop.readFailed", {"THE DECALS COULD", "NOT BE READ"}},
      {"n64.paintShop.writeFailed", {"THE DECALS COULD", "NOT BE WRITTEN"}},
      {"n64.paintShop.saveFailed", {"THE DECALS COULD", "NOT BE SAVED"}},
      {"n64.paintShop.loadTransferFailed", {"LOADING", "FAILED"}},
      {"n64.paintShop.saveTransferFailed", {"SAVING", "FAILED"}},
      {"n64.paintShop.loadBadData", {"THE SAVED DECALS", "ARE DAMAGED"}},
      {"n64.paintShop.saveBadData", {"THE DECALS", "ARE DAMAGED"}},
      {"n64.paintShop.clearDecalToSelectedColor", {"CLEAR DECAL TO", "PEN COLOUR"}},
      {"n64.paintShop.clearDecalToBodyColor", {"CLEAR DECAL TO", "BODY COLOUR"}},
      {"n64.paintShop.clearAllDecalsToSelectedColor", {"CLEAR ALL TO", "PEN COLOUR"}},
      {"n64.paintShop.clearAllDecalsToBodyColor", {"CLEAR ALL TO", "BODY COLOUR"}},
      {"n64.paintShop.mirrorNotApplicable", {"NO MIRROR", "FOR THIS DECAL"}},
      {"n64.paintShop.mirrorToRightDoor", {"MIRROR TO", "RIGHT DOOR"}},
      {"n64.paintShop.mirrorToLeftDoor", {"MIRROR TO", "LEFT DOOR"}},
      {"n64.paintShop.mirrorToRightFrontFender", {"MIRROR TO RIGHT", "FRONT WING"}},
      {"n64.paintShop.mirrorToLeftFrontFender", {"MIRROR TO LEFT", "FRONT WING"}},
      {"n64.paintShop.mirrorToRightRearFender", {"MIRROR TO RIGHT", "REAR WING"}},
      {"n64.paintShop.mirrorToLeftRearFender", {"MIRROR TO LEFT", "REAR WING"}},
      {"n64.paintShop.flipDecalHorizontally", {"FLIP THE DECAL", "SIDE TO SIDE"}},
      {"n64.paintShop.flipDecalVertically", {"FLIP THE DECAL", "UPSIDE DOWN"}},
      {"n64.race.pause.bgmVolume", {"MUSIC VOLUME"}},
      {"n64.race.pause.exitToMainMenuSelected", {"%PREXIT TO MAIN MENU"}},
      {"n64.race.pause.exitToMainMenu", {"EXIT TO MAIN MENU"}},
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
  // The menu items' models, of a car's size, so that the menus' stages show
  // them large enough to see.
  const std::vector<uint8_t> item = BuildSyntheticParts(900).file;
  for (const WholeGameItem& menuItem : kItems) assets.push_back({menuItem.asset, item});
  assets.push_back({"tracks/load-and-gamewin/menu-model", item});
  // The cars, paintable: their twelve paint materials are 16-colour
  // textures (the paint texture, the near-detail texture for the second
  // and the texture sharing the paint's palette for the third, the
  // editable palette).
  SyntheticCarOptions car;
  car.imageOffset = 0;
  car.bodyLength = kMenuCarBody[0];
  car.bodyWidth = kMenuCarBody[1];
  car.bodyHeight = kMenuCarBody[2];
  car.bodyColour = kMenuCarColour;
  std::vector<uint8_t> carFile = BuildSyntheticCar(car).file;
  const uint8_t paintMaterials[12] = {0, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(paintMaterials), std::end(paintMaterials), carFile.begin() + 272);
  for (size_t i = 0; i < std::size(kCars); ++i) {
    assets.push_back({"cars/" + CarSlug(kCars[i]) + "/model", carFile, true, 4096, 6, 0});
  }
  return assets;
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

// The staff credits, in the paged form the options' credits row rolls over
// a demo race: each page's title and lines, and how long it stays. The
// pages' records lie where the release keeps them, their texts after them;
// the scrolling form (after the season) is an empty list.
struct CreditsPageText {
  const char* title;
  float seconds;
  std::vector<const char*> lines;
};
const std::vector<CreditsPageText>& CreditsPages() {
  static const std::vector<CreditsPageText> pages = {
      {"PROGRAMMING", 4.0f, {"FIRST CODER", "SECOND CODER"}},
      {"ARTWORK", 4.0f, {"TRACK ARTIST", "CAR ARTIST", "MENU ARTIST"}},
  };
  return pages;
}
constexpr uint32_t kCreditsPages = 0x8026FFB4u;
constexpr uint32_t kCreditsLines = 0x80270194u;

void WriteCredits(std::vector<uint8_t>& segment) {
  const size_t pages = kCreditsPages - kSegmentBaseAddress;
  const size_t lines = kCreditsLines - kSegmentBaseAddress;
  // The texts go between the page list (and its end mark) and the scrolling
  // list; nothing else of the cartridge may lie there.
  const size_t texts = pages + 32 * (CreditsPages().size() + 1);
  if (std::any_of(segment.begin() + static_cast<ptrdiff_t>(pages), segment.begin() + static_cast<ptrdiff_t>(lines + 16),
                  [](uint8_t b) { return b != 0; })) {
    throw std::length_error("the credits' place in the segment is taken");
  }
  size_t at = texts;
  const auto text = [&](const std::string& line) {
    const auto address = static_cast<uint32_t>(kSegmentBaseAddress + at);
    if (at + line.size() + 1 > lines) throw std::length_error("the credits' texts do not fit");
    std::copy(line.begin(), line.end(), segment.begin() + static_cast<ptrdiff_t>(at));
    at = (at + line.size() + 4) & ~size_t{3};
    return address;
  };
  for (size_t i = 0; i < CreditsPages().size(); ++i) {
    const CreditsPageText& page = CreditsPages()[i];
    const size_t record = pages + 32 * i;
    Put32(segment, record, text(page.title));
    Put32(segment, record + 4, std::bit_cast<uint32_t>(page.seconds));
    for (size_t k = 0; k < page.lines.size() && k < 5; ++k) Put32(segment, record + 8 + 4 * k, text(page.lines[k]));
  }
}

// Writes the menus' tables from kMenuTables on: the cars, every menu
// item's record (its name, flags, a zero word and where its model lies) and
// the car select screen's option lists; returns the menus' addresses with
// those of the cars and the option lists changed.
MenuDataAddresses WriteMenuTables(std::vector<uint8_t>& segment, const std::map<std::string, ManifestEntry>& entries,
                                  MenuDataAddresses menus) {
  SegmentBuilder s;
  s.bytes.resize(kMenuTables);
  std::map<std::string, uint32_t> records;
  const auto record = [&](const std::string& asset, const std::string& name, uint32_t flags) {
    const ManifestEntry& entry = entries.at(asset);
    records[asset] = s.Words({s.String(name), flags, 0, static_cast<uint32_t>(entry.offset), static_cast<uint32_t>(entry.end)});
  };
  record("menu-items/handling/type-1", "TYPE 1", 0);
  for (const WholeGameItem& item : kItems) record(item.asset, item.name, item.flags);
  // Ten tracks to race (five and their mirrors) and the entry that loads
  // saved data, each with the model the plain cartridge gives it.
  for (uint32_t i = 0; i < 11; ++i) {
    const size_t at = menus.trackMenu - kSegmentBaseAddress + 380 * i;
    const std::string name = i < 5 ? "TRACK " + std::to_string(i + 1) : i < 10 ? "MIRROR " + std::to_string(i - 4) : "LOAD DATA";
    Put32(segment, at, s.String(name));
    Put32(segment, at + 4, 0);
    Put32(segment, at + 24, i < 10 ? 1 : 0);
  }
  Put32(segment, menus.trackCount - kSegmentBaseAddress, 10);
  menus.carCount = s.Words({static_cast<uint32_t>(std::size(kCars))});
  std::vector<uint32_t> names;
  for (const char* car : kCars) names.push_back(s.String(car));
  menus.cars = s.Reserve(96 * std::size(kCars));
  for (size_t i = 0; i < std::size(kCars); ++i) {
    const uint32_t at = menus.cars + static_cast<uint32_t>(96 * i);
    s.Word(at, names[i]);
    s.Word(at + 24, 1);  // exists
    s.Word(at + 60, 1);  // drive type
    s.Word(at + 64, 0);  // engine layout
    s.Word(at + 68, std::bit_cast<uint32_t>(400.0f));
    s.Word(at + 72, std::bit_cast<uint32_t>(8.0f));
    s.Word(at + 84, 5);  // gears
    s.Word(at + 88, std::bit_cast<uint32_t>(2.5f));
    s.Word(at + 92, std::bit_cast<uint32_t>(1.4f));
  }
  // Six seasons of one race each, named; a season is won by winning its
  // race (the first place's points) and lost by any other place.
  menus.seasons = s.Reserve(6 * 28);
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t season = menus.seasons + 28 * i;
    s.Word(season, s.String("SEASON " + std::to_string(i + 1)));
    s.Word(season + 4, s.String(i % 2 == 0 ? "SPRING RUN" : "AUTUMN RUN"));
    s.Word(season + 8, 1);
    s.Word(season + 12, 9);
    s.Byte(season + 16, 0);
    s.Byte(season + 17, 1);
    s.Byte(season + 20, static_cast<uint8_t>(i % 5));
    s.Byte(season + 21, 0);
  }
  for (const CarOptionRow& row : CarOptionRows()) {
    std::vector<uint32_t> list;
    for (const char* choice : row.choices) {
      const auto found = records.find(choice);
      list.push_back(found != records.end() ? found->second : s.Words({s.String(choice), 0, 0, 0, 0}));
    }
    list.push_back(0);
    const uint32_t at = s.Reserve(4 * list.size());
    for (size_t k = 0; k < list.size(); ++k) s.Word(at + static_cast<uint32_t>(4 * k), list[k]);
    menus.*row.list = at;
  }
  if (s.bytes.size() > segment.size()) throw std::length_error("the menus' tables do not fit the segment");
  std::copy(s.bytes.begin() + kMenuTables, s.bytes.end(), segment.begin() + kMenuTables);
  return menus;
}

std::pair<std::vector<uint8_t>, CartridgeTables> Build() {
  const CartridgeTables plain = CompleteCartridgeTables();
  const SceneLightAddresses lights = plain.lights[static_cast<size_t>(RomRelease::Usa)];
  MenuDataAddresses menus = plain.menus[static_cast<size_t>(RomRelease::Usa)];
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
        WriteFonts(segment, plain.fonts[static_cast<size_t>(RomRelease::Usa)]);
        menus = WriteMenuTables(segment, entries, menus);
        WriteCredits(segment);
      });
  cartridge.second.texts.insert(cartridge.second.texts.end(), texts.begin(), texts.end());
  cartridge.second.menus[static_cast<size_t>(RomRelease::Usa)] = menus;
  // Its attract demo: the first car on the first track (the disc's tracks
  // are all the arena) for ten seconds.
  RecordPlayableDemo(cartridge, RomRelease::Usa, 0, 0, kCartridgeDemoFrames);
  return cartridge;
}

}  // namespace

const std::pair<std::vector<uint8_t>, CartridgeTables>& WholeGameCartridge() {
  static const std::pair<std::vector<uint8_t>, CartridgeTables> cartridge = Build();
  return cartridge;
}

}  // namespace brackwind::test
