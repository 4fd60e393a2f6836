#pragma once
// The disc's legal screen and intro movie in the forms the front end plays:
// intro/legal.png and an H.264 intro/hrally.mp4 made by an ffmpeg child
// process (the one on the search path, else a checked temporary download).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "convert/import_progress.h"

namespace brackwind {

// Where a temporary ffmpeg comes from when none is on the search path: an
// HTTPS address of an archive that tar unpacks, and its SHA-256.
struct TemporaryFfmpegSource {
  std::string_view url;
  std::string_view sha256;
};

// The release's download. No build has been vetted for it yet: the digest
// matches no file, so the download path refuses whatever it fetches and
// the import asks for ffmpeg on the search path.
inline constexpr TemporaryFfmpegSource kTemporaryFfmpeg = {
    "https://downloads.brackwind.invalid/tools/ffmpeg-linux-x86_64.tar.xz",
    "0000000000000000000000000000000000000000000000000000000000000000"};

inline constexpr int kLegalImageMaxSide = 4096;
inline constexpr unsigned kLegalImageTag = 0x1555;

std::optional<std::string> ConvertLegalImage(const std::filesystem::path& root);

std::optional<std::string> ConvertIntroMedia(const std::filesystem::path& root, const ImportProgress& progress,
                                             const TemporaryFfmpegSource& source = kTemporaryFfmpeg);

}  // namespace brackwind
