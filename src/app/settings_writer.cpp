/*
 * Passes settings to one worker thread through a single mutex-guarded slot, so a copy saved before
 * the worker takes the last one replaces it. The file is written with the lock released, which
 * keeps Save short. The destructor lets a waiting copy be written before it joins.
 */
#include "app/settings_writer.h"

#include <SDL3/SDL.h>

#include <utility>

namespace brackwind {

SettingsWriter::SettingsWriter(std::filesystem::path path, std::string failure)
    : path_(std::move(path)), failure_(std::move(failure)), worker_([this] { Run(); }) {}

SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SettingsWriter::Save(const GameConfig& settings) {
  {
    std::lock_guard lock(mutex_);
    pending_ = settings;
  }
  wake_.notify_all();
}

void SettingsWriter::Flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

void SettingsWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) break;  // stopping with nothing left to save
    GameConfig settings = std::move(*pending_);
    pending_.reset();
    // Set before unlocking: the slot is already empty, so Flush would otherwise return during the
    // write.
    busy_ = true;
    lock.unlock();
    if (!SaveIni(settings, path_)) SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", failure_.c_str());
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace brackwind
