/*
 * Checks the tables that say where a cartridge's texts lie, the decoder of their bytes, and the
 * conversion that writes them to JSON string tables. The first tests read the built-in tables; the
 * conversion tests install a three-row table and put strings at its addresses in a synthetic
 * image. Where a test imports several times, the imports share one directory, so their order
 * matters: a later one replaces, fills or refuses what en-us.json already holds.
 */
#include <gtest/gtest.h>

#include "convert/cartridge_texts.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convert/string_library_keys.h"
#include "support/cartridge_fixture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Ids run from 1 to 303; 0 and 304 on either side have no key and give nullopt. The set has as
// many members as there are ids, so no two ids share a key.
TEST(StringLibraryKeysTest, KeysById) {
  EXPECT_EQ(StringLibraryKey(1), "pc.menu.mainMenu");
  EXPECT_EQ(StringLibraryKey(303), "pc.menu.period");
  EXPECT_EQ(StringLibraryKey(0), std::nullopt);
  EXPECT_EQ(StringLibraryKey(304), std::nullopt);
  EXPECT_EQ(std::set<std::string_view>(StringLibraryKeys.begin(), StringLibraryKeys.end()).size(), 303u);
  EXPECT_EQ(std::ranges::count_if(StringLibraryKeys, [](std::string_view k) { return k.starts_with("race."); }), 51);
}

TEST(TextLocationTableTest, KeysCountsAndSharedKeys) {
  const std::vector<TextLocationRow>& rows = BuiltInCartridgeTables().texts;
  ASSERT_EQ(rows.size(), 147u);
  std::array<uint32_t, 3> lines{}, lists{};
  std::set<std::string> keys;
  for (const TextLocationRow& row : rows) {
    keys.insert(row.key);
    for (size_t r = 0; r < 3; ++r) {
      lines[r] += row.lineCounts[r];
      lists[r] += row.lineCounts[r] > 0 ? 1 : 0;
      // Where addresses are known, they are as many as the lines.
      if (!row.lines[r].empty()) {
        EXPECT_EQ(row.lines[r].size(), row.lineCounts[r]) << row.key;
      }
    }
  }
  EXPECT_EQ(keys.size(), 147u);
  EXPECT_EQ(lines, (std::array<uint32_t, 3>{265, 271, 237}));
  EXPECT_EQ(lists, (std::array<uint32_t, 3>{140, 143, 140}));
  // The shared keys are exactly the 51 race words.
  size_t shared = 0;
  for (const TextLocationRow& row : rows) {
    EXPECT_EQ(IsSharedTextKey(row.key), row.key.starts_with("race.")) << row.key;
    shared += IsSharedTextKey(row.key) ? 1 : 0;
  }
  EXPECT_EQ(shared, 51u);
  EXPECT_FALSE(IsSharedTextKey("pc.menu.mainMenu"));
  // Starts with race. but is no key of the table, so the check has to compare whole keys and not
  // just the prefix.
  EXPECT_FALSE(IsSharedTextKey("race.wrongwa"));
}

// Asia keeps the usa strings at lower addresses: 1200 bytes lower below 0x802A7000 and 1344 from
// there on. For example 0x8028B308 - 0x4B0 = 0x8028AE58 and 0x802A748C - 0x540 = 0x802A6F4C.
TEST(TextLocationTableTest, AsiaShift) {
  EXPECT_EQ(AsiaTextAddress(0x802A6FFF), 0x802A6FFFu - 1200);
  EXPECT_EQ(AsiaTextAddress(0x802A7000), 0x802A7000u - 1344);
  const struct {
    uint32_t usa, asia;
  } known[] = {{0x802A748C, 0x802A6F4C}, {0x802A81DC, 0x802A7C9C}, {0x802AA7A0, 0x802AA260},
               {0x8028B308, 0x8028AE58}, {0x802AA13C, 0x802A9BFC}, {0x802A8E8C, 0x802A894C}};
  for (const auto& k : known) {
    EXPECT_EQ(AsiaTextAddress(k.usa), k.asia);
  }
}

std::vector<uint8_t> TextBytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A line is ASCII until %j, after which bytes pick glyphs until %e: 0x30 becomes U+3042, and a
// bare e is a glyph too. In ASCII a doubled percent stays doubled, whereas in Japanese it gives a
// single U+FF1F. One byte without a meaning, such as 0x7F, makes the whole line nullopt.
TEST(CartridgeTextTest, Decodes) {
  const struct {
    const char* what;
    std::string line;
    std::optional<std::string> text;
  } cases[] = {
      {"plain", "PRESS START", "PRESS START"},
      {"empty", "", ""},
      {"colour escape", "A%c1B", "A%c1B"},
      {"escape without its third byte", "A%c", "A%c"},
      {"doubled percent", "100%%", "100%%"},
      {"percent last", "5%", "5%"},
      {"number escapes", "%i and %n", "%i and %n"},
      {"japanese then e is a glyph", "%je", "\xE3\x81\xB8"},
      {"back to ascii", "%j\x30%eA", "\xE3\x81\x82" "A"},
      {"japanese space and punctuation", "%j\x24 \x25", "\xEF\xBC\x81 \xEF\xBC\x9F"},
      {"japanese doubled percent", "%j%%", "\xEF\xBC\x9F"},
      {"japanese percent last", "%j%", "\xEF\xBC\x9F"},
      {"last glyph", "%j\xEE", "\xE7\x94\x9F"},
      {"weather glyph", "%j\x2C", "\xE2\x9D\x84"},
      {"delete", "A\x7F", std::nullopt},
      {"control", "A\x0A", std::nullopt},
      {"high byte", "\xC3\xA9", std::nullopt},
      {"no glyph 0x21", "%j\x21", std::nullopt},
      {"no glyph above 0xEE", "%j\xEF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCartridgeText(TextBytes(c.line)), c.text) << c.what;
  }
}

// --- conversion of a synthetic image

constexpr uint32_t kLow = 0x80201000;   // below the asia boundary
constexpr uint32_t kHigh = 0x802A7100;  // above it

// An image whose byte 0x1000 stands for address 0x80200000. The 0xFF fill holds no zero byte, so
// only the terminators written by Put end a string.
struct TextImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000 + 0xA8000, 0xFF);
  void Put(uint32_t address, std::string_view text) {
    // kLow, for example, lands at 0x1000 + 0x1000 = 0x2000. The text and its terminator must fit
    // within the 0xA9000 bytes.
    const size_t at = address - 0x80200000u + 0x1000;
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
    bytes[at + text.size()] = 0;
  }
};

// Counts and addresses stand in the order usa, eur, jpn; asia has no column and is read through
// the shifted usa one. The second key has no usa line, and the third is a shared key.
CartridgeTables SmallTextTable() {
  CartridgeTables tables = BuiltInCartridgeTables();
  tables.texts = {
      {"n64.saveLoad.newControllerPak", {3, 1, 1}, {{{kLow, kLow + 0x20, kHigh}, {kLow + 0x40}, {kLow + 0x60}}}},
      {"n64.saveLoad.saveSeasonToGamePak", {0, 1, 1}, {{{}, {kLow + 0x80}, {kLow + 0x80}}}},
      {"race.wrongWay", {1, 1, 1}, {{{kHigh + 0x20}, {kHigh + 0x40}, {kHigh + 0x60}}}},
  };
  return tables;
}

RomReleaseInfo Release(RomRelease release) { return *FindRomReleaseInfo(release); }

std::string Read(const fs::path& path) { return test::ReadFile(path); }

nlohmann::ordered_json Json(const fs::path& path) { return nlohmann::ordered_json::parse(Read(path)); }

// The save-folder texts are assigned after the game's own, and an ordered_json keeps that order in
// its dump, which matters where the file is compared byte for byte.
nlohmann::ordered_json WithSaveFolderTexts(nlohmann::ordered_json table) {
  for (const auto& [key, text] : SaveFolderTexts) {
    table[std::string(key)] = text;
  }
  return table;
}

// Runs usa, asia and eur into one directory. Usa and asia both write en-us.json, the later
// replacing the earlier text; eur writes en-gb.json and adds to en-us.json only the keys it lacks.
TEST(CartridgeStringsTest, EachReleaseWritesItsTable) {
  const ScopedCartridgeTables installed(SmallTextTable());
  TextImage usa;
  usa.Put(kLow, "NEW CONTROLLER PAK");
  usa.Put(kLow + 0x20, "");  // an empty line stays between the others
  usa.Put(kHigh, "%ryINSERTED%ww");
  usa.Put(kHigh + 0x20, "WRONG WAY");
  test::TempDir dir("strings");
  ASSERT_EQ(ConvertCartridgeStrings(usa.bytes, Release(RomRelease::Usa), dir.path()), std::nullopt);
  const nlohmann::ordered_json usaTable = WithSaveFolderTexts(
      {{"n64.saveLoad.newControllerPak", "NEW CONTROLLER PAK\n\n%ryINSERTED%ww"}, {"race.wrongWay", "WRONG WAY"}});
  EXPECT_EQ(Read(dir / "strings" / "en-us.json"), usaTable.dump(2) + "\n");

  // asia reads the usa list shifted, into the same en-us table.
  TextImage asia;
  // The shifted addresses are 0x80200B50 for kLow and 0x802A6BC0 for kHigh. The race text has to
  // equal the one usa left in en-us.json, or the import would be refused.
  asia.Put(AsiaTextAddress(kLow), "ASIA PAK");
  asia.Put(AsiaTextAddress(kLow + 0x20), "LINE");
  asia.Put(AsiaTextAddress(kHigh), "THREE");
  asia.Put(AsiaTextAddress(kHigh + 0x20), "WRONG WAY");
  ASSERT_EQ(ConvertCartridgeStrings(asia.bytes, Release(RomRelease::Asia), dir.path()), std::nullopt);
  EXPECT_EQ(Json(dir / "strings" / "en-us.json")["n64.saveLoad.newControllerPak"], "ASIA PAK\nLINE\nTHREE");

  // eur fills only the gaps of en-us.json.
  TextImage eur;
  eur.Put(kLow + 0x40, "NEW PAK (EUR)");
  eur.Put(kLow + 0x80, "SAVE TO GAME PAK?");
  eur.Put(kHigh + 0x40, "WRONG WAY");
  ASSERT_EQ(ConvertCartridgeStrings(eur.bytes, Release(RomRelease::Eur), dir.path()), std::nullopt);
  // The release's own table has no save-folder texts; en-us.json has them.
  EXPECT_EQ(Json(dir / "strings" / "en-gb.json"),
            nlohmann::ordered_json({{"n64.saveLoad.newControllerPak", "NEW PAK (EUR)"},
                                    {"n64.saveLoad.saveSeasonToGamePak", "SAVE TO GAME PAK?"},
                                    {"race.wrongWay", "WRONG WAY"}}));
  const nlohmann::ordered_json english = Json(dir / "strings" / "en-us.json");
  EXPECT_EQ(english["n64.saveLoad.newControllerPak"], "ASIA PAK\nLINE\nTHREE");
  EXPECT_EQ(english["n64.saveLoad.saveSeasonToGamePak"], "SAVE TO GAME PAK?");
  EXPECT_EQ(english.size(), usaTable.size() + 1);
  // Re-importing the same release changes nothing.
  const std::string before = Read(dir / "strings" / "en-gb.json");
  ASSERT_EQ(ConvertCartridgeStrings(eur.bytes, Release(RomRelease::Eur), dir.path()), std::nullopt);
  EXPECT_EQ(Read(dir / "strings" / "en-gb.json"), before);
}

// With no en-us.json present every key is a gap, so the Japanese texts go there too, followed by
// the save-folder texts. The race word has no earlier English one to conflict with.
TEST(CartridgeStringsTest, JapaneseIntoAnEmptyDestinationAlsoFillsEnglish) {
  const ScopedCartridgeTables installed(SmallTextTable());
  TextImage jpn;
  jpn.Put(kLow + 0x60, "%j\x80\x81%eOK");
  jpn.Put(kLow + 0x80, "%j\x30");
  jpn.Put(kHigh + 0x60, "%j\x4A");
  test::TempDir dir("strings-jpn");
  ASSERT_EQ(ConvertCartridgeStrings(jpn.bytes, Release(RomRelease::Jpn), dir.path()), std::nullopt);
  const nlohmann::ordered_json table = {{"n64.saveLoad.newControllerPak", "\xE3\x82\xA2\xE3\x82\xAB" "OK"},
                                        {"n64.saveLoad.saveSeasonToGamePak", "\xE3\x81\x82"},
                                        {"race.wrongWay", "\xE3\x81\x98"}};
  EXPECT_EQ(Read(dir / "strings" / "ja.json"), table.dump(2) + "\n");  // UTF-8, not escaped
  EXPECT_EQ(Json(dir / "strings" / "en-us.json"), WithSaveFolderTexts(table));
}

TEST(CartridgeStringsTest, DamagedInputNeverDestroysEarlierTexts) {
  const ScopedCartridgeTables installed(SmallTextTable());
  TextImage usa;
  usa.Put(kLow, "A");
  usa.Put(kLow + 0x20, "B");
  usa.Put(kHigh, "C");
  usa.Put(kHigh + 0x20, "WRONG WAY");
  test::TempDir dir("strings-damaged");
  ASSERT_EQ(ConvertCartridgeStrings(usa.bytes, Release(RomRelease::Usa), dir.path()), std::nullopt);
  const fs::path english = dir / "strings" / "en-us.json";
  const std::string first = Read(english);

  TextImage bad = usa;
  // The control byte spoils the third line of its key. The message names that line's own address,
  // and the file stays as it was although the other lines decode.
  bad.Put(kHigh, "C\x01");
  EXPECT_EQ(ConvertCartridgeStrings(bad.bytes, Release(RomRelease::Usa), dir.path()),
            "The string at 802a7100 for n64.saveLoad.newControllerPak is not text.");
  EXPECT_EQ(Read(english), first);

  TextImage other = usa;
  // Race words are shared by the releases, so a text that differs from the one already in
  // en-us.json is an error, where another key would simply be replaced.
  other.Put(kHigh + 0x20, "BACKWARDS");
  EXPECT_EQ(ConvertCartridgeStrings(other.bytes, Release(RomRelease::Usa), dir.path()),
            english.string() + " has other text for race.wrongWay than BACKWARDS.");
  EXPECT_EQ(Read(english), first);

  // A colour escape with a byte that is no UTF-8 is written as U+FFFD.
  TextImage escape = usa;
  escape.Put(kLow, "%r\xC3X");
  ASSERT_EQ(ConvertCartridgeStrings(escape.bytes, Release(RomRelease::Usa), dir.path()), std::nullopt);
  EXPECT_EQ(Json(english)["n64.saveLoad.newControllerPak"], "%r\xEF\xBF\xBDX\nB\nC");

  // A text that runs to the end of the image, or an address past it.
  TextImage unterminated = usa;
  // The image now ends in eight Z bytes with no zero after them, and the first address points at
  // their start: 0x80200000 + 0xA9000 - 0x1000 - 8 = 0x802A7FF8.
  std::fill(unterminated.bytes.end() - 8, unterminated.bytes.end(), 'Z');
  CartridgeTables tables = SmallTextTable();
  tables.texts[0].lines[0] = {static_cast<uint32_t>(0x80200000u + unterminated.bytes.size() - 0x1000 - 8)};
  tables.texts[2].lines[0] = {0x7FFFFFF0};  // wraps to an offset far past the image
  const ScopedCartridgeTables broken(tables);
  EXPECT_EQ(ConvertCartridgeStrings(unterminated.bytes, Release(RomRelease::Usa), dir.path()),
            fmt::format("The string at {:08x} for n64.saveLoad.newControllerPak is not text.",
                        tables.texts[0].lines[0][0]));
}

TEST(CartridgeStringsTest, UnwritableTableFails) {
  test::TempDir dir("strings-write");
  // A directory that is not empty cannot be replaced by a file, so the table cannot be put in
  // place.
  fs::create_directories(dir / "en-us.json" / "inside");
  EXPECT_EQ(CompareReleaseTexts(dir / "en-us.json", {{"a", "b"}}), (dir / "en-us.json").string() + " cannot be written.");
  // A file that is not a JSON object is replaced.
  test::WriteFile(dir / "other.json", "[1, 2]");
  ASSERT_EQ(CompareReleaseTexts(dir / "other.json", {{"k", "v"}}), std::nullopt);
  EXPECT_EQ(test::ReadFile(dir / "other.json"), "{\n  \"k\": \"v\"\n}\n");
  // Existing keys keep their places; new ones are appended.
  test::WriteFile(dir / "order.json", R"({"z": "1", "a": "2"})");
  // Key z takes its new value at its old first place, a is kept though the new texts lack it, and
  // b goes to the end.
  ASSERT_EQ(CompareReleaseTexts(dir / "order.json", {{"b", "3"}, {"z", "4"}}), std::nullopt);
  EXPECT_EQ(test::ReadFile(dir / "order.json"), "{\n  \"z\": \"4\",\n  \"a\": \"2\",\n  \"b\": \"3\"\n}\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // no temporary left
}

}  // namespace
}  // namespace brackwind
