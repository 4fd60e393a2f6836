// Arbitrary bytes as a wave image in memory and as "config.ear": the RIFF
// reader, the wave-sample loader, the PCM and IMA ADPCM playbacks and the
// settings reader must refuse what they cannot use without leaving the bytes
// they were given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/ear_engine.h"
#include "audio/ear_mix_buffer.h"
#include "audio/ear_playback.h"
#include "audio/ear_samples.h"
#include "support/fuzz_scratch.h"

using namespace brackwind::ear;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    EarSetManualMixing(true);
    (void)Engine();  // constructed first, so that it outlives the exit handler
    std::atexit(EarShutdown);
    return EarInitialise(0x80);
  }();
  if (!started) return 0;
  // The image lives in its own exact-size block so that any read past it is seen.
  std::vector<std::uint8_t> bytes(data, data + size);
  const EarWaveImage image{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  if (const std::uint16_t n = EarRegisterWaveSample(&image, 0x20000)) EarFreeWaveSample(n);

  for (EarPlayback* p : {CreateMemoryWaveStream(), CreateImaAdpcmWaveStream()}) {
    p->sourceMode = kSourceMemory;
    if (p->Open(&image, true, true)) {
      p->Play();
      std::vector<std::int16_t> out(2 * 2048);
      EarSetAudioRunning(true);
      for (int i = 0; i < 4; ++i) {
        EarMixManually(out.data(), 2048);
        p->Poll();
      }
      p->Free();
    }
    delete p;
  }

  // The settings file lives in the run's scratch folder, gone at the end.
  static const std::string config = [] {
    static const std::filesystem::path folder = brackwind::test::FuzzScratchDirectory("brackwind-ear-fuzz");
    std::filesystem::create_directories(folder);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return (folder / "config.ear").string();
  }();
  if (std::FILE* f = std::fopen(config.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    EarReadConfigFile(config);
    std::remove(config.c_str());
  }
  return 0;
}
