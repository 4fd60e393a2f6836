// bench-ear [SECONDS] [ROUNDS]: mixes SECONDS (10 by default) of 64 looping
// buffers at mixed rates, volumes and pans through the EAR engine's manual
// mixing, ROUNDS times (5 by default), and prints the median speed as a
// multiple of real time (one core). The machines are shared, so single
// rounds drift; the median of several is the figure.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "audio/ear_engine.h"
#include "audio/ear_mix_buffer.h"

using namespace brackwind::ear;

namespace {

struct Result {
  double elapsed = 0.0;
  // With the kernels alternating block by block: each block's time, by kind.
  std::vector<double> wideBlocks;
  std::vector<double> plainBlocks;
  std::uint64_t checksum = 0;
  std::uint64_t digest = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool MixAll(int seconds, Result& result, bool alternate = false) {
  EarSetManualMixing(true);
  if (!EarInitialise(0x80)) {
    fmt::print(stderr, "EAR did not start, error {}\n", EarGetLastError());
    return false;
  }
  EarSetAudioRunning(true);
  const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100};
  for (int i = 0; i < 64; ++i) {
    const bool wide = i % 2 == 0;
    const std::uint16_t channels = wide ? 2 : 1;
    const std::uint16_t bits = wide ? 16 : 8;
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    const std::uint32_t rate = rates[static_cast<std::size_t>(i) % 6];
    const EarWaveFormat format{1, channels, rate, rate * align, align, bits, 0};
    const std::uint32_t frames = 3000 + 517 * static_cast<std::uint32_t>(i);
    std::vector<std::uint8_t> data(frames * align);
    for (std::uint32_t f = 0; f < frames; ++f) {
      const double v = std::sin(static_cast<double>(f) * 0.01 * (i + 1));
      for (std::uint32_t c = 0; c < channels; ++c) {
        if (bits == 8) {
          data[f * align + c] = static_cast<std::uint8_t>(128 + 100 * v);
        } else {
          const auto s = static_cast<std::int16_t>(3000 * v);
          data[f * align + 2 * c] = static_cast<std::uint8_t>(s);
          data[f * align + 2 * c + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
        }
      }
    }
    EarMixBuffer* b = EarMixBuffer::Create(format, static_cast<std::uint32_t>(data.size()));
    b->Write(0, data.data(), static_cast<std::int32_t>(data.size()));
    b->SetVolume(-(i * 97 % 3000));
    b->SetPan((i * 613) % 20001 - 10000);
    b->SetFrequency(rate + static_cast<std::uint32_t>(i * 37));
    b->Play(true);
  }
  const int block = 1024;
  std::vector<std::int16_t> out(2 * block);
  const long total = static_cast<long>(seconds) * kEarOutputRate;
  // FNV-1a over every output sample, so that any change in the mixed bytes shows.
  result = Result{};
  result.digest = 0xcbf29ce484222325ull;
  for (long done = 0; done < total; done += block) {
    const bool wideBlock = (done / block) % 2 == 0;
    if (alternate) EarAllowWideMixing(wideBlock);
    const auto start = std::chrono::steady_clock::now();
    EarMixManually(out.data(), block);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.elapsed += spent;
    if (alternate) (wideBlock ? result.wideBlocks : result.plainBlocks).push_back(spent);
    result.checksum += static_cast<std::uint16_t>(out[static_cast<std::size_t>(done % block)]);
    for (const std::int16_t v : out) result.digest = (result.digest ^ static_cast<std::uint16_t>(v)) * 0x100000001b3ull;
  }
  EarShutdown();
  return true;
}

// Mixes ROUNDS times with the kernels this processor gets, then as many
// times with the baseline kernels as the reference, and checks that every
// round gave the same bytes.
struct Rounds {
  double median = 0.0;  // seconds of mixing
  double best = 0.0;
  Result first;
  bool same = true;
};

bool MixRounds(int seconds, int rounds, Rounds& out) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    Result result;
    if (!MixAll(seconds, result)) return false;
    if (r == 0) out.first = result;
    out.same = out.same && result.digest == out.first.digest;
    times.push_back(result.elapsed);
  }
  std::sort(times.begin(), times.end());
  out.median = times[times.size() / 2];
  out.best = times.front();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool wide = EarAllowWideMixing(true);
  Rounds fast;
  if (!MixRounds(seconds, rounds, fast)) return 1;
  fmt::print("bench-ear: {} s of 64 looping buffers, {} rounds: median {:.0f}x real time, best {:.0f}x (goal 500x; "
             "{} kernels; checksum {}, digest {:016x})\n",
             seconds, rounds, seconds / fast.median, seconds / fast.best, wide ? "AVX2" : "baseline",
             fast.first.checksum, fast.first.digest);
  bool same = fast.same;
  if (wide) {
    EarAllowWideMixing(false);
    Rounds plain;
    if (!MixRounds(seconds, rounds, plain)) return 1;
    EarAllowWideMixing(true);
    same = same && plain.same && plain.first.digest == fast.first.digest;
    fmt::print("bench-ear: baseline kernels median {:.0f}x real time; AVX2 / baseline {:.2f}\n", seconds / plain.median,
               plain.median / fast.median);
    // Whole rounds one after the other drift with the machine's load; the
    // kernels taking turns block by block over the same buffers see the
    // same load, and the median block of each kind leaves out the blocks
    // that another process interrupted, so their ratio is the one to judge
    // them by.
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
      Result turns;
      if (!MixAll(seconds, turns, true)) return 1;
      same = same && turns.digest == fast.first.digest;
      ratios.push_back(Median(turns.plainBlocks) / Median(turns.wideBlocks));
    }
    EarAllowWideMixing(true);
    std::sort(ratios.begin(), ratios.end());
    fmt::print("bench-ear: kernels taking turns block by block, AVX2 / baseline: median {:.2f} (lowest {:.2f}, highest "
               "{:.2f})\n",
               ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }
  fmt::print("bench-ear: every round gave the same bytes: {}\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
