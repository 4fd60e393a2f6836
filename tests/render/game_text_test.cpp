// Game text over JSON string tables written by the test: the English
// fallback, merging of a language over it, missing keys reported once, the
// UTF-8 helpers.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/game_text.h"
#include "sdl/refused_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

using test::LogCapture;
using test::TempDir;
using test::WriteFile;

TEST(GameTextTest, LanguageOverEnglishAndFallbackWhenMissing) {
  TempDir pack("game-text");
  WriteFile(pack / "strings/en-us.json",
            R"({"pc.menu.yes": "Yes", "pc.menu.no": "No", "n64.count": 3, "n64.list": ["x"], "n64.ok": "OK"})");
  WriteFile(pack / "strings/de.json", R"({"pc.menu.yes": "Ja", "n64.only": "Nur"})");
  {
    const auto german = GameText::Load(PackTreeRoot(pack.path()), "de");
    EXPECT_EQ(GetGameText(), german.get());
    EXPECT_EQ(CurrentLanguage(), "de");
    const StringTable expected = {
        {"n64.ok", "OK"}, {"n64.only", "Nur"}, {"pc.menu.no", "No"}, {"pc.menu.yes", "Ja"}};
    EXPECT_EQ(german->Table(), expected);  // numbers and arrays ignored
    EXPECT_EQ(LookupGameText("pc.menu.yes"), "Ja");
  }
  EXPECT_EQ(GetGameText(), nullptr);
  EXPECT_EQ(CurrentLanguage(), "en-us");
  EXPECT_EQ(LookupGameText("pc.menu.yes"), "pc.menu.yes");

  LogCapture log;
  const auto japanese = GameText::Load(PackTreeRoot(pack.path()), "ja");
  const std::string missing = "Missing " + (pack.path() / "strings" / "ja.json").string() + "; using en-us strings.";
  EXPECT_EQ(log.Count(missing), 1u);
  EXPECT_EQ(japanese->Lookup("pc.menu.yes"), "Yes");
  EXPECT_EQ(japanese->Language(), "ja");
}

// The language comes from the settings file or the command line: one that is
// not a plain name never reads a file outside the pack's strings.
TEST(GameTextTest, ALanguageThatIsNotAPlainNameFallsBackToEnglish) {
  TempDir root("game-text-language");
  const std::filesystem::path pack = root / "pack";
  WriteFile(pack / "strings/en-us.json", R"({"a": "A"})");
  WriteFile(root / "outside.json", R"({"a": "outside"})");
  WriteFile(pack / "outside.json", R"({"a": "outside"})");
  const std::vector<std::string> languages = {"../../outside", "../outside", "..", ".", "", std::string("x\0/../y", 7),
                                             "sub\\..\\..\\outside"};
  for (const std::string& language : languages) {
    SCOPED_TRACE(language);
    LogCapture log;
    const auto text = GameText::Load(PackTreeRoot(pack), language);
    EXPECT_EQ(text->Language(), "en-us");
    EXPECT_EQ(text->Lookup("a"), "A");
    EXPECT_EQ(log.Count("The language \"" + language.substr(0, language.find('\0')) +
                        "\" is not a plain name; using en-us strings."),
              1u);
  }
}

TEST(GameTextTest, BrokenTablesAreWarnedAndEmpty) {
  TempDir pack("game-text-broken");
  WriteFile(pack / "strings/en-us.json", R"({"a": "A"})");
  struct Case {
    const char* name;
    const char* contents;  // null: no file
  };
  const Case cases[] = {{"missing", nullptr}, {"syntax", "{\"a\": "}, {"array", "[\"a\"]"}, {"string", "\"a\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = pack / (std::string(c.name) + ".json");
    if (c.contents != nullptr) WriteFile(path, c.contents);
    LogCapture log;
    (void)TakeRefusedFiles();
    EXPECT_TRUE(GameText::ReadTable(test::EntryAt(path)).empty());
    EXPECT_EQ(log.Count("Invalid string table " + path.string() + "."), 1u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].priority, c.contents != nullptr ? SDL_LOG_PRIORITY_ERROR : SDL_LOG_PRIORITY_WARN);
    // A damaged table is refused, so that the pass puts it right; a missing
    // one is not damage.
    const std::vector<std::filesystem::path> noted = TakeRefusedFiles();
    EXPECT_EQ(noted, c.contents != nullptr ? std::vector{path} : std::vector<std::filesystem::path>{});
  }
  // A table nested past the bound is JSON, only too deep: the player reads
  // the depth, not that it is no JSON.
  const auto deep = pack / "deep.json";
  WriteFile(deep, "{\"a\": " + std::string(65, '[') + std::string(65, ']') + "}");
  (void)TakeRefusedFiles();
  EXPECT_TRUE(GameText::ReadTable(test::EntryAt(deep)).empty());
  EXPECT_EQ(TakeRefusedFiles(), std::vector{deep});
  EXPECT_EQ(RefusalReason(deep), "it nests arrays and objects more than 64 deep");
  WriteFile(deep, "{\"a\": ");
  (void)GameText::ReadTable(test::EntryAt(deep));
  EXPECT_EQ(RefusalReason(deep), "it is not a table of texts in JSON");
  (void)TakeRefusedFiles();
  // An invalid language table leaves English in force.
  WriteFile(pack / "strings/fr.json", "not json");
  const auto french = GameText::Load(PackTreeRoot(pack.path()), "fr");
  EXPECT_EQ(french->Lookup("a"), "A");
}

TEST(GameTextTest, MissingKeyIsReturnedAndReportedOnce) {
  TempDir pack("game-text-missing");
  WriteFile(pack / "strings/en-us.json", R"({"a": "A"})");
  const auto text = GameText::Load(PackTreeRoot(pack.path()), "en-us");
  LogCapture log;
  EXPECT_EQ(text->Lookup("n64.menu.gone"), "n64.menu.gone");
  EXPECT_EQ(text->Lookup("n64.menu.gone"), "n64.menu.gone");
  EXPECT_EQ(text->Find("n64.menu.gone"), nullptr);
  EXPECT_EQ(log.Count("Missing string n64.menu.gone; import ROM images again."), 1u);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(GameTextTest, Utf8DecodesAndAppends) {
  struct Case {
    std::string bytes;
    uint32_t codePoint;
    size_t advance;
  };
  const Case cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE3\x81\x82", 0x3042, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", 0x80, 1},             // stray continuation byte stands for itself
      {"\xE3\x81", 0x3 << 6 | 1, 3},  // cut short: what is there, advance as the lead says
      {"\xC3", 0x3, 2},
      {"\xF8\x80\x80\x80", 0, 4},  // a lead above 0xF0 takes three more bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    size_t position = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, position), c.codePoint);
    EXPECT_EQ(position, c.advance);
  }
  // Round trip across every length boundary.
  for (uint32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string bytes;
    AppendUtf8(bytes, cp);
    EXPECT_EQ(bytes.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << cp;
    size_t position = 0;
    EXPECT_EQ(DecodeUtf8(bytes, position), cp);
    EXPECT_EQ(position, bytes.size());
  }
  std::string text = "x";
  AppendUtf8(text, 0x1F600);
  EXPECT_EQ(text, "x\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace brackwind
