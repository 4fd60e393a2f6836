// The string library DLL (compiled by the mingw-w64 resource tools) to the
// English string table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "convert/string_library.h"
#include "convert/string_library_keys.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The library is built in one folder and written to another, so the disc folder holds nothing from
// the build. Without the tools the expectation fails and an empty file is written, which lets the
// caller carry on to its own checks.
fs::path MakeLibrary(const TempDir& dir, const std::map<std::uint32_t, std::string>& strings) {
  const auto dll = test::MakeStringLibraryDll(dir / "build", strings);
  EXPECT_TRUE(dll) << "mingw-w64 windres/ld are missing: scripts/setup.sh installs them";
  const fs::path path = dir / "disc" / "HRString.dll";
  test::WriteBytes(path, dll.value_or(std::vector<std::uint8_t>{}));
  return path;
}

// String ids start at 1 while the key list starts at index 0, hence the + 1. A result of 0 means
// that no such key exists.
size_t FirstRaceId() {
  for (size_t i = 0; i < StringLibraryKeys.size(); ++i) {
    if (StringLibraryKeys[i].starts_with("race.")) return i + 1;
  }
  return 0;
}

TEST(ConvertStringLibrary, StringsBecomeTheEnglishTableAndTheLibraryGoes) {
  TempDir dir("strings");
  // String 5 is empty and must not appear in the table. String 303 is the highest id accepted, as
  // the next test shows with 304.
  const fs::path library = MakeLibrary(dir, {{1, "Main menu"}, {2, "Championship \xC3\xA9t\xC3\xA9"}, {5, ""}, {303, "."}});
  ASSERT_EQ(ConvertStringLibrary(library, dir / "disc"), std::nullopt);
  EXPECT_FALSE(fs::exists(library));
  // The ordered form makes the order of the keys part of the comparison, so the table has to
  // follow the ids.
  const auto table = nlohmann::ordered_json::parse(test::ReadFile(dir / "disc" / "strings" / "en-us.json"));
  EXPECT_EQ(table, nlohmann::ordered_json::parse(
                       R"({"pc.menu.mainMenu":"Main menu","pc.menu.championship":"Championship \u00e9t\u00e9",
                           "pc.menu.period":"."})"));
}

TEST(ConvertStringLibrary, FailuresKeepTheLibrary) {
  {
    TempDir dir("strings-304");
    // String 1 is valid, yet no table may be written because of the one that follows it.
    const fs::path library = MakeLibrary(dir, {{1, "Main menu"}, {304, "extra"}});
    EXPECT_EQ(ConvertStringLibrary(library, dir / "disc"),
              library.string() + " has a string 304 past the strings it is known to have.");
    EXPECT_TRUE(fs::exists(library));
    EXPECT_FALSE(fs::exists(dir / "disc" / "strings" / "en-us.json"));
  }
  {
    TempDir dir("strings-none");
    // A readable file without any strings and a missing file must give different messages.
    test::WriteFile(dir / "HRString.dll", "not a module");
    EXPECT_EQ(ConvertStringLibrary(dir / "HRString.dll", dir.path()),
              "Missing strings in " + (dir / "HRString.dll").string() + ".");
    EXPECT_EQ(ConvertStringLibrary(dir / "missing.dll", dir.path()), (dir / "missing.dll").string() + " cannot be read.");
  }
  {
    TempDir dir("strings-conflict");
    // The key is looked up in the real list, so the test does not depend on a fixed id.
    const size_t race = FirstRaceId();
    ASSERT_NE(race, 0u);
    const std::string key(StringLibraryKeys[race - 1]);
    test::WriteFile(dir / "disc" / "strings" / "en-us.json", "{\n  \"" + key + "\": \"the cartridge's word\"\n}\n");
    const fs::path library = MakeLibrary(dir, {{static_cast<std::uint32_t>(race), "the disc's word"}});
    // The table already holds another text under the same key. The conversion must fail and leave
    // both the existing text and the library in place.
    const auto failure = ConvertStringLibrary(library, dir / "disc");
    EXPECT_TRUE(failure);
    EXPECT_TRUE(fs::exists(library));
    EXPECT_NE(test::ReadFile(dir / "disc" / "strings" / "en-us.json").find("the cartridge's word"), std::string::npos);
  }
}

}  // namespace
}  // namespace brackwind
