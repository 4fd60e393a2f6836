// bench-sha1 FILE: prints the file's SHA-1 as Sha1HexStream gives it and the
// throughput of the hash, to compare with `sha1sum FILE` on a cached file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sdl/sha1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-sha1 FILE\n");
    return 2;
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(argv[1], error);
  std::ifstream in(argv[1], std::ios::binary);
  if (error || !in) {
    std::fprintf(stderr, "Cannot open %s.\n", argv[1]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto digest = brackwind::Sha1HexStream(in);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!digest) {
    std::fprintf(stderr, "Cannot read %s.\n", argv[1]);
    return 1;
  }
  const double megabytes = static_cast<double>(size) / 1e6;
  std::printf("%s  %s\n", digest->c_str(), argv[1]);
  std::printf("%.1f MB in %.3f s: %.1f MB/s (%s compressor)\n", megabytes, seconds.count(),
              megabytes / seconds.count(), brackwind::sha1_detail::HasShaExtensions() ? "SHA extensions" : "portable");
  return 0;
}
