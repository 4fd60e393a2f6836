// Feeds arbitrary bytes to the intro's movie decoding as a file: opening
// (container probe, stream choice, size checks), then a bounded number of
// decoded samples with every picture converted or handed over as planes,
// as the player does, plus a seek. Inputs are capped at 64 KiB and the work per input at 48 samples so
// that a run stays cheap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "frontend/movie_decoder.h"
#include "support/fuzz_input.h"
#include "support/fuzz_scratch.h"
#include "support/pack_entry_at.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const brackwind::test::NotedFilesTaken noted;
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
  auto decoder = brackwind::MovieDecoder::Open(brackwind::test::EntryAt(path), options);
  if (decoder == nullptr) return 0;
  std::vector<uint8_t> rgba(static_cast<size_t>(decoder->Width()) * static_cast<size_t>(decoder->Height()) * 4);
  for (int i = 0; i < 48; ++i) {
    if (i == 24) decoder->Seek(0.1);
    const brackwind::MovieDecoder::Sample sample = decoder->Read();
    if (sample.kind == brackwind::MovieDecoder::SampleKind::Video) {
      // Alternate pictures go the two ways the player shows them: kept and
      // handed over as planes (every byte the GPU upload would copy is
      // read here), or converted to RGBA on the CPU.
      if (i % 2 == 0 && decoder->KeepPicture()) {
        if (const auto planes = decoder->KeptPlanes()) {
          const int32_t w = decoder->Width();
          const int32_t h = decoder->Height();
          volatile uint32_t sum = 0;
          for (size_t p = 0; p < 3; ++p) {
            const int32_t rows = p == 0 ? h : (h + 1) / 2;
            const int32_t columns = p == 0 ? w : (w + 1) / 2;
            for (int32_t y = 0; y < rows; ++y) {
              const uint8_t* row = planes->planes[p] + static_cast<ptrdiff_t>(y) * planes->pitches[p];
              sum = sum + row[0] + row[columns - 1];
            }
          }
        } else {
          decoder->CopyKeptVideo(rgba);
        }
      } else {
        decoder->CopyVideo(rgba);
      }
    } else if (sample.kind == brackwind::MovieDecoder::SampleKind::Audio) {
      volatile int64_t sum = 0;
      for (const int16_t s : decoder->Sound()) sum = sum + s;
    } else {
      break;
    }
  }
  return 0;
}
