/*
 * Builds a small but complete import in a temporary directory, changes one thing and checks what
 * the import functions make of it. An import is two things: the record in import.ini, with a
 * layout, a base region and a version for each imported part, and an inventory giving the size and
 * path of its files under a header with their count and a SHA-1 digest. BuildImport writes the
 * files, then the record and the inventory last. A test can seal the inventory again after its
 * change, to reach the checks behind it, or leave it as it was, to test the inventory itself.
 */
#include <gtest/gtest.h>

#include "assets/import_state.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "sdl/file_system.h"
#include "sdl/sha1.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Loads the whole record, changes one key and saves it, so the other keys survive. The stale-items
// test calls this before there is an import.ini, so loading a missing file has to give a usable
// record. A failed ASSERT here leaves only this helper: the calling test is marked failed but goes
// on.
void SetImportKey(const fs::path& defaultPack, std::string_view key, std::string_view value) {
  GameConfig ini = LoadIni(ImportIniPath(defaultPack));
  SetIniValue(ini, "Import", key, value);
  ASSERT_TRUE(SaveIni(ini, ImportIniPath(defaultPack)));
}

// Takes the key out altogether, as in an import that holds no such part.
void RemoveImportKey(const fs::path& defaultPack, std::string_view key) {
  GameConfig ini = LoadIni(ImportIniPath(defaultPack));
  RemoveIniValue(ini, "Import", key);
  ASSERT_TRUE(SaveIni(ini, ImportIniPath(defaultPack)));
}

// The regions used here have three letters each, so exchanging one for another leaves the file's
// size as it was. The tests for damage at the recorded size depend on that.
void WriteStateRegion(const fs::path& pack, std::string_view region) {
  WriteFile(pack / "n64" / "base" / "cartridge.ini", "[Cartridge]\r\nRegion=" + std::string(region) + "\r\n");
}

// A complete import under root/assets: the disc, a USA base and a Japanese
// pack.
fs::path BuildImport(const fs::path& root) {
  const fs::path pack = root / "assets" / "default";
  WriteFile(pack / "n64" / "base" / "segment.bin", "SEGMENT");
  WriteStateRegion(pack, "usa");
  WriteFile(pack / "cars" / "car1.gltf", "{}");
  // The check needs these disc outputs to be there and not empty, so each gets a little text. The
  // cases below empty RallyOutro.json or replace it with an alias.
  for (const char* output :
       {"HaleRally/pod.json", "RallyIntro1.json", "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json"}) {
    WriteFile(pack / output, std::string("{\"name\":\"") + output + "\"}");
  }
  WriteStateRegion(root / "assets" / "jpn", "jpn");
  WriteFile(root / "assets" / "jpn" / "title.png", "JPN");
  WriteFile(root / "assets" / "hale" / "pack.json", "{}");
  // The numbers name the parts of an import: 0 is the disc, 1 the USA cartridge, 2 the Japanese, 3
  // the European and 4 the Asian one. EXPECT is used because ASSERT cannot stand in a function
  // that returns a value.
  EXPECT_TRUE(RecordImportVersion(pack, 0));
  EXPECT_TRUE(RecordImportVersion(pack, 1));
  EXPECT_TRUE(RecordImportVersion(pack, 2));
  SetImportKey(pack, "Layout", "1");
  SetImportKey(pack, "BaseRegion", "usa");
  // The inventory has to be written last: it records the sizes of the files, import.ini among
  // them, so a later change to the record could make it out of date.
  EXPECT_TRUE(WriteImportFiles(pack));
  return pack;
}

// Damage in place that keeps the file's size, as the inventory records it.
void OverwriteKeepingSize(const fs::path& file, char byte) {
  WriteFile(file, std::string(ReadFile(file).size(), byte));
}
void ReplaceKeepingSize(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = ReadFile(file);
  const size_t at = text.find(from);
  // Without this check a missing text would give npos, and replace would throw. The lengths are
  // compared next because a replacement of another length would change the size, and the inventory
  // would then notice that instead.
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_EQ(from.size(), to.size());
  text.replace(at, from.size(), to);
  WriteFile(file, text);
}

// Gives what follows the header line, which is the part the header's digest covers.
std::string InventoryBody(const fs::path& pack) {
  const std::string text = ReadFile(pack / kImportFilesName);
  return text.substr(text.find('\n') + 1);
}

// Writes `body` under a header whose digest is right for it, so a check that fails does so for the
// body's content or for `count`, which the caller may give wrongly.
void SealInventory(const fs::path& pack, const std::string& body, uint64_t count) {
  WriteFile(pack / kImportFilesName, "Brackwind-Import-1 " + std::to_string(count) + " " + Sha1Hex(body) + "\n" + body);
}

// Each entry is one line, and the closing line, a zero and an empty name, is not counted: a body
// with three line ends has two entries.
uint64_t EntryCount(const std::string& body) { return static_cast<uint64_t>(std::ranges::count(body, '\n') - 1); }

TEST(ImportStateTest, WrittenImportPassesAndItsDigestIsPlainSha1) {
  TempDir dir;
  const fs::path pack = BuildImport(dir.path());
  EXPECT_TRUE(CheckImport(pack));
  // With a trailing slash the path's last element is empty and parent_path() gives the default
  // pack itself, not the assets folder. The check has to find the sibling packs all the same.
  EXPECT_TRUE(CheckImport(dir / "assets" / "default/"));

  const std::string text = ReadFile(pack / kImportFilesName);
  const std::string body = InventoryBody(pack);
  EXPECT_TRUE(body.ends_with("\n0 \"\"\n"));
  EXPECT_NE(body.find(" \"default/n64/base/segment.bin\"\n"), std::string::npos);
  // The number before a path is the file's size in bytes: "SEGMENT" has 7.
  EXPECT_NE(body.find("7 \"default/n64/base/segment.bin\"\n"), std::string::npos);
  EXPECT_NE(body.find(" \"jpn/title.png\"\n"), std::string::npos);
  // The inventory does not list itself, since its own size would depend on the entry.
  EXPECT_EQ(body.find("import-files.txt"), std::string::npos);
  // The import's own ini files are listed like any other file.
  EXPECT_NE(body.find(" \"default/import.ini\"\n"), std::string::npos);

  // The header's digest is what the system's own sha1sum says of the body.
  const fs::path bodyFile = dir / "body";
  WriteFile(bodyFile, body);
  FILE* pipe = popen(("sha1sum '" + bodyFile.string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // sha1sum prints the 40 hex digits first and the file's name after them, so reading 40 bytes is
  // enough. The 41st byte stays zero and ends the string.
  char digest[41] = {};
  ASSERT_EQ(fread(digest, 1, 40, pipe), 40u);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Brackwind-Import-1 " + std::to_string(EntryCount(body)) + " " + std::string(digest));
}

TEST(ImportStateTest, RecordAndFilesDecideTheCheck) {
  using Mutation = std::function<void(const fs::path& pack, const fs::path& assets)>;
  // With `reseal` the inventory matches the changed files again, so a failure must come from the
  // record, a region or a needed file. Without it the sizes or the inventory itself give the
  // change away. Versions have to match exactly: the disc stands at 2 and the cartridges at 1, so
  // both an older disc and a newer cartridge are refused.
  const struct {
    std::string_view label;
    Mutation mutate;
    bool reseal;  // write the inventory again after the change
    bool valid;
  } cases[] = {
      {"layout 2", [](auto& p, auto&) { SetImportKey(p, "Layout", "2"); }, true, false},
      {"base asia", [](auto& p, auto&) { SetImportKey(p, "BaseRegion", "asia"); }, true, false},
      {"base region mismatch", [](auto& p, auto&) { WriteStateRegion(p, "eur"); }, true, false},
      {"old disc version", [](auto& p, auto&) { SetImportKey(p, "Disc", "1"); }, true, false},
      {"no disc version", [](auto& p, auto&) { RemoveImportKey(p, "Disc"); }, true, false},
      {"future cartridge version", [](auto& p, auto&) { SetImportKey(p, "Jpn", "2"); }, true, false},
      {"asian base in place of usa",
       [](auto& p, auto&) {
         // BaseRegion and the base's cartridge.ini still say usa here: the version recorded for
         // the Asian cartridge is accepted in place of the USA one.
         RemoveImportKey(p, "Usa");
         SetImportKey(p, "Asia", "1");
       },
       true, true},
      {"no base version", [](auto& p, auto&) { RemoveImportKey(p, "Usa"); }, true, false},
      {"recorded pack missing", [](auto&, auto& a) { fs::remove_all(a / "jpn"); }, true, false},
      {"recorded pack of another region", [](auto&, auto& a) { WriteStateRegion(a / "jpn", "eur"); }, true, false},
      {"segment as alias",
       [](auto& p, auto&) {
         // The file is moved, not copied, because an alias list is invalid when one of its aliases
         // also exists as a file.
         fs::rename(p / "n64/base/segment.bin", p / "seg.bin");
         WriteFile(p / kAssetAliasesFileName,
                   "brackwind-asset-aliases 1\nself \"n64/base/segment.bin\" \"seg.bin\"\nend\n");
       },
       true, true},
      {"segment missing", [](auto& p, auto&) { fs::remove(p / "n64/base/segment.bin"); }, true, false},
      {"bad alias file in another pack",
       [](auto&, auto& a) { WriteFile(a / "hale" / kAssetAliasesFileName, "brackwind-asset-aliases 1\n"); },
       true, false},
      {"cars missing", [](auto& p, auto&) { fs::remove_all(p / "cars"); }, true, false},
      {"empty disc output", [](auto& p, auto&) { WriteFile(p / "RallyOutro.json", ""); }, true, false},
      {"disc output as alias",
       [](auto& p, auto&) {
         // The file goes first, for an alias must not exist on disk. The entry is of the "default"
         // kind although it stands in the default pack's own list, which is accepted too.
         fs::remove(p / "RallyOutro.json");
         WriteFile(p / kAssetAliasesFileName,
                   "brackwind-asset-aliases 1\ndefault \"RallyOutro.json\" \"RallyIntro1.json\"\nend\n");
       },
       true, true},
      {"file grew", [](auto& p, auto&) { WriteFile(p / "cars" / "car1.gltf", "{ }"); }, false, false},
      {"file removed", [](auto&, auto& a) { fs::remove(a / "jpn" / "title.png"); }, false, false},
      {"inventory missing", [](auto& p, auto&) { fs::remove(p / kImportFilesName); }, false, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path pack = BuildImport(dir.path());
    c.mutate(pack, dir / "assets");
    if (c.reseal) {
      // Sealing succeeds for the broken imports as well: it lists the files that are there and
      // leaves judging them to CheckImport.
      ASSERT_TRUE(WriteImportFiles(pack)) << c.label;
    }
    EXPECT_EQ(CheckImport(pack), c.valid) << c.label;
  }
}

TEST(ImportStateTest, InventoryTextIsCheckedStrictly) {
  TempDir dir;
  const fs::path pack = BuildImport(dir.path());
  const std::string body = InventoryBody(pack);
  const uint64_t count = EntryCount(body);
  const std::string header = ReadFile(pack / kImportFilesName).substr(0, ReadFile(pack / kImportFilesName).find('\n') + 1);
  const std::string terminator = "0 \"\"\n";
  // The entries without their closing line, so that cases can add one more entry before it or
  // leave it out.
  const std::string entries = body.substr(0, body.size() - terminator.size());
  const std::string firstLine = entries.substr(0, entries.find('\n') + 1);

  // Changed bytes under the old digest.
  for (const std::string& tampered : {std::string("1") + body, body + " ", body.substr(0, body.size() - 3) + "x\"\n"}) {
    // The header is the old one, so the digest no longer fits. One of these bodies only gains a
    // space at its end, which the table below accepts once the digest is made anew: the digest
    // covers such bytes too.
    WriteFile(pack / kImportFilesName, header + tampered);
    EXPECT_FALSE(CheckImport(pack)) << tampered.substr(0, 40);
  }

  // The digest is right in each case, so the text or the count decides. "Listed twice" raises the
  // count along with the extra entry, so the repetition alone is wrong with it. The dot, dot-dot
  // and absolute paths lead to the real segment file and give its true size of 7, so only the form
  // of the path can fail them.
  const struct {
    std::string_view label;
    std::string body;
    uint64_t count;
    bool valid;
  } cases[] = {
      {"resealed as written", body, count, true},
      {"trailing whitespace", body + " \r\n\n", count, true},
      {"stale count", entries + firstLine + terminator, count, false},
      {"listed twice", entries + firstLine + terminator, count + 1, false},
      {"count zero", body, 0, false},
      {"text after terminator", body + "x\n", count, false},
      {"terminator with size", entries + "1 \"\"\n", count, false},
      {"no terminator", entries, count, false},
      {"dot-dot path", entries + "7 \"default/../default/n64/base/segment.bin\"\n" + terminator, count + 1, false},
      {"dot path", entries + "7 \"default/./n64/base/segment.bin\"\n" + terminator, count + 1, false},
      {"absolute path", entries + "7 \"" + (pack / "n64/base/segment.bin").string() + "\"\n" + terminator, count + 1,
       false},
      {"missing file", entries + "0 \"default/none\"\n" + terminator, count + 1, false},
      {"negative size", "-1" + body.substr(body.find(' ')), count, false},
      {"unterminated quote", entries + "7 \"default/x\n", count + 1, false},
  };
  for (const auto& c : cases) {
    SealInventory(pack, c.body, c.count);
    EXPECT_EQ(CheckImport(pack), c.valid) << c.label;
  }
  WriteFile(pack / kImportFilesName, "Brackwind-Import-1 3 " + Sha1Hex(body) + " \n" + body);
  EXPECT_FALSE(CheckImport(pack));  // the digest must end the header line
  // The count and the digest are right here; only the version in the header's first word differs.
  WriteFile(pack / kImportFilesName, "Brackwind-Import-2 " + std::to_string(count) + " " + Sha1Hex(body) + "\n" + body);
  EXPECT_FALSE(CheckImport(pack));
}

TEST(ImportStateTest, FindImportedAssetsPrefersCandidateRoots) {
  TempDir dir;
  const fs::path user = dir / "user";
  const fs::path share = dir / "share";
  const fs::path broken = dir / "broken";
  EXPECT_EQ(FindImportedAssets(user, {}), std::nullopt);
  BuildImport(user);
  BuildImport(share);
  BuildImport(broken);
  // Without its inventory this root fails the check, although its packs are complete.
  fs::remove(broken / "assets" / "default" / kImportFilesName);
  const std::vector<fs::path> candidates = {broken, share};
  // The candidates are tried in order and before the user's folder: broken is passed over and
  // share is taken, although user holds a good import as well. The result is the root, not the
  // pack inside it.
  EXPECT_EQ(FindImportedAssets(user, candidates), share);
  // With only the broken candidate left, the search falls back to the user's folder.
  EXPECT_EQ(FindImportedAssets(user, std::span(candidates).first(1)), user);
}

// The file the wizard's first screen names when the check fails for a file
// of the inventory: the first one missing or cut, by its place under the
// assets folder; nothing for a file of the same size (the check passes)
// or an inventory that cannot be read.
TEST(ImportStateTest, TheFileWhoseSizeChangedIsNamed) {
  // `named` is relative to the assets folder, so it begins with the pack's name. It is empty when
  // no file is to be named, which does not mean that the import is good.
  const struct {
    std::string_view label;
    std::function<void(const fs::path& assets)> change;
    std::optional<fs::path> named;
  } cases[] = {
      {"nothing changed", [](auto&) {}, std::nullopt},
      {"a file cut", [](auto& a) { WriteFile(a / "default/HaleRally/pod.json", "{}"); }, "default/HaleRally/pod.json"},
      {"a file of another pack grown", [](auto& a) { WriteFile(a / "jpn/title.png", "JPNJPN"); }, "jpn/title.png"},
      {"a file removed", [](auto& a) { fs::remove(a / "default/cars/car1.gltf"); }, "default/cars/car1.gltf"},
      {"a folder in place of a file",
       [](auto& a) {
         // The file has to go first, since a directory cannot be created where a file stands.
         fs::remove(a / "jpn/title.png");
         fs::create_directories(a / "jpn/title.png");
       },
       "jpn/title.png"},
      {"the same size", [](auto& a) { WriteFile(a / "jpn/title.png", "NPJ"); }, std::nullopt},
      // Damaged in place at their recorded size: the check that cannot use
      // them names them.
      {"the cartridge record at its size, another region", [](auto& a) { WriteStateRegion(a / "default", "jpn"); },
       "default/n64/base/cartridge.ini"},
      {"another pack's cartridge record at its size", [](auto& a) { WriteStateRegion(a / "jpn", "eur"); },
       "jpn/n64/base/cartridge.ini"},
      {"an alias list at its size",
       [](auto& a) {
         // The inventory knows no alias list for jpn yet. A valid one is written and sealed first;
         // then one digit of its version changes, so the size still fits and only reading the list
         // shows the damage.
         WriteFile(a / "jpn" / kAssetAliasesFileName, "brackwind-asset-aliases 1\nend\n");
         // This passes before the inventory is sealed again: a file it does not list does not fail
         // the check.
         ASSERT_TRUE(CheckImport(a / "default")) << "an empty list is a list";
         ASSERT_TRUE(WriteImportFiles(a / "default"));
         WriteFile(a / "jpn" / kAssetAliasesFileName, "brackwind-asset-aliases 7\nend\n");
       },
       fs::path("jpn") / kAssetAliasesFileName},
      // The import's own record, rewritten at its size: damaged when it no
      // longer reads as the record every import writes; a record of
      // another layout is another version's import, not damage.
      {"the import's record at its size, unreadable",
       [](auto& a) { OverwriteKeepingSize(a / "default" / "import.ini", '\0'); }, "default/import.ini"},
      {"the import's record at its size, its base region lost",
       [](auto& a) { ReplaceKeepingSize(a / "default" / "import.ini", "BaseRegion=usa", "BaseRegion=u?a"); },
       "default/import.ini"},
      {"the import's record at its size, a version not a number",
       [](auto& a) { ReplaceKeepingSize(a / "default" / "import.ini", "Disc=2", "Disc=x"); }, "default/import.ini"},
      {"the import's record at its size, its layout no number",
       [](auto& a) { ReplaceKeepingSize(a / "default" / "import.ini", "Layout=1", "Layout=x"); }, "default/import.ini"},
      // A part of an older version is an import out of date, not damage.
      {"the import's record at its size, a part's version older",
       [](auto& a) { ReplaceKeepingSize(a / "default" / "import.ini", "Disc=2", "Disc=1"); }, std::nullopt},
      {"the import's record of another layout",
       [](auto& a) { ReplaceKeepingSize(a / "default" / "import.ini", "Layout=1", "Layout=7"); }, std::nullopt},
      {"no inventory", [](auto& a) { fs::remove(a / "default" / kImportFilesName); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path pack = BuildImport(dir.path());
    c.change(dir / "assets");
    EXPECT_EQ(FindChangedImportFile(pack), c.named);
    // This holds in one direction only. An older disc version or a missing inventory fails the
    // check too, yet names no file.
    if (c.named) {
      EXPECT_FALSE(CheckImport(pack));
    }
  }
}

// The folder holds only an old inventory and its lock file, and neither counts as a file of the
// import. Writing is refused and the old inventory is removed, so it cannot pass for a current
// one. An assets folder that does not exist is refused as well.
TEST(ImportStateTest, InventoryNeedsAtLeastOneFile) {
  TempDir dir;
  const fs::path pack = dir / "assets" / "default";
  WriteFile(pack / kImportFilesName, "old");
  WriteFile(pack / "import-files.txt.lock", "");
  EXPECT_FALSE(WriteImportFiles(pack));
  EXPECT_FALSE(fs::exists(pack / kImportFilesName));
  EXPECT_FALSE(WriteImportFiles(dir / "nothing" / "default"));
}

TEST(ImportStateTest, StaleItemsAndTheirSentence) {
  TempDir dir;
  const fs::path pack = dir / "default";
  // With no record and no data there is nothing to import again, so a part that was not imported
  // is not stale.
  EXPECT_TRUE(ListStaleImports(pack).empty());
  SetImportKey(pack, "Disc", "1");
  SetImportKey(pack, "Usa", "1");
  SetImportKey(pack, "Eur", "x");
  fs::create_directories(pack / "n64" / "jpn");   // data from an import that recorded no version
  fs::create_directories(pack / "n64" / "asia");
  SetImportKey(pack, "Asia", "1");
  // The disc (0) is at version 1 where 2 is current, the Japanese cartridge (2) has a folder but
  // no version, and the European one (3) has a version that is not a number. The USA and Asian
  // cartridges are at their current version 1 and stay out.
  EXPECT_EQ(ListStaleImports(pack), (std::vector<int32_t>{0, 2, 3}));
  // Part numbers run from 0 to 4, so the values just outside that range are refused.
  EXPECT_FALSE(RecordImportVersion(pack, 5));
  EXPECT_FALSE(RecordImportVersion(pack, -1));
  // Recording takes no version from the caller: it writes the part's current one, so Disc goes
  // from 1 to 2 and is no longer stale.
  ASSERT_TRUE(RecordImportVersion(pack, 0));
  EXPECT_TRUE(IsImportItemCurrent(LoadIni(ImportIniPath(pack)), 0));
  EXPECT_EQ(GetIniString(LoadIni(ImportIniPath(pack)), "Import", "Disc"), "2");

  // Two parts are joined by "and" alone, three or more by commas with one before the "and" as
  // well. The last case shows that the parts are named in the order given, not sorted by number.
  const struct {
    std::vector<int32_t> ids;
    std::string_view text;
  } cases[] = {
      {{0}, "Import the disc again."},
      {{0, 1}, "Import the disc and the USA cartridge again."},
      {{0, 1, 2}, "Import the disc, the USA cartridge, and the Japanese cartridge again."},
      {{4, 3, 2, 1}, "Import the Asian cartridge, the European cartridge, the Japanese cartridge, and the USA cartridge again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeStaleImports(c.ids), c.text);
  }
}

}  // namespace
}  // namespace brackwind
