#pragma once
// Saves the settings file away from the frame: a save durably replaces the
// file (with its fsyncs), which can take longer than a frame on a slow disk.
// The newest copy handed over wins; one save runs at a time; the object
// waits for the last save when it goes.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sdl/settings.h"

namespace brackwind {

class SettingsWriter {
 public:
  // `failure` is logged as an error when a save fails.
  SettingsWriter(std::filesystem::path path, std::string failure);
  ~SettingsWriter();
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  void Save(const GameConfig& settings);
  // Waits until every save handed over has been written (or failed).
  void Flush();

 private:
  void Run();

  std::filesystem::path path_;
  std::string failure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<GameConfig> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace brackwind
