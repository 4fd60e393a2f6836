/*
 * Turns the disc's legal image into a PNG and its intro movie into an MP4, both under root/intro.
 * ConvertIntroMedia creates that folder first, because the image step writes into it, and goes on
 * to the movie only if the image step succeeded. Without a working ffmpeg it fetches one with
 * curl, unpacks it with tar and runs it from a temporary folder. The source files are removed only
 * at the very end, once the movie has been written, so an attempt that failed can be repeated.
 */
#include "convert/intro_media.h"

#include <SDL3/SDL.h>

#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "convert/tool_process.h"
#include "sdl/native_path.h"
#include "sdl/png_io.h"
#include "sdl/byte_order.h"

namespace brackwind {
namespace fs = std::filesystem;
namespace {

// Removes the temporary tools directory on every way out.
class DirectoryGuard {
 public:
  explicit DirectoryGuard(fs::path path) : path_(std::move(path)) {}
  ~DirectoryGuard() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the directory when it went out of scope, while the tools are still in use.
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;

 private:
  fs::path path_;
};

// The top three bits fill the low ones, so 0 stays 0, 16 gives 128 | 4 = 132 and 31 gives 248 | 7
// = 255.
uint8_t Widen5(unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

}  // namespace

std::optional<std::string> ConvertLegalImage(const fs::path& root) {
  std::ifstream in(root / "splash.img", std::ios::binary);
  // A disc without the image is no failure.
  if (!in) return std::nullopt;
  unsigned char header[12];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return "Invalid Hale Vavaz legal image.";
  const uint32_t width = LoadLittleEndian32(header);
  const uint32_t height = LoadLittleEndian32(header + 4);
  // The limits come before the buffers are sized from the header: at 4096 by 4096 the pixels take
  // 32 MiB here and 64 MiB as RGBA.
  if (width == 0 || height == 0 || width > kLegalImageMaxSide || height > kLegalImageMaxSide ||
      LoadLittleEndian32(header + 8) != kLegalImageTag) {
    return "Invalid Hale Vavaz legal image.";
  }
  std::vector<unsigned char> raw(static_cast<size_t>(width) * height * 2);
  if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
    return "Truncated Hale Vavaz legal image.";
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // Little-endian pixels with red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; the top
    // bit is dropped. 0x7C00 becomes 255, 0, 0.
    const unsigned value = raw[2 * i] | raw[2 * i + 1] << 8;
    rgba[4 * i] = Widen5((value >> 10) & 31);
    rgba[4 * i + 1] = Widen5((value >> 5) & 31);
    rgba[4 * i + 2] = Widen5(value & 31);
    rgba[4 * i + 3] = 255;
  }
  // The surface borrows the pixels instead of copying them, so rgba has to outlive it.
  const std::unique_ptr<SDL_Surface, decltype(&SDL_DestroySurface)> surface(
      SDL_CreateSurfaceFrom(static_cast<int>(width), static_cast<int>(height), SDL_PIXELFORMAT_RGBA32, rgba.data(),
                            static_cast<int>(width * 4)),
      SDL_DestroySurface);
  if (!surface || !SavePng(surface.get(), fs::path(PathToNativeUtf8(root / "intro" / "legal.png")))) {
    return "Cannot convert Hale Vavaz legal image.";
  }
  return std::nullopt;
}

std::optional<std::string> ConvertIntroMedia(const fs::path& root, const ImportProgress& progress,
                                             const TemporaryFfmpegSource& source) {
  std::error_code error;
  fs::create_directories(root / "intro", error);
  if (error) return "Cannot create intro media directory.";
  if (auto failure = ConvertLegalImage(root)) return failure;
  const fs::path movie = root / "hrally.avi";
  // Decided before ffmpeg is looked for, so a folder without the movie, as after an earlier
  // successful run, does not need the tool.
  if (!fs::is_regular_file(movie, error)) return std::nullopt;
  const fs::path output = root / "intro" / "hrally.mp4";
  std::string program = "ffmpeg";
  if (progress && !progress("Converting the intro movie", 0.0)) return "Import cancelled.";

  // Declared outside the branch so that the unpacked program still exists when the conversion
  // below runs it; the folder goes when the function returns.
  std::optional<DirectoryGuard> guard;
  if (!RunToolProcess({"ffmpeg", "-version"}, {})) {
    // Replaces the child's label and fraction with fixed ones, below the 0.25 reported afterwards,
    // and hands back the caller's answer.
    const ImportProgress preparing = [&progress](std::string_view, double) {
      return progress ? progress("Preparing temporary FFmpeg", 0.1) : true;
    };
    const fs::path tools = root / (".intro-tools-" + std::to_string(SDL_GetTicksNS()));
    // An existing directory of that name is refused, so the guard only ever deletes one created
    // here.
    if (!fs::create_directory(tools, error) || error) return "Cannot create temporary FFmpeg directory.";
    guard.emplace(tools);
    const std::string archive = PathToNativeUtf8(tools / "ffmpeg.zip");
    // --fail makes an HTTP error fail the command instead of saving the error page, and the two
    // protocol options hold the request and its redirects to HTTPS.
    if (!RunToolProcess({"curl", "--fail", "--location", "--proto", "=https", "--proto-redir", "=https",
                         "--connect-timeout", "30", "--max-time", "300", "--output", archive, std::string(source.url)},
                        preparing)) {
      return "Cannot download temporary FFmpeg. Install FFmpeg in PATH and retry.";
    }
    if (!Sha256FileHex(tools / "ffmpeg.zip", source.sha256)) {
      return "Temporary FFmpeg checksum does not match. Install FFmpeg in PATH and retry.";
    }
    if (!RunToolProcess({"tar", "-xf", archive, "-C", PathToNativeUtf8(tools)}, preparing)) {
      return "Cannot unpack temporary FFmpeg.";
    }
    // The program may lie at any depth of the archive. program keeps its first value "ffmpeg"
    // until a match is found, and the check after the loop relies on that.
    fs::recursive_directory_iterator it(tools, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name == "ffmpeg" || name == "ffmpeg.exe") {
        program = PathToNativeUtf8(it->path());
        std::error_code ignored;
        fs::permissions(it->path(), fs::perms::owner_exec, fs::perm_options::add, ignored);
        break;
      }
    }
    if (program == "ffmpeg") return "Temporary FFmpeg executable is missing.";
  }
  if (progress && !progress("Converting the intro movie", 0.25)) return "Import cancelled.";
  // The question mark in "0:a:0?" makes sound optional, -y overwrites the output of an earlier
  // attempt, and -nostdin keeps ffmpeg from waiting for keys.
  if (!RunToolProcess({program, "-nostdin", "-y", "-v", "error", "-i", PathToNativeUtf8(movie), "-map", "0:v:0", "-map",
                       "0:a:0?", "-c:v", "libx264", "-crf", "18", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-b:a", "192k", "-ar", "48000", "-ac", "2", PathToNativeUtf8(output)},
                      progress)) {
    return "Cannot convert intro movie. Check FFmpeg H.264 support or import cancellation.";
  }
  // A successful exit alone is not enough to give up the originals.
  const auto size = fs::file_size(output, error);
  if (error || size == 0) return "The converted intro movie is empty.";
  std::error_code ignored;
  fs::remove(movie, ignored);
  fs::remove(root / "splash.img", ignored);
  return std::nullopt;
}

}  // namespace brackwind
