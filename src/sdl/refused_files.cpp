#include "sdl/refused_files.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "sdl/refusal_text.h"

namespace brackwind {
namespace {

struct RefusedList {
  std::mutex mutex;
  std::vector<std::filesystem::path> files;
  // The reason of each file noted this run, kept after the list is taken:
  // the list is taken before the top knows which of its files it will name
  // to the player. While a file waits in the list its first reason stands:
  // a later reader that meets the same file only sees what the first
  // refusal left of it (an ini refused as too large reads as one naming no
  // region), and would tell the player the wrong thing to mend.
  std::map<std::filesystem::path, std::string> reasons;
};

RefusedList& List() {
  static RefusedList list;
  return list;
}

}  // namespace

void NoteRefusedFile(const std::filesystem::path& file, std::string_view reason) {
  // Whatever stands under the file's name is refused (a folder, a device);
  // only a name with nothing under it is missing.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  if (error || !std::filesystem::exists(status)) return;
  RefusedList& list = List();
  const std::lock_guard lock(list.mutex);
  if (std::ranges::find(list.files, file) != list.files.end()) {
    // Only a first note that gave no reason takes a later one's.
    std::string& kept = list.reasons[file];
    if (kept.empty()) kept = PlainRefusalReason(reason);
    return;
  }
  list.files.push_back(file);
  list.reasons[file] = PlainRefusalReason(reason);
}

std::vector<std::filesystem::path> TakeRefusedFiles() {
  RefusedList& list = List();
  const std::lock_guard lock(list.mutex);
  return std::exchange(list.files, {});
}

std::string RefusalReason(const std::filesystem::path& file) {
  RefusedList& list = List();
  const std::lock_guard lock(list.mutex);
  const auto found = list.reasons.find(file);
  return found == list.reasons.end() ? std::string() : found->second;
}

}  // namespace brackwind
