#include "sdl/refused_files.h"

#include <mutex>
#include <utility>

#include "sdl/file_system.h"

namespace brackwind {
namespace {

struct RefusedList {
  std::mutex mutex;
  std::vector<std::filesystem::path> files;
};

RefusedList& List() {
  static RefusedList list;
  return list;
}

}  // namespace

void NoteRefusedFile(const std::filesystem::path& file) {
  if (!IsRegularFile(file)) return;
  RefusedList& list = List();
  const std::lock_guard lock(list.mutex);
  list.files.push_back(file);
}

std::vector<std::filesystem::path> TakeRefusedFiles() {
  RefusedList& list = List();
  const std::lock_guard lock(list.mutex);
  return std::exchange(list.files, {});
}

}  // namespace brackwind
