// The settings writer: what the file holds once the writer is flushed or
// gone, and a save that cannot be made.
#include <gtest/gtest.h>

#include "app/settings_writer.h"

#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

GameConfig Camera(int value) {
  GameConfig settings;
  SetIniValue(settings, "Player1", "Camera", std::to_string(value));
  return settings;
}

TEST(SettingsWriter, TheNewestCopyIsOnDiskOnceFlushedAndWhenTheWriterGoes) {
  test::TempDir dir("settings-writer");
  const std::filesystem::path file = dir / "HaleRally.ini";
  {
    SettingsWriter writer(file, "Cannot save camera settings.");
    // Only the last of these four values, 3, has to survive; the test makes no claim about whether
    // 0, 1 and 2 ever reach the disk.
    for (int camera = 0; camera < 4; ++camera) writer.Save(Camera(camera));
    writer.Flush();
    EXPECT_EQ(GetIniInt(LoadIni(file), "Player1", "Camera", -1), 3);
    // No Flush follows, so the 1 read after the closing brace shows that destroying the writer
    // completes a pending save.
    writer.Save(Camera(1));
  }
  EXPECT_EQ(GetIniInt(LoadIni(file), "Player1", "Camera", -1), 1);
}

TEST(SettingsWriter, AFailedSaveIsLogged) {
  test::TempDir dir("settings-writer-fail");
  // A regular file used as a parent directory makes the save fail.
  test::WriteFile(dir / "file", "not a directory");
  test::LogCapture log;
  {
    SettingsWriter writer(dir / "file" / "HaleRally.ini", "Cannot save camera settings.");
    writer.Save(Camera(2));
    writer.Flush();
  }
  // Counted after Flush and destruction, so neither may log the failure twice.
  EXPECT_EQ(log.Count("Cannot save camera settings."), 1u);
}

}  // namespace
}  // namespace brackwind
