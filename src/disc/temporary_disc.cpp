#include "disc/temporary_disc.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

namespace brackwind {
namespace {

constexpr int kNameAttempts = 128;
constexpr const char* kNoStorage = "Cannot create temporary disc storage.";

// Shared by every thread that decodes an image; fetch-then-add, so no two
// attempts in one process use the same value.
std::atomic<std::uint64_t> g_nameCounter{0};

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TemporaryDisc::~TemporaryDisc() {
  std::error_code ec;
  std::filesystem::remove_all(directory_, ec);  // a directory that stays behind is not worth a failure
}

namespace detail {

std::uint64_t PeekTemporaryDiscCounter() { return g_nameCounter.load(); }

std::expected<DecodedDisc, std::string> CreateTemporaryDiscIn(const std::filesystem::path& parent,
                                                              bool raw, std::uint64_t requiredBytes,
                                                              std::int64_t (*clock)()) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(parent, ec);
  if (ec || space.available < requiredBytes) {
    return std::unexpected("Insufficient temporary storage for decoded disc.");
  }
  std::shared_ptr<TemporaryDisc> owner;
  for (int attempt = 0; attempt < kNameAttempts && !owner; ++attempt) {
    const std::int64_t now = clock();
    const std::uint64_t count = g_nameCounter.fetch_add(1);
    const std::filesystem::path dir = parent / fmt::format("brackwind-disc-{}-{}", now, count);
    ec.clear();
    if (std::filesystem::create_directory(dir, ec)) {
      owner = std::make_shared<TemporaryDisc>(dir);
      // The decoded image is the user's disc: nobody else may read it.
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      if (ec) {
        return std::unexpected(kNoStorage);  // dropping owner removes the directory again
      }
    } else if (ec) {
      return std::unexpected(kNoStorage);
    }
  }
  if (!owner) {
    return std::unexpected(kNoStorage);
  }
  DecodedDisc disc;
  disc.image = owner->directory() / (raw ? "disc.bin" : "disc.iso");
  disc.storage = std::move(owner);
  return disc;
}

}  // namespace detail

std::expected<DecodedDisc, std::string> CreateTemporaryDisc(bool raw, std::uint64_t requiredBytes) {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return std::unexpected("Insufficient temporary storage for decoded disc.");
  }
  return detail::CreateTemporaryDiscIn(tmp, raw, requiredBytes, &SteadyNanoseconds);
}

}  // namespace brackwind
