// The menu table (data/menus.json) read and checked without a renderer: the
// fixture's table, the car numbers and model paths, and every damaged table
// that would later send the menus past a list, each with its reason; the
// car select's tables and stage meshes likewise.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "frontend/car_select.h"
#include "frontend/menu_data.h"
#include "support/menu_pack_fixture.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
const fs::path kD = "/packs/default/n64/base";

TEST(MenuTableTest, ReadsTheFixtureTable) {
  const auto table = ReadMenuTable(test::MakeMenuPackFixture().menus.dump(), kD, false);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->numTracks, 10);
  ASSERT_EQ(table->tracks.size(), 11u);
  EXPECT_EQ(table->tracks[3].model, "menu-items/tracks/track-3.gltf");
  EXPECT_FALSE(table->tracks[10].exists);
  ASSERT_EQ(table->cars.size(), 13u);
  EXPECT_EQ(table->cars[9].carNumber, 9);  // "helmet"
  EXPECT_EQ(table->cars[9].modelPath, kD / "cars/helmet/model.gltf");
  EXPECT_TRUE(table->cars[0].championshipCar);
  EXPECT_FLOAT_EQ(table->cars[0].shadowHalfWidth, 1.4f);
  ASSERT_EQ(table->seasons.size(), 6u);
  EXPECT_EQ(table->seasons[0].raceCount, 3);
  EXPECT_EQ(table->seasons[1].cars[1], 2);
  EXPECT_EQ(table->weathers[4], "NIGHT");
}

// Car numbers come from the directory's last element; a car that is none of
// the sixteen gets the number of cars before it. In the PC pack the models
// are the tree's own, by code.
TEST(MenuTableTest, CarNumbersAndPcModelPaths) {
  nlohmann::json menus = test::MakeMenuPackFixture().menus;
  menus["cars"][10]["directory"] = "cars/my-own-car";
  menus["cars"][11]["directory"] = "cars/type-mn";
  menus["cars"][12]["directory"] = "somewhere/else/type-es";
  const auto table = ReadMenuTable(menus.dump(), kD, true);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->cars[10].carNumber, 10);
  EXPECT_EQ(table->cars[11].carNumber, 15);
  EXPECT_EQ(table->cars[12].carNumber, 1);
  EXPECT_EQ(table->cars[11].modelPath, fs::path("/packs/default/cars/mn.gltf"));
  EXPECT_EQ(table->cars[9].modelPath, fs::path("/packs/default/cars/hm.gltf"));
}

TEST(MenuTableTest, DamagedTablesAreRefusedWithTheirReason) {
  struct Variant {
    std::string name;
    std::function<void(nlohmann::json&)> damage;
    std::string reason;
  };
  const std::vector<Variant> variants = {
      {"not JSON", [](auto& m) { m = "{"; }, "parse error"},
      {"three races", [](auto& m) { m["seasons"][1]["races"].erase(3); }, "array index 3 is out of range"},
      {"one season car", [](auto& m) { m["seasons"][2]["cars"].erase(1); }, "array index 1 is out of range"},
      {"five races", [](auto& m) { m["seasons"][2]["raceCount"] = 5; }, "season 2 has 5 races, outside 1 to 4"},
      {"no races", [](auto& m) { m["seasons"][5]["raceCount"] = 0; }, "season 5 has 0 races, outside 1 to 4"},
      {"five seasons", [](auto& m) { m["seasons"].erase(5); }, "there are 5 seasons, not 6"},
      {"seven seasons", [](auto& m) { m["seasons"].push_back(m["seasons"][0]); }, "there are 7 seasons, not 6"},
      {"season car past the list", [](auto& m) { m["seasons"][3]["cars"][1] = 14; },
       "season 3 names car number 14, which is not in the car list"},
      {"season car below zero", [](auto& m) { m["seasons"][3]["cars"][0] = -1; }, "names car number -1"},
      {"race track past the base tracks", [](auto& m) { m["seasons"][4]["races"][2][0] = 10; },
       "season 4 race 2 is on track 10, outside 0 to 9"},
      {"race weather past the names", [](auto& m) { m["seasons"][0]["races"][0][1] = 5; },
       "season 0 race 0 has weather 5, outside 0 to 4"},
      {"four weathers", [](auto& m) { m["weathers"].erase(4); }, "there are 4 weathers, fewer than 5"},
      {"a seventeenth car",
       [](auto& m) {
         for (int i = 0; i < 4; ++i) {
           nlohmann::json car = m["cars"][0];
           car["directory"] = "cars/extra-" + std::to_string(i);
           m["cars"].push_back(car);
         }
       },
       "car 16 has the car number 16, outside 0 to 15"},
      {"a car without figures", [](auto& m) { m["cars"][2].erase("maxSpeed"); }, "key 'maxSpeed' not found"},
      // The car select draws the figures as bars of their scale: past it or
      // below 0 a bar would leave its frame over the texts beside it.
      // A car's figures fill bars 74 units long from x 253 of the 640-unit
      // menu: past 387 / 74 of its scale a bar leaves the menu.
      {"an acceleration past any float", [](auto& m) { m["cars"][3]["acceleration"] = 1e308; },
       "car 3 has acceleration 1e+308, past what its bar shows on the menu"},
      {"an acceleration past the menu's edge", [](auto& m) { m["cars"][3]["acceleration"] = 2614.9; },
       "car 3 has acceleration 2614.9, past what its bar shows on the menu"},
      {"an acceleration below 0", [](auto& m) { m["cars"][0]["acceleration"] = -1; },
       "car 0 has acceleration -1, below what its bar shows"},
      {"a top speed past the menu's edge", [](auto& m) { m["cars"][5]["maxSpeed"] = 52.3; },
       "car 5 has maxSpeed 52.3, past what its bar shows on the menu"},
      {"a top speed below 0", [](auto& m) { m["cars"][5]["maxSpeed"] = -2147483648ll; },
       "car 5 has maxSpeed -2147483648, below what its bar shows"},
      {"a huge integer", [](auto& m) { m["seasons"][0]["raceCount"] = 1e30; },
       "raceCount: the number 1e+30 is out of range"},
      {"a fraction of an integer", [](auto& m) { m["cars"][4]["gearCount"] = 4.5; },
       "gearCount: the number 4.5 is not a whole number"},
      {"unlocks past 32 bits", [](auto& m) { m["seasons"][1]["unlocks"] = -2147483649.0; }, "unlocks: the number"},
      {"flags past 32 bits", [](auto& m) { m["tracks"][0]["flags"] = 4294967296; }, "is out of range"},
      {"a text for a number", [](auto& m) { m["numTracks"] = "10"; }, "type must be number"},
      // A file the table names lies inside the pack: a mod's table must not
      // make the game read a file elsewhere on the disk as the mod's.
      {"a track model out of the pack", [](auto& m) { m["tracks"][2]["model"] = "../../../outside.gltf"; },
       "track 2's model names \"../../../outside.gltf\", which is not a file inside the pack"},
      {"an absolute track model", [](auto& m) { m["tracks"][0]["model"] = "/etc/passwd"; },
       "track 0's model names \"/etc/passwd\", which is not a file inside the pack"},
      {"a car folder out of the pack", [](auto& m) { m["cars"][1]["directory"] = "cars/../../elsewhere"; },
       "car 1's folder names \"cars/../../elsewhere\", which is not a file inside the pack"},
      // Points needed go between 0 and what the season's races give (9 a
      // race won): the track menu subtracts the points won from them.
      {"points needed -1", [](auto& m) { m["seasons"][1]["pointsNeeded"] = -1; },
       "season 1 needs -1 points, outside 0 to 36"},
      {"points needed int32 min", [](auto& m) { m["seasons"][1]["pointsNeeded"] = -2147483648ll; },
       "season 1 needs -2147483648 points"},
      {"points needed 2^30", [](auto& m) { m["seasons"][1]["pointsNeeded"] = 1073741824; },
       "season 1 needs 1073741824 points"},
      {"points needed int32 max", [](auto& m) { m["seasons"][1]["pointsNeeded"] = 2147483647; },
       "season 1 needs 2147483647 points"},
      {"more points than four races give", [](auto& m) { m["seasons"][1]["pointsNeeded"] = 37; },
       "season 1 needs 37 points, outside 0 to 36"},
      {"more points than three races give", [](auto& m) { m["seasons"][0]["pointsNeeded"] = 28; },
       "season 0 needs 28 points, outside 0 to 27"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    nlohmann::json menus = test::MakeMenuPackFixture().menus;
    v.damage(menus);
    const auto table = ReadMenuTable(menus.is_string() ? menus.get<std::string>() : menus.dump(), kD, false);
    EXPECT_FALSE(table);
    if (table) continue;
    EXPECT_NE(table.error().find(v.reason), std::string::npos) << table.error();
  }
  // Unused race slots, fractions of the numbers that allow them and the
  // edges of the points a season can need are taken.
  nlohmann::json menus = test::MakeMenuPackFixture().menus;
  menus["seasons"][0]["races"][3] = {99, 99};
  menus["seasons"][0]["pointsNeeded"] = 12.75;
  menus["seasons"][1]["pointsNeeded"] = 36;
  menus["seasons"][2]["pointsNeeded"] = 0;
  menus["tracks"][1]["flags"] = 0x80000001u;  // a flag word with its top bit set
  menus["cars"][1]["acceleration"] = 500;  // full bars, empty ones, and ones past their box to the menu's edge
  menus["cars"][1]["maxSpeed"] = 10;
  menus["cars"][2]["acceleration"] = 0;
  menus["cars"][2]["maxSpeed"] = 0.0;
  menus["cars"][3]["acceleration"] = 2614.8;
  menus["cars"][3]["maxSpeed"] = 52.29;
  const auto table = ReadMenuTable(menus.dump(), kD, false);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->cars[1].acceleration, 500.0f);
  EXPECT_EQ(table->cars[1].maxSpeed, 10.0f);
  EXPECT_EQ(table->cars[2].acceleration, 0.0f);
  EXPECT_EQ(table->cars[3].acceleration, 2614.8f);
  EXPECT_EQ(table->cars[3].maxSpeed, 52.29f);
  EXPECT_EQ(table->seasons[0].pointsNeeded, 12);
  EXPECT_EQ(table->seasons[1].pointsNeeded, 36);
  EXPECT_EQ(table->seasons[2].pointsNeeded, 0);
  EXPECT_EQ(table->tracks[1].flags, 0x80000001u);
}

// The car select's lists and meshes, and the indices that the car list and
// the meshes take from them.
TEST(CarSelectTablesTest, ReadsTheFixtureAndRefusesWhatWouldIndexPastAList) {
  const test::MenuPackFixture fixture = test::MakeMenuPackFixture();
  const auto table = ReadMenuTable(fixture.menus.dump(), kD, false);
  ASSERT_TRUE(table) << table.error();
  const auto tables = ReadCarSelectTables(fixture.menus.dump(), fixture.carStage.dump(), table->cars);
  ASSERT_TRUE(tables) << tables.error();
  EXPECT_EQ(tables->driveTypes.size(), 3u);
  EXPECT_EQ(tables->optionLists[0].size(), 4u);
  EXPECT_EQ(tables->optionLists[0][0].model, "car-options/handling.gltf");
  EXPECT_FALSE(tables->optionLists[0][1].model);
  EXPECT_EQ(tables->optionLists[kDecalsList][2].name, "CUSTOM");
  EXPECT_EQ(MeshToFlatTriangles(tables->shadow).size(), 4u * 6u);  // a quad per triangle

  struct Case {
    const char* name;
    std::function<void(test::MenuPackFixture&, std::vector<MenuCar>&)> damage;
    const char* reason;
  };
  const std::vector<Case> cases = {
      // The cars come from menus.json, which the message names first.
      {"engine layout past the list", [](auto&, auto& cars) { cars[3].engineLayout = 3; },
       "menus.json: car TYPE-RS has engine layout 3 of 3"},
      {"negative drive type", [](auto&, auto& cars) { cars[0].driveType = -1; },
       "menus.json: car TYPE-CE has drive type -1 of 3"},
      {"shadow index past the vertices", [](auto& f, auto&) { f.carStage["shadow"]["triangles"][0][1] = 8; }, "shadow"},
      {"marker colour past 255",
       [](auto& f, auto&) { f.carStage["choiceMarker"]["vertices"][0]["color"][0] = 256; }, "choiceMarker"},
      {"no marker", [](auto& f, auto&) { f.carStage.erase("choiceMarker"); }, "choiceMarker"},
      {"no decals", [](auto& f, auto&) { f.menus["carSelect"].erase("decals"); }, "decals"},
      {"a name that is a number", [](auto& f, auto&) { f.menus["carSelect"]["tires"][0]["name"] = 3; }, "string"},
      {"no car select", [](auto& f, auto&) { f.menus.erase("carSelect"); }, "carSelect"},
      {"option flags far out of range", [](auto& f, auto&) { f.menus["carSelect"]["tires"][1]["flags"] = 1e30; },
       "menus.json: [json.exception.out_of_range.406] flags: the number 1e+30 is out of range"},
      {"an option model out of the pack", [](auto& f, auto&) { f.menus["carSelect"]["tires"][0]["model"] = "../x.gltf"; },
       "menus.json: the car select's tires option"},
      {"an absolute option model", [](auto& f, auto&) { f.menus["carSelect"]["handling"][1]["model"] = "/tmp/x.gltf"; },
       "names \"/tmp/x.gltf\", which is not a file inside the pack"},
      {"option flags past 32 bits", [](auto& f, auto&) { f.menus["carSelect"]["decals"][0]["flags"] = 4294967296; },
       "flags: the number 4294967296 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuPackFixture damaged = test::MakeMenuPackFixture();
    std::vector<MenuCar> cars = table->cars;
    c.damage(damaged, cars);
    const auto read = ReadCarSelectTables(damaged.menus.dump(), damaged.carStage.dump(), cars);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
  }
  EXPECT_FALSE(ReadCarSelectTables("{", fixture.carStage.dump(), table->cars));

  // A flag word written signed is taken.
  test::MenuPackFixture signedFlags = test::MakeMenuPackFixture();
  signedFlags.menus["carSelect"]["tires"][1]["flags"] = -1;
  const auto read = ReadCarSelectTables(signedFlags.menus.dump(), signedFlags.carStage.dump(), table->cars);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->optionLists[2][1].flags, 0xFFFFFFFFu);  // the tires
}

}  // namespace
}  // namespace brackwind
