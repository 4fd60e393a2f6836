// Feeds arbitrary bytes to the intro's movie decoding as a file: opening
// (container probe, stream choice, size checks), then a bounded number of
// decoded samples with every picture converted, as the player does, plus a
// seek. Inputs are capped at 64 KiB and the work per input at 48 samples so
// that a run stays cheap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "frontend/movie_decoder.h"
#include "support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  static const std::filesystem::path dir = brackwind::test::FuzzScratchDirectory("movie-fuzz");
  static const bool made = std::filesystem::create_directories(dir) || true;
  (void)made;
  const std::filesystem::path path = dir / "input.mp4";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  brackwind::MovieDecoderOptions options;
  options.threads = 1;
  auto decoder = brackwind::MovieDecoder::Open(path, options);
  if (decoder == nullptr) return 0;
  std::vector<uint8_t> rgba(static_cast<size_t>(decoder->Width()) * static_cast<size_t>(decoder->Height()) * 4);
  for (int i = 0; i < 48; ++i) {
    if (i == 24) decoder->Seek(0.1);
    const brackwind::MovieDecoder::Sample sample = decoder->Read();
    if (sample.kind == brackwind::MovieDecoder::SampleKind::Video) {
      decoder->CopyVideo(rgba);
    } else if (sample.kind == brackwind::MovieDecoder::SampleKind::Audio) {
      volatile int64_t sum = 0;
      for (const int16_t s : decoder->Sound()) sum = sum + s;
    } else {
      break;
    }
  }
  return 0;
}
