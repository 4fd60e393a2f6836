// The engine configuration record, its "RCfg" file and the loads by kind.
#include <gtest/gtest.h>

#include "engine/engine_config.h"

#include <filesystem>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

// Converts each char to an unsigned byte, so values above 0x7F compare as 128 to 255.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p) {
  const std::string s = test::ReadFile(p);
  return {s.begin(), s.end()};
}

TEST(EngineConfigTest, DefaultedRecordSavesTheWholeFile) {
  test::TempDir dir("config");
  EngineConfig config;
  SetDefaultConfig(config);
  EXPECT_EQ(config.currentControlSet, &config.controlSets[0]);
  ASSERT_TRUE(SaveConfig(config, dir / "engine.cfg"));
  const auto bytes = FileBytes(dir / "engine.cfg");
  // Stops the test on a wrong size, since the fixed offsets below would otherwise read outside the
  // vector.
  ASSERT_EQ(bytes.size(), kConfigFileBytes);
  // The four magic characters are followed by little-endian 32-bit words, the first of which is
  // the version, 2.
  const std::vector<std::uint8_t> head = {'R', 'C', 'f', 'g', 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  const std::vector<std::uint8_t> tail = {0, 0, 0x0C, 0, 0x4A, 0};
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 6));
  // Screen words, volume levels and the twelve words at their offsets.
  EXPECT_EQ(bytes[1304] | bytes[1305] << 8, 640);
  EXPECT_EQ(bytes[1312], 16);
  EXPECT_EQ(bytes[1336], 9);
  EXPECT_EQ(bytes[1340], 9);
  EXPECT_EQ(bytes[1344], 2);
  // The twelve words start at 1344 and take 4 bytes each, so index 10 lies at 1384.
  EXPECT_EQ(bytes[1344 + 4 * 10], 4);
  EXPECT_EQ(bytes[1488], 1);

  EngineConfig read{};
  // Set to something other than the saved value, so that the comparison below fails if the load
  // leaves it alone.
  read.inputDeviceType = 2;
  ASSERT_TRUE(LoadConfig(read, dir / "engine.cfg"));
  EXPECT_EQ(SerializeConfig(read), bytes);
  // The pointer must lead into the record that was loaded, not into the one that was saved.
  EXPECT_EQ(read.currentControlSet, &read.controlSets[0]);
}

TEST(EngineConfigTest, DeviceSetsDifferInTheirFirstCodes) {
  EngineConfig c;
  SetDefaultConfig(c);
  struct Case {
    int set, slot;
    std::uint16_t first;
  };
  for (const Case k : {Case{1, 0, 0x8000}, Case{1, 4, 0x0103}, Case{1, 14, 0x8200}, Case{2, 3, 0x0101},
                       Case{2, 5, 0x1E}, Case{2, 12, 0x8200}, Case{3, 1, 0x8700}, Case{3, 3, 0x9D}, Case{3, 4, 0x0301}}) {
    EXPECT_EQ(c.controlSets[static_cast<std::size_t>(k.set)].slots[static_cast<std::size_t>(k.slot)][0], k.first)
        << k.set << " " << k.slot;
  }
  EXPECT_EQ(c.controlSets[1].slots[0][1], 0x4B);  // second and third codes as the keyboard's

  c.controlSets[0].slots[2] = {1, 2, 3};
  c.controlSets[1].slots[2] = {1, 2, 3};
  // Only the chosen set is reset: set 0 gets its default back while the edit in set 1 stays until
  // its own reset below.
  ResetPlayerControls(c, 7);  // any other number means the keyboard
  EXPECT_EQ(c.controlSets[0].slots[2][0], 0xC8);
  EXPECT_EQ(c.controlSets[1].slots[2][0], 1);
  ResetPlayerControls(c, 1);
  EXPECT_EQ(c.controlSets[1].slots[2][0], 0x8200);
}

TEST(EngineConfigTest, FilesThatAreNoConfigurationAreRefused) {
  EngineConfig good;
  SetDefaultConfig(good);
  auto bytes = SerializeConfig(good);
  EngineConfig c;
  c.musicLevel = 4;
  auto version = bytes;
  version[4] = 1;
  EXPECT_FALSE(ParseConfig(c, version));
  // A file one byte short is refused as a whole.
  EXPECT_FALSE(ParseConfig(c, std::span(bytes).first(kConfigFileBytes - 1)));
  auto magic = bytes;
  magic[3] = 'x';
  EXPECT_FALSE(ParseConfig(c, magic));
  EXPECT_EQ(c.musicLevel, 4);  // unchanged
  // A stored device type out of range selects the keyboard set.
  bytes[1492] = 9;
  // Unlike a bad magic, version or length, a bad device type does not make the parse fail.
  ASSERT_TRUE(ParseConfig(c, bytes));
  EXPECT_EQ(c.currentControlSet, &c.controlSets[0]);
}

TEST(EngineConfigTest, FailedSavesReportFalse) {
  test::TempDir dir("config-fail");
  EngineConfig c;
  SetDefaultConfig(c);
  EXPECT_FALSE(SaveConfig(c, {}));
  EXPECT_FALSE(SaveConfig(c, dir.path()));              // a directory
  EXPECT_FALSE(SaveConfig(c, dir / "missing" / "x"));  // no such folder
  // On Linux this device opens normally and then reports a full disk on writing, so a save that
  // checked only the opening would wrongly succeed. The guard covers systems without it.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(SaveConfig(c, "/dev/full"));  // every write fails
  }
  EXPECT_FALSE(LoadConfig(c, dir / "none.cfg"));
}

TEST(EngineConfigTest, LegacyFileLoadsByKind) {
  test::TempDir dir("legacy");
  // These are globals that outlive a test, so both are set before use.
  legacyConfig = {};
  legacyConfigPath = dir / "RallyConfig.dat";
  // With no file to read, the result is the second argument: true here, false in the next call.
  EXPECT_TRUE(LoadByKind(2, true));
  EXPECT_FALSE(LoadByKind(3, false));
  EXPECT_EQ(legacyConfig.speedUnits, 0);

  // Two blocks of 128 bytes. The season words are 4 bytes each from 128, which puts the fifth at
  // 128 + 4 x 4 = 144.
  std::string blocks(256, '\0');
  blocks[8] = 1;    // speed units
  blocks[128] = 5;  // first season word
  blocks[144] = 9;  // fifth
  // 200 bytes hold the whole first block but only 72 of the second.
  test::WriteFile(legacyConfigPath, blocks.substr(0, 200));
  EXPECT_FALSE(LoadByKind(2, true));  // the second block is short
  // A failed load is not undone: the first block has already been applied, while the season words
  // keep their zeros.
  EXPECT_EQ(legacyConfig.speedUnits, 1);
  EXPECT_EQ(legacyConfig.seasonWords[0], 0);
  EXPECT_FALSE(LoadByKind(3, true));

  test::WriteFile(legacyConfigPath, blocks);
  EXPECT_TRUE(LoadByKind(2, false));
  EXPECT_EQ(legacyConfig.seasonWords[0], 5);
  EXPECT_EQ(legacyConfig.seasonWords[4], 9);
  EXPECT_TRUE(LoadByKind(3, false));
  // An unknown kind fails even when the second argument is true and the file is complete.
  EXPECT_FALSE(LoadByKind(5, true));
  // An empty path counts as no file, so the second argument decides again. Clearing it also keeps
  // the global from naming a file in this test's temporary folder.
  legacyConfigPath.clear();
  EXPECT_TRUE(LoadByKind(2, true));
}

}  // namespace
}  // namespace brackwind
