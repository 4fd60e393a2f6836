#pragma once
// Child processes of the import (the movie tools) and the digest check of
// downloaded files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/import_progress.h"

namespace brackwind {

inline constexpr std::uint64_t kToolProcessTimeoutMs = 600000;
inline constexpr std::uint32_t kToolProcessPollMs = 50;

// Runs args[0] (looked up on PATH when it has no slash) with the rest as its
// arguments, never through a shell, with no input and its output discarded.
// True only when it started and exited by itself with status 0. The
// progress is asked every poll ("Converting the intro movie", 0.5); a false
// answer or the time-out kills the child.
bool RunToolProcess(const std::vector<std::string>& args, const ImportProgress& progress,
                    std::uint64_t timeoutMs = kToolProcessTimeoutMs);

// True when the file reads to its end and its SHA-256 as 64 lower-case hex
// digits equals expected exactly.
bool Sha256FileHex(const std::filesystem::path& path, std::string_view expected);

}  // namespace brackwind
