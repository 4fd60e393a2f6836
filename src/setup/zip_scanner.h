#pragma once
// Finds cartridge images inside a ZIP archive without unpacking it to disk:
// one-disk archives without ZIP64, entries stored or deflated, bounded
// sizes. Every size, offset and count is checked against the file before it
// is used; entries outside what the scanner reads are skipped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brackwind {

inline constexpr uint32_t kZipLargestEntry = 0x2000000;       // uncompressed
inline constexpr uint32_t kZipLargestCompressed = 0x4000000;  // compressed

// Each accepted entry's bytes go to `onEntry` (which may change them);
// `progress` (may be empty) hears the entry's name and index / total before
// each entry and after every 64 KiB of output. Either answering false stops
// the scan with "The search was cancelled."; a damaged archive structure
// stops it with "The ZIP archive cannot be read.".
std::optional<std::string> ScanZipForRoms(const std::filesystem::path& archive,
                                          const std::function<bool(std::vector<uint8_t>&)>& onEntry,
                                          const std::function<bool(const std::string&, double)>& progress);

}  // namespace brackwind
