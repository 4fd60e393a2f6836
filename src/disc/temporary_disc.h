#pragma once
// The private temporary directory that holds one decoded disc image, shared
// by every track and sector reader that still reads it and removed with its
// contents when the last of them lets go.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brackwind {

class TemporaryDisc {
 public:
  explicit TemporaryDisc(std::filesystem::path directory) : directory_(std::move(directory)) {}
  ~TemporaryDisc();
  TemporaryDisc(const TemporaryDisc&) = delete;
  TemporaryDisc& operator=(const TemporaryDisc&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

// What an image decoder hands back: the decoded file, its owner and the
// image files it was decoded from.
struct DecodedDisc {
  std::filesystem::path image;  // directory / "disc.bin" (raw) or "disc.iso" (cooked)
  std::shared_ptr<TemporaryDisc> storage;
  std::vector<std::filesystem::path> sources;
};

// Makes a new empty directory "brackwind-disc-<clock>-<counter>" under the
// system's temporary directory once requiredBytes are available there.
std::expected<DecodedDisc, std::string> CreateTemporaryDisc(bool raw, std::uint64_t requiredBytes);

namespace detail {
// The same under a given parent directory with a given clock (tests make
// names collide with both).
std::expected<DecodedDisc, std::string> CreateTemporaryDiscIn(const std::filesystem::path& parent,
                                                              bool raw, std::uint64_t requiredBytes,
                                                              std::int64_t (*clock)());
// The counter value that the next naming attempt will take.
std::uint64_t PeekTemporaryDiscCounter();
}  // namespace detail

}  // namespace brackwind
