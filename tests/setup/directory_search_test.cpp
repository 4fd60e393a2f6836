// The directory search over a temporary tree, with services over a fake
// table of releases and a ZIP archive made by the zip tool.
#include <gtest/gtest.h>

#include "setup/directory_search.h"

#include <sys/wait.h>

#include <cstdlib>

#include "fake_services.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

struct Report {
  std::string text;
  double fraction;
  WizardSearchResult result;
};

class DirectorySearchTest : public ::testing::Test {
 protected:
  DirectorySearchTest() : services_(test::FakeServices(counters_, root_ / "extracted")) {}

  WizardSearchResult Search(const fs::path& folder, int stopAt = -1) {
    reports_.clear();
    return SearchWizardDirectory(folder, services_, [&](const WizardSearchResult& result, const std::string& text,
                                                        double fraction) {
      reports_.push_back({text, fraction, result});
      return static_cast<int>(reports_.size()) != stopAt;
    });
  }

  // The tree of the search: a cue sheet with its bin, a folder holding the
  // PC game's archive, cartridge images of each release (the Asian one as
  // USA), a large image, and a ZIP archive holding the Japanese image.
  fs::path BuildTree() {
    const fs::path tree = root_ / "tree";
    WriteFile(tree / "disc" / "game.cue", "FILE \"game.bin\" BINARY\n");
    WriteFile(tree / "disc" / "game.bin", "BINDATA");
    WriteFile(tree / "HaleGame" / "HaleRally.POD", "POD");
    WriteFile(tree / "HaleGame" / "halerally.pod.bak", "POD");
    WriteFile(tree / "roms" / "asia.z64", "ASIA-image");
    WriteFile(tree / "roms" / "usa.n64", "USA!-image");
    WriteFile(tree / "roms" / "eur.v64", "EUR!-image");
    WriteFile(tree / "notes.txt", "USA!");
    WriteFile(tree / "big" / "huge.z64", "JPN!");
    fs::resize_file(tree / "big" / "huge.z64", 40u << 20);
    WriteFile(root_ / "zipsrc" / "jpn.z64", "JPN!-image");
    fs::create_directories(tree / "packed");
    const std::string command = "cd '" + (root_ / "zipsrc").string() + "' && zip -q -0 '" +
                                (tree / "packed" / "jpn.zip").string() + "' jpn.z64";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the zip tool is needed: " << command;
    return tree;
  }

  test::TempDir root_{"search"};
  test::FakeCounters counters_;
  WizardServices services_;
  std::vector<Report> reports_;
};

TEST_F(DirectorySearchTest, FindsRanksAndReplaces) {
  const fs::path tree = BuildTree();
  const WizardSearchResult result = Search(tree);
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.disc, tree / "disc" / "game.cue");
  EXPECT_EQ(result.roms[0], tree / "roms" / "usa.n64");  // replaced the Asian image found first
  EXPECT_EQ(result.roms[1], tree / "roms" / "eur.v64");
  EXPECT_EQ(result.roms[2], root_ / "extracted" / "2.z64");
  EXPECT_EQ(result.total, 8u);
  EXPECT_EQ(result.checked, 8u);

  // The walk reports first, the check then goes through the candidates in
  // rank and path order.
  size_t looking = 0;
  while (looking < reports_.size() && reports_[looking].text.starts_with("Looking in ")) {
    EXPECT_EQ(reports_[looking].fraction, 0.0);
    ++looking;
  }
  EXPECT_GE(looking, 13u);
  const std::string t = tree.string();
  std::vector<std::string> texts;
  for (size_t i = looking; i < reports_.size(); ++i) {
    texts.push_back(reports_[i].text);
  }
  const std::vector<std::string> candidates = {t + "/disc/game.cue", t + "/HaleGame",     t + "/big/huge.z64",
                                               t + "/disc/game.bin", t + "/packed/jpn.zip", t + "/roms/asia.z64",
                                               t + "/roms/eur.v64",  t + "/roms/usa.n64"};
  std::vector<std::string> expected;
  for (const std::string& c : candidates) {
    expected.push_back("Checking " + c);
    if (c.ends_with(".zip")) {
      expected.push_back("Checking " + c + ": jpn.z64");
      expected.push_back("Found ROM image in " + c);
    }
    expected.push_back("Checked " + c);
  }
  expected.push_back("Search complete");
  EXPECT_EQ(texts, expected);
  EXPECT_DOUBLE_EQ(reports_.back().fraction, 1.0);
  // Fractions: "Checking" of candidate i is i / 8, its "Checked" (i + 1) / 8;
  // the archive's own progress sits between.
  EXPECT_DOUBLE_EQ(reports_[looking + 8].fraction, 4.0 / 8.0);   // Checking the zip
  EXPECT_DOUBLE_EQ(reports_[looking + 9].fraction, 4.0 / 8.0);   // its entry, at 0 of 1
  EXPECT_DOUBLE_EQ(reports_[looking + 11].fraction, 5.0 / 8.0);  // Checked the zip
  // Once the cue sheet passed, nothing else was disc-checked; the large
  // image was never identified: the bin and the three images on disk were.
  EXPECT_EQ(counters_.discChecks.load(), 1);
  EXPECT_EQ(counters_.romChecks.load(), 4);
}

TEST_F(DirectorySearchTest, FolderSourceWhenNoImagePasses) {
  const fs::path tree = root_ / "folder";
  WriteFile(tree / "a.cue", "not a cue sheet");
  WriteFile(tree / "HaleGame" / "HALERALLY.pod", "POD");
  const WizardSearchResult result = Search(tree);
  EXPECT_EQ(result.disc, tree / "HaleGame");
  EXPECT_EQ(result.total, 2u);
}

TEST_F(DirectorySearchTest, EmptyMissingCancelledAndFailing) {
  fs::create_directories(root_ / "empty");
  const WizardSearchResult empty = Search(root_ / "empty");
  EXPECT_EQ(empty, WizardSearchResult{});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "Search complete");

  const WizardSearchResult missing = Search(root_ / "missing");
  EXPECT_EQ(missing.error, "The directory cannot be read.");
  EXPECT_TRUE(reports_.empty());

  const fs::path tree = BuildTree();
  const WizardSearchResult walk = Search(tree, 1);
  EXPECT_EQ(walk.total, 0u);
  EXPECT_TRUE(walk.disc.empty());
  EXPECT_EQ(reports_.size(), 1u);

  Search(tree);
  const size_t all = reports_.size();
  const WizardSearchResult check = Search(tree, static_cast<int>(all) - 3);
  EXPECT_EQ(check.total, 8u);
  EXPECT_LT(check.checked, 8u);
  EXPECT_EQ(check.error, std::nullopt);
}

}  // namespace
}  // namespace brackwind
