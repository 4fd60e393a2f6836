// The import's dependency file: the escaping table, the one-line form, and
// make and ninja both reading it back as the same files (a rule that depends
// on it is up to date after a build and rebuilds when any input changes).
#include <gtest/gtest.h>

#include "assets/import_depfile.h"

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(ImportDepfileTest, EscapesWhatMakeAndNinjaReadSpecially) {
  struct Case {
    const char* name;
    std::optional<const char*> escaped;
  };
  const Case cases[] = {
      {"plain.z64", "plain.z64"},
      {"a b", "a\\ b"},
      {"a#b", "a\\#b"},
      {"a$b", "a$$b"},
      {"a:b", "a\\:b"},               // make would read a second rule separator
      {"a\\b", "a\\b"},               // a backslash is the name's own
      {"a\\ b", "a\\\\\\ b"},         // a backslash before a space doubles, then escapes it
      {"a\\\\ b", "a\\\\\\\\\\ b"},
      {"g (USA).z64", "g\\ (USA).z64"},
      {"ü.z64", "ü.z64"},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\rb", std::nullopt},
      {"a;b", std::nullopt},          // ninja ends the name, make starts a recipe
      {"a=b", std::nullopt},          // make reads an assignment
      {"a|b", std::nullopt},
      {"a*b", std::nullopt},          // make expands wildcards
      {"a?b", std::nullopt},
      {"a[b", std::nullopt},
      {"a\\#b", std::nullopt},        // the two readers disagree on backslashes before these
      {"a\\:b", std::nullopt},
      {"a\\", std::nullopt},
      {"lib(member)", std::nullopt},  // make reads an archive member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> escaped = EscapeDependencyPath(fs::path("/data") / c.name);
    if (c.escaped) {
      ASSERT_TRUE(escaped.has_value());
      EXPECT_EQ(*escaped, std::string("/data/") + *c.escaped);
    } else {
      EXPECT_EQ(escaped, std::nullopt);
    }
  }
  EXPECT_EQ(EscapeDependencyPath(""), std::nullopt);
  EXPECT_EQ(EscapeDependencyPath("/x/./y/../z"), "/x/z");
  EXPECT_EQ(EscapeDependencyPath("rel/f.z64"), (fs::current_path() / "rel" / "f.z64").string());
}

TEST(ImportDepfileTest, OneSortedLineOfDistinctSourcesAndNoFileOnRefusal) {
  TempDir dir("depfile");
  const fs::path file = dir / "import.d";
  const std::vector<fs::path> sources = {"/d/b.z64", "/d/a.cue", "/d/b.z64", "/d/a b.bin"};
  ASSERT_EQ(WriteImportDepfile(file, "/out/stamp", sources), std::nullopt);
  EXPECT_EQ(ReadFile(file), "/out/stamp: /d/a.cue /d/a\\ b.bin /d/b.z64\n");
  std::vector<fs::path> reversed(sources.rbegin(), sources.rend());
  ASSERT_EQ(WriteImportDepfile(dir / "again.d", "/out/stamp", reversed), std::nullopt);
  EXPECT_EQ(ReadFile(dir / "again.d"), ReadFile(file));
  ASSERT_EQ(WriteImportDepfile(dir / "empty.d", "/out/stamp", {}), std::nullopt);
  EXPECT_EQ(ReadFile(dir / "empty.d"), "/out/stamp:\n");

  const std::vector<fs::path> withTab = {"/d/a.cue", "/d/a\tb"};
  EXPECT_EQ(WriteImportDepfile(file, "/out/stamp", withTab),
            "Cannot represent an import source in a dependency file.");
  EXPECT_EQ(ReadFile(file), "/out/stamp: /d/a.cue /d/a\\ b.bin /d/b.z64\n");
  EXPECT_EQ(WriteImportDepfile(file, "", sources), "Cannot represent the import target in a dependency file.");
  EXPECT_EQ(WriteImportDepfile(file, "/out/a%b", sources), "Cannot represent the import target in a dependency file.");
  // The user's folders are theirs: none is created, and no lock file stays
  // beside the dependency file once it is written.
  EXPECT_EQ(WriteImportDepfile(dir / "no" / "dir" / "x.d", "/out/stamp", sources),
            "Cannot write the import dependency file.");
  EXPECT_FALSE(fs::exists(dir / "no"));
  WriteFile(dir / "blocker", "file");
  EXPECT_EQ(WriteImportDepfile(dir / "blocker" / "x.d", "/out/stamp", sources),
            "Cannot write the import dependency file.");
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"again.d", "blocker", "empty.d", "import.d"}));
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Age(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// Both tools are required: a missing one fails the test.
TEST(ImportDepfileTest, MakeAndNinjaReadBackEveryName) {
  TempDir dir("depfile-tools");
  const fs::path inputs = dir / "in";
  const std::vector<std::string> names = {"disc.cue", "a b.bin", "a#b.z64", "a$b.v64", "a:b.n64", "back\\slash.z64",
                                          "back\\ space.z64", "g (USA).z64", "ü.z64", "~tilde", "%percent"};
  std::vector<fs::path> sources;
  for (const std::string& name : names) {
    WriteFile(inputs / name, name);
    Age(inputs / name, -100);
    sources.push_back(inputs / name);
  }
  const fs::path stamp = dir / "stamp";
  ASSERT_EQ(WriteImportDepfile(dir / "import.d", stamp, sources), std::nullopt);

  {
    std::ofstream makefile(dir / "Makefile");
    makefile << "include import.d\n" << stamp.string() << ":\n\ttouch $@\n";
    std::ofstream ninja(dir / "build.ninja");
    ninja << "rule stamp\n  command = touch $out\n  depfile = " << (dir / "import.d").string() << "\n"
          << "build " << stamp.string() << ": stamp\n";
  }
  const std::string make = "cd '" + dir.path().string() + "' && make -s " + stamp.string() + " >/dev/null 2>&1";
  const std::string makeQuestion = "cd '" + dir.path().string() + "' && make -q " + stamp.string() + " >/dev/null 2>&1";
  const std::string ninja = "cd '" + dir.path().string() + "' && ninja >/dev/null 2>&1";
  const std::string ninjaUpToDate = "cd '" + dir.path().string() + "' && ninja -n 2>&1 | grep -q 'no work to do'";

  ASSERT_EQ(Shell("command -v make >/dev/null && command -v ninja >/dev/null"), 0) << "make and ninja are needed";
  ASSERT_EQ(Shell(make), 0) << "make cannot find an input";
  ASSERT_EQ(Shell(ninja), 0) << "ninja cannot find an input";
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Age(stamp, 0);
    ASSERT_EQ(Shell(makeQuestion), 0) << "make sees a missing or newer input";
    ASSERT_EQ(Shell(ninja), 0);
    ASSERT_EQ(Shell(ninjaUpToDate), 0) << "ninja sees a missing or newer input";
    // One input newer than the stamp: both rebuild.
    Age(sources[i], 100);
    EXPECT_EQ(Shell(makeQuestion), 1);
    EXPECT_NE(Shell(ninjaUpToDate), 0);
    Age(sources[i], -100);
  }
}

}  // namespace
}  // namespace brackwind
