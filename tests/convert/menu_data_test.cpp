/*
 * Checks how the menu tables of a cartridge segment become data/menus.json, and which damaged
 * tables are refused. MenuFixture builds a segment in memory together with the addresses of its
 * tables, and its Convert installs those addresses for one release before it runs ConvertMenuData.
 * The tests compare the whole document, feed the written car figures on to ReadMenuTable, or break
 * one piece of the fixture and expect a message and no file. Changes to the segment or the
 * addresses must be made before Convert is called, because it reads both as they are then.
 */
#include <gtest/gtest.h>

#include "convert/menu_data.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "frontend/menu_data.h"
#include "segment_builder.h"
#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Letters are lowered, and each run of other bytes becomes one dash, with none at either end. In
// "CAF\xC3\x89 X" the two bytes of the accented letter and the space form one such run, which
// gives "caf-x". A name without letters or digits gives an empty slug.
TEST(MenuDataTest, CarSlugs) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {{"TYPE CE", "type-ce"}, {"  MILK--TRUCK!! ", "milk-truck"}, {"4WD 2", "4wd-2"},
               {"*** ", ""},          {"CAF\xC3\x89 X", "caf-x"},           {"", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(CarSlug(c.name), c.slug) << c.name;
  }
}

// A segment with every menu table, valid as built; tests break one piece.
struct MenuFixture {
  test::SegmentBuilder segment;
  MenuDataAddresses at;
  // A model address in a table is turned into a path by finding the entry that starts there:
  // 0x300000 gives the track model, 0x300100 the model of the handling option.
  std::vector<ManifestEntry> entries = {{0x300000, 0x300100, "tracks/desert/menu-model"},
                                        {0x300100, 0x300200, "menu-items/handling/type-1"}};
  // Kept so that a test can build further records with a name that is known to be readable.
  uint32_t carName = 0;

  // The argument sets only the count word. The table below holds two records whatever the count
  // says.
  explicit MenuFixture(int32_t cars = 2) {
    test::SegmentBuilder& s = segment;
    const uint32_t desert = s.String("DESERT");
    at.trackMenu = s.Reserve(11 * 380);
    for (uint32_t i = 0; i < 11; ++i) {
      const uint32_t entry = at.trackMenu + 380 * i;
      // All eleven entries share one name string, so breaking the pointer of one entry leaves the
      // others readable.
      s.Word(entry, desert);
      // The top bit is set to show that flags are written unsigned: track 3 holds 0x80000003 and
      // must come out as 2147483651, not as a negative number.
      s.Word(entry + 4, 0x80000000u + i);
      s.Word(entry + 12, 0x300000);
      // Odd tracks exist and even ones do not, so the expected track 3 has "exists" true.
      s.Word(entry + 24, i % 2);
    }
    at.weatherNames = s.Words({s.String("SUNNY"), s.String("FOG"), s.String("RAIN"), s.String("SNOW"), s.String("NIGHT")});
    // This is -2 as a signed word. The document repeats it as numTracks but still lists all eleven
    // tracks, so the count does not limit the table.
    at.trackCount = s.Words({0xFFFFFFFEu});
    at.carCount = s.Words({static_cast<uint32_t>(cars)});
    carName = s.String("TYPE CE");
    at.cars = s.Reserve(96 * 2);
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t car = at.cars + 96 * i;
      // The second name ends in 0xC3, the first byte of a two-byte UTF-8 sequence that has no
      // second byte.
      s.Word(car, i == 0 ? carName : s.String("Milk Truck\xC3"));
      s.Word(car + 24, 1 - i);
      s.Word(car + 60, 2);
      // A layout of -1 points at none of the three names and is still accepted and written as -1.
      s.Word(car + 64, static_cast<uint32_t>(-1));
      s.Word(car + 68, std::bit_cast<uint32_t>(1.5f));
      // 0.1 has no exact single-precision form. The document shows the value really stored,
      // 0.10000000149011612.
      s.Word(car + 72, std::bit_cast<uint32_t>(0.1f));
      s.Word(car + 84, 5);
      s.Word(car + 88, std::bit_cast<uint32_t>(-2.0f));
      s.Word(car + 92, std::bit_cast<uint32_t>(3.25f));
    }
    const uint32_t seasonName = s.String("SEASON"), subtitle = s.String("ROOKIE");
    at.seasons = s.Reserve(6 * 28);
    for (uint32_t i = 0; i < 6; ++i) {
      const uint32_t season = at.seasons + 28 * i;
      s.Word(season, seasonName);
      s.Word(season + 4, subtitle);
      s.Word(season + 8, 4);
      s.Word(season + 12, 30);
      // Bytes 16 and 17 are the season's two car indexes. Each must be below the car count.
      s.Byte(season + 16, 0);
      s.Byte(season + 17, 1);
      // Bytes 18 and 19 form one big-endian number, 0x8001, which is written as "unlocks": 32769.
      s.Byte(season + 18, 0x80);
      s.Byte(season + 19, 0x01);
      // Each race is a pair of bytes, track then weather. For j = 3 they lie at 26 and 27, the
      // last two of the 28-byte record, and hold 7 and 3.
      for (uint32_t j = 0; j < 4; ++j) {
        s.Byte(season + 20 + 2 * j, static_cast<uint8_t>(10 - j));
        s.Byte(season + 21 + 2 * j, static_cast<uint8_t>(j));
      }
    }
    at.engineLayoutNames = s.Words({s.String("FRONT"), s.String("MID"), s.String("REAR")});
    at.driveTypeNames = s.Words({s.String("4WD"), s.String("FWD"), s.String("RWD")});
    // An option record is five words: the name, the flags, a zero, the start of the model and a
    // word left zero here. Without a model, as in the next record, the document has null.
    const uint32_t withModel = s.Words({s.String("TYPE 1"), 7, 0, 0x300100, 0});
    const uint32_t withoutModel = s.Words({s.String("NONE"), 8, 0, 0, 0});
    // The list of options is an array of record pointers that ends at the first zero.
    at.handling = s.Words({withModel, withoutModel, 0});
    // The other four lists share one array that holds only the terminator, so each is written as
    // an empty list.
    at.transmission = at.tires = at.suspension = at.decals = s.Words({0});
  }

  // The converter is told only the release and finds the addresses through the installed tables,
  // so `installed` has to live until ConvertMenuData has returned. The data folder is made here
  // because the document is written into it.
  std::optional<std::string> Convert(const fs::path& directory, RomRelease release = RomRelease::Usa) {
    CartridgeTables tables = BuiltInCartridgeTables();
    tables.menus[static_cast<size_t>(release)] = at;
    const ScopedCartridgeTables installed(tables);
    fs::create_directories(directory / "data");
    return ConvertMenuData(directory, SegmentView{segment.bytes}, entries, release);
  }
};

TEST(MenuDataTest, WritesTheMenusDocument) {
  MenuFixture fixture;
  test::TempDir dir("menus");
  // Every release reads its own row of addresses; the document is the same.
  for (RomRelease release : {RomRelease::Jpn, RomRelease::Eur, RomRelease::Asia, RomRelease::Usa}) {
    // Removing the folder makes each round write its file anew. The file examined below is that of
    // the last release, Usa.
    fs::remove_all(dir / "data");
    ASSERT_EQ(fixture.Convert(dir.path(), release), std::nullopt);
  }
  // ordered_json keeps the members in the order of the file, where plain json would sort them by
  // key and hide a changed order.
  const nlohmann::ordered_json menus = nlohmann::ordered_json::parse(test::ReadFile(dir / "data" / "menus.json"));
  std::vector<std::string> keys;
  for (auto it = menus.begin(); it != menus.end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"numTracks", "tracks", "weathers", "cars", "seasons", "carSelect"}));
  EXPECT_EQ(menus["numTracks"], -2);
  ASSERT_EQ(menus["tracks"].size(), 11u);
  EXPECT_EQ(menus["tracks"][3], nlohmann::ordered_json::parse(
                                    R"({"name": "DESERT", "flags": 2147483651, "exists": true, "model": "tracks/desert/menu-model.gltf"})"));
  EXPECT_EQ(menus["weathers"], nlohmann::ordered_json::parse(R"(["SUNNY", "FOG", "RAIN", "SNOW", "NIGHT"])"));
  EXPECT_EQ(menus["cars"][0], nlohmann::ordered_json::parse(R"({"name": "TYPE CE", "directory": "cars/type-ce",
      "exists": true, "driveType": 2, "engineLayout": -1, "acceleration": 1.5, "maxSpeed": 0.10000000149011612,
      "gearCount": 5, "shadowLength": -2.0, "shadowHalfWidth": 3.25})"));
  // A name byte that is no UTF-8 is written as U+FFFD and is no letter of the slug.
  EXPECT_EQ(menus["cars"][1]["name"], "Milk Truck\xEF\xBF\xBD");
  EXPECT_EQ(menus["cars"][1]["directory"], "cars/milk-truck");
  EXPECT_EQ(menus["seasons"][5], nlohmann::ordered_json::parse(R"({"name": "SEASON", "subtitle": "ROOKIE",
      "raceCount": 4, "pointsNeeded": 30, "cars": [0, 1], "unlocks": 32769, "races": [[10, 0], [9, 1], [8, 2], [7, 3]]})"));
  EXPECT_EQ(menus["carSelect"], nlohmann::ordered_json::parse(R"({"engineLayouts": ["FRONT", "MID", "REAR"],
      "driveTypes": ["4WD", "FWD", "RWD"],
      "handling": [{"name": "TYPE 1", "flags": 7, "model": "menu-items/handling/type-1.gltf"},
                   {"name": "NONE", "flags": 8, "model": null}],
      "transmission": [], "tires": [], "suspension": [], "decals": []})"));
  // The text itself is fixed too: an indent of two spaces and a newline at the end.
  EXPECT_EQ(test::ReadFile(dir / "data" / "menus.json"), menus.dump(2) + "\n");
}

// A car's figures are any single-precision number of the cartridge: the
// import writes each, and the menus read it as the car select's bar draws
// it (past its scale a bar fills past its box), refusing only what no bar
// shows: a number that is none (written as null), below 0, or filling past
// the 640-unit menu's edge (387 / 74 of its scale).
TEST(MenuDataTest, EveryCarFigureTheImportWritesIsReadAsItsBarShowsIt) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  // The edge follows from the scales, 500 for acceleration and 10 for top speed. 387 / 74 is about
  // 5.2297, so the limits are about 2614.86 and 52.297: 2614.8 and 52.29 still fit, 2614.9 and
  // 52.3 do not. Negative zero counts as 0, while -kTiny, the nearest number below it, is refused.
  const struct {
    const char* what;
    float acceleration;
    float maxSpeed;
    bool taken;
  } cases[] = {
      {"empty bars", 0.0f, 0.0f, true},
      {"negative zeros", -0.0f, -0.0f, true},
      {"the smallest figures", kTiny, kTiny, true},
      {"full bars", 500.0f, 10.0f, true},
      {"past the scales", 500.5f, 10.01f, true},
      {"acceleration to the menu's edge", 2614.8f, 1.0f, true},
      {"acceleration past the menu's edge", 2614.9f, 1.0f, false},
      {"top speed to the menu's edge", 1.0f, 52.29f, true},
      {"top speed past the menu's edge", 1.0f, 52.3f, false},
      {"largest acceleration", kMax, 1.0f, false},
      {"largest top speed", 1.0f, kMax, false},
      {"acceleration below 0", -kTiny, 1.0f, false},
      {"top speed below 0", 1.0f, -1.0f, false},
      {"infinite acceleration", std::numeric_limits<float>::infinity(), 1.0f, false},
      {"top speed not a number", 1.0f, std::nanf(""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFixture fixture;
    fixture.segment.Word(fixture.at.cars + 68, std::bit_cast<uint32_t>(c.acceleration));
    fixture.segment.Word(fixture.at.cars + 72, std::bit_cast<uint32_t>(c.maxSpeed));
    test::TempDir dir("menus-figures");
    // The conversion succeeds for every row, even infinity and NaN. Refusing a figure is left to
    // the reader of the table.
    ASSERT_EQ(fixture.Convert(dir.path()), std::nullopt);
    const nlohmann::json written = nlohmann::json::parse(test::ReadFile(dir / "data" / "menus.json"));
    // The written figures in a table the menus otherwise take.
    nlohmann::json menus = test::MakeMenuPackFixture().menus;
    menus["cars"][0]["acceleration"] = written["cars"][0]["acceleration"];
    menus["cars"][0]["maxSpeed"] = written["cars"][0]["maxSpeed"];
    const auto table = ReadMenuTable(menus.dump(), "/packs/default/n64/base", false);
    EXPECT_EQ(table.has_value(), c.taken) << (table ? "" : table.error());
    // EXPECT_EQ does not end the test, so this also keeps a table that was wrongly refused from
    // being dereferenced below.
    if (!table || !c.taken) continue;
    // The comparison is exact, so a figure must survive the way from float to JSON text and back
    // without loss. It cannot tell -0.0 from 0.0, as the two compare equal.
    EXPECT_EQ(table->cars[0].acceleration, c.acceleration);
    EXPECT_EQ(table->cars[0].maxSpeed, c.maxSpeed);
  }
}

TEST(MenuDataTest, DamagedTablesAreRefusedBeforeAnythingIsWritten) {
  using Break = std::function<void(MenuFixture&)>;
  // Gives the address of a byte inside season i, so the cases can name a field by its offset in
  // the 28-byte record.
  const auto season = [](MenuFixture& f, uint32_t i, uint32_t offset) { return f.at.seasons + 28 * i + offset; };
  // Some cases sit right at a limit. The seasons need 6 * 28 = 168 bytes but have 100 left. The
  // track model 0x300001 lies inside a manifest entry but is not its start. Seventeen cars take 17
  // * 96 = 1632 bytes, which fit from the segment's base, so the limit of 16 is what refuses them.
  // Car 2, track 11 and weather 5 are each one past the last valid index. With no cars at all, the
  // first season already names a car that is missing.
  const struct {
    const char* what;
    Break change;
    std::string message;
  } cases[] = {
      {"seasons outside", [](MenuFixture& f) { f.at.seasons = SegmentView::kBase + static_cast<uint32_t>(f.segment.bytes.size()) - 100; },
       "The tables of the track menu are outside the main segment."},
      {"track model", [](MenuFixture& f) { f.segment.Word(f.at.trackMenu + 380 * 4 + 12, 0x300001); },
       "Missing name or model for menu track 4."},
      {"track name", [](MenuFixture& f) { f.segment.Word(f.at.trackMenu, 0x10); }, "Missing name or model for menu track 0."},
      {"weather", [](MenuFixture& f) { f.segment.Word(f.at.weatherNames + 8, 0x90000000); }, "Missing name for menu weather 2."},
      {"huge car count", [](MenuFixture& f) { f.segment.Word(f.at.carCount, 0x7FFFFFFF); }, "The cars are outside the main segment."},
      {"negative car count", [](MenuFixture& f) { f.segment.Word(f.at.carCount, 0xFFFFFFFF); }, "The cars are outside the main segment."},
      {"seventeen cars", [](MenuFixture& f) { f.at.cars = SegmentView::kBase; f.segment.Word(f.at.carCount, 17); },
       "The menus list 17 cars, more than 16."},
      {"car name", [](MenuFixture& f) { f.segment.Word(f.at.cars + 96, 0); }, "Missing name for car 1."},
      {"engine layouts", [](MenuFixture& f) { f.segment.Word(f.at.engineLayoutNames + 8, 1); },
       "The engine layouts and drive types of the cars are not readable."},
      {"unknown model", [](MenuFixture& f) { f.at.tires = f.segment.Words({f.segment.Words({f.carName, 0, 0, 0x123, 0}), 0}); },
       "The tires options of the car select screen are not readable."},
      {"sixteen options", [&](MenuFixture& f) {
         // The record is valid, with a readable name and no model, so only the length of the list,
         // sixteen before the zero, can be the reason for the refusal.
         const uint32_t option = f.segment.Words({f.carName, 0, 0, 0, 0});
         f.at.decals = f.segment.Words({option, option, option, option, option, option, option, option, option,
                                        option, option, option, option, option, option, option, 0});
       }, "The decals options of the car select screen are not readable."},
      {"car index", [&](MenuFixture& f) { f.segment.Byte(season(f, 2, 17), 2); }, "Season 2 of the championship is not readable."},
      {"subtitle", [&](MenuFixture& f) { f.segment.Word(season(f, 1, 4), 0); }, "Season 1 of the championship is not readable."},
      {"no races", [&](MenuFixture& f) { f.segment.Word(season(f, 3, 8), 0); }, "Season 3 of the championship is not readable."},
      {"five races", [&](MenuFixture& f) { f.segment.Word(season(f, 3, 8), 5); }, "Season 3 of the championship is not readable."},
      {"track past the menu", [&](MenuFixture& f) { f.segment.Byte(season(f, 4, 20), 11); }, "Season 4 of the championship is not readable."},
      {"weather past the list", [&](MenuFixture& f) { f.segment.Byte(season(f, 4, 27), 5); }, "Season 4 of the championship is not readable."},
      {"no cars", [](MenuFixture& f) { f.segment.Word(f.at.carCount, 0); }, "Season 0 of the championship is not readable."},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh fixture, since its change damages the segment or the addresses for
    // good.
    MenuFixture fixture;
    c.change(fixture);
    test::TempDir dir("menus-bad");
    EXPECT_EQ(fixture.Convert(dir.path()), c.message) << c.what;
    EXPECT_FALSE(fs::exists(dir / "data" / "menus.json")) << c.what;
  }
  // Races past the race count are not looked at.
  MenuFixture unused;
  unused.segment.Word(season(unused, 0, 8), 2);
  // Offset 26 is the track of the fourth race. With a race count of 2 only the bytes 20 to 23 are
  // read, so a track of 200 does no harm.
  unused.segment.Byte(season(unused, 0, 26), 200);
  test::TempDir dir("menus-unused");
  EXPECT_EQ(unused.Convert(dir.path()), std::nullopt);
  // The write is checked.
  MenuFixture fixture;
  // A directory with the name of the document stands in the way, so the file cannot be opened for
  // writing.
  fs::create_directories(dir / "w" / "data" / "menus.json");
  EXPECT_EQ(fixture.Convert(dir / "w"), (dir / "w" / "data" / "menus.json").string() + " cannot be written.");
}

}  // namespace
}  // namespace brackwind
