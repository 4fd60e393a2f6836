#include "sdl/file_system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace brackwind {

namespace fs = std::filesystem;

namespace {

bool IsNotFoundKind(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::invalid_argument || ec == std::errc::filename_too_long;
}

// Adds owner write permission to a file, and owner read, write and search to
// a directory (never through a link, never to a file with further hard
// links).
void MakeWritable(const fs::path& path, const fs::file_status& status, std::error_code& ec) {
  ec.clear();
  fs::perms wanted = fs::perms::owner_write;
  if (fs::is_directory(status)) {
    wanted = fs::perms::owner_all;
  } else {
    const uintmax_t links = fs::hard_link_count(path, ec);
    if (ec || links > 1) {
      return;
    }
  }
  if ((status.permissions() & wanted) != wanted) {
    fs::permissions(path, wanted, fs::perm_options::add, ec);
  }
}

}  // namespace

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

fs::path PlainDirectory(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  while (!normal.empty() && normal.filename().empty() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

bool IsRootDirectory(const fs::path& path) { return !PlainDirectory(path).has_relative_path(); }

std::string PathToGenericUtf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  std::string out(text.begin(), text.end());
  std::ranges::replace(out, '\\', '/');
  return out;
}

fs::path PathFromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string SteadyClockName() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void ClearReadOnlyTree(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return;
  }
  if (ec || fs::is_symlink(status)) {
    return;
  }
  if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
    return;
  }
  MakeWritable(path, status, ec);
  if (ec || !fs::is_directory(status)) {
    return;
  }
  fs::directory_iterator list(path, ec);
  for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
    ClearReadOnlyTree(list->path(), ec);
    if (ec) {
      return;
    }
  }
}

void RemoveTree(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return;
  }
  if (ec) {
    return;
  }
  if (!fs::is_symlink(status)) {
    ClearReadOnlyTree(path, ec);
    if (ec) {
      return;
    }
  }

  fs::remove_all(path, ec);
  if (!ec || IsNotFoundKind(ec)) {
    ec.clear();
    return;
  }
  if (ec != std::errc::directory_not_empty) {
    return;
  }
  // Entries that another process added meanwhile: try a few times more.
  for (int attempt = 0; attempt < 10; ++attempt) {
    fs::remove_all(path, ec);
    if (!ec || IsNotFoundKind(ec)) {
      ec.clear();
      return;
    }
    if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied) {
      return;
    }
  }
}

std::error_code RemoveTree(const fs::path& path) {
  std::error_code ec;
  RemoveTree(path, ec);
  return ec;
}

std::expected<std::vector<uint8_t>, FileReadError> LoadFileBytes(const fs::path& path) {
  // stdio rather than a stream: a read error (a directory, a failing disk)
  // must come back as a result, not as an exception from the stream buffer.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::unexpected(FileReadError::kOpen);
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    return std::unexpected(FileReadError::kRead);
  }
  return bytes;
}

}  // namespace brackwind
