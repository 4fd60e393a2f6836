#include <gtest/gtest.h>

#include "assets/pack_directories.h"

#include "sdl/refused_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

void WriteRegion(const fs::path& packDirectory, std::string_view region) {
  WriteFile(BaseDirectory(packDirectory) / "cartridge.ini", "[Cartridge]\r\nRegion=" + std::string(region) + "\r\n");
}

TEST(PackNameTest, OnlyPlainComponentsAreAccepted) {
  for (std::string_view good : std::initializer_list<std::string_view>{"default", "hale", "my pack", "..x", "a.b", "x..", "é"}) {
    EXPECT_EQ(CheckPackName(good), std::nullopt) << good;
  }
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "", ".", "..", "../..", "a/b", "/abs", "a\\b", "x/", std::string_view("a\0b", 3), "my\nmod", "my\r",
           "\tab", "a\x7f"}) {
    const auto message = CheckPackName(bad);
    ASSERT_TRUE(message.has_value()) << bad;
    EXPECT_TRUE(message->ends_with(".")) << *message;
  }
  // A line break is told, not printed: the words stay on one line.
  EXPECT_EQ(CheckPackName("my\nmod"), "The asset pack name \"my?mod\" holds a line break or another control "
                                      "character; a pack is named by one line of text.");
}

TEST(PackDirectoryTest, ResolveFallsBackOnTheOverlayRoot) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path user = dir / "user";
  fs::create_directories(data / "assets" / "hale");

  EXPECT_EQ(ResolvePackDirectory(data, "hale", user), data / "assets" / "hale");
  // Missing in the data root: the overlay's path, unchecked.
  EXPECT_EQ(ResolvePackDirectory(data, "eur", user), user / "assets" / "eur");
  // No overlay: the data root's path even though it does not exist.
  EXPECT_EQ(ResolvePackDirectory(data, "eur", {}), data / "assets" / "eur");
  // A file of the pack's name is not a pack.
  WriteFile(data / "assets" / "jpn", "x");
  EXPECT_EQ(ResolvePackDirectory(data, "jpn", user), user / "assets" / "jpn");
  EXPECT_EQ(DefaultPackDirectory(data), data / "assets" / "default");
}

TEST(PackDirectoryTest, CartridgeRegionMustBeExact) {
  TempDir dir;
  const struct {
    std::string_view value;
    std::string_view expected;
  } cases[] = {{"usa", "usa"}, {"eur", "eur"}, {"jpn", "jpn"}, {"asia", ""}, {"USA", ""}, {"usa1", ""}, {"", ""}};
  for (const auto& c : cases) {
    WriteRegion(dir.path(), c.value);
    EXPECT_EQ(ReadCartridgeRegion(BaseDirectory(dir.path())), c.expected) << '"' << c.value << '"';
  }
  EXPECT_EQ(ReadCartridgeRegion(dir / "missing"), "");
  WriteFile(BaseDirectory(dir.path()) / "cartridge.ini", "[Other]\r\nRegion=usa\r\n");
  EXPECT_EQ(ReadCartridgeRegion(BaseDirectory(dir.path())), "");
}

// A cartridge.ini past what a document may hold, its region text first:
// the read path refuses it and says so in the log, and the paint shop's
// later note (it finds no region in what was refused) leaves the first
// reason to be told.
TEST(PackDirectoryTest, OversizedCartridgeIniKeepsItsFirstReason) {
  TempDir dir;
  const fs::path ini = BaseDirectory(dir.path()) / "cartridge.ini";
  WriteFile(ini, "[Cartridge]\r\nRegion=usa\r\n");
  fs::resize_file(ini, (uint64_t{32} << 20) + 1);
  TakeRefusedFiles();
  test::LogCapture log;
  EXPECT_EQ(ReadCartridgeRegion(BaseDirectory(dir.path())), "");
  EXPECT_EQ(log.Count("cartridge.ini is refused: it holds"), 1u);
  NoteRefusedFile(ini, "it names no cartridge region (usa, eur or jpn)");
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{ini});
  EXPECT_EQ(RefusalReason(ini), "it holds 33 MiB, more than a document may hold (32 MiB)");
  // Taken and told, the file is noted afresh by the next refusal.
  NoteRefusedFile(ini, "it names no cartridge region (usa, eur or jpn)");
  EXPECT_EQ(RefusalReason(ini), "it names no cartridge region (usa, eur or jpn)");
  TakeRefusedFiles();
}

TEST(PackDirectoryTest, ImportedRegionsCountOwnRegionsOnce) {
  TempDir dir;
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  WriteRegion(first / "assets" / "default", "jpn");  // the default pack counts with any region
  WriteRegion(first / "assets" / "eur", "jpn");      // a pack naming another region does not
  WriteRegion(first / "assets" / "usa", "usa");
  WriteRegion(second / "assets" / "default", "usa");
  WriteRegion(second / "assets" / "jpn", "jpn");
  WriteRegion(second / "assets" / "hale", "eur");  // not a scanned pack

  const std::vector<fs::path> roots = {first, second, dir / "missing"};
  EXPECT_EQ(ListImportedRegions(roots), (std::vector<std::string>{"jpn", "usa"}));
  WriteRegion(second / "assets" / "eur", "eur");
  EXPECT_EQ(ListImportedRegions(roots), (std::vector<std::string>{"eur", "jpn", "usa"}));
  EXPECT_TRUE(ListImportedRegions({}).empty());
}

TEST(PackDirectoryTest, FontsDirectoryFollowsTheLanguage) {
  TempDir dir;
  const fs::path pack = dir.path();
  WriteFile(pack / "fonts" / "usa" / "fonts.json", "{}");
  WriteFile(pack / "fonts" / "eur" / "fonts.json", "{}");
  fs::create_directories(pack / "fonts" / "jpn");  // no fonts.json
  const struct {
    std::string_view language;
    std::string_view directory;
  } cases[] = {{"en-us", "usa"}, {"fr", "usa"}, {"", "usa"}, {"en-gb", "eur"}, {"EN-GB", "usa"}, {"ja", "base"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FontsDirectory(pack, c.language), pack / "fonts" / c.directory) << c.language;
  }
  fs::remove(pack / "fonts" / "usa" / "fonts.json");
  EXPECT_EQ(FontsDirectory(pack, "en-us"), pack / "fonts" / "base");
}

// A mod's fonts/base/fonts.json is read only where the language's region
// has no font set of its own; otherwise it is named as hidden.
TEST(PackDirectoryTest, AModsBaseFontLayoutHiddenByTheRegionsIsNamed) {
  TempDir dir;
  const fs::path mod = dir.path() / "mod";
  const fs::path base = mod / "fonts" / "base" / "fonts.json";
  const struct {
    const char* what;
    std::vector<const char*> modFolders;  // under fonts/, each with a fonts.json
    const char* used;                     // the folder FontsDirectory chose
    bool hidden;
  } cases[] = {
      {"base changed, the region's set read", {"base"}, "usa", true},
      {"base and the region's set changed", {"base", "usa"}, "usa", false},
      {"base changed and read", {"base"}, "base", false},
      {"only the region's set changed", {"usa"}, "usa", false},
      {"no fonts", {}, "usa", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mod);
    fs::create_directories(mod);
    for (const char* folder : c.modFolders) WriteFile(mod / "fonts" / folder / "fonts.json", "{}");
    EXPECT_EQ(HiddenModFontLayout(mod, dir.path() / "tree" / "fonts" / c.used),
              c.hidden ? std::optional<fs::path>(base) : std::nullopt);
  }
}

TEST(PackDirectoryTest, TitleScreenRegionChoice) {
  using Regions = std::vector<std::string>;
  const struct {
    std::string_view choice;
    std::string_view current;
    Regions imported;
    std::optional<std::string> expected;
  } cases[] = {
      {"regional", "jpn", {}, "jpn"},
      {"regional", "", {"usa"}, ""},
      {"japanese", "jpn", {}, "jpn"},
      {"japanese", "usa", {"eur", "jpn"}, "jpn"},
      {"japanese", "usa", {"usa"}, std::nullopt},
      {"international", "eur", {}, "eur"},
      {"international", "usa", {}, "usa"},
      {"international", "jpn", {"eur", "jpn"}, "eur"},
      {"international", "jpn", {"eur", "jpn", "usa"}, "usa"},
      {"international", "jpn", {"jpn"}, std::nullopt},
      {"Regional", "usa", {"usa"}, std::nullopt},
      {"", "usa", {"usa"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseTitleScreenRegion(c.choice, c.current, c.imported), c.expected)
        << c.choice << " / " << c.current;
  }
}

}  // namespace
}  // namespace brackwind
