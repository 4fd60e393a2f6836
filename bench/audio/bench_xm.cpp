// bench-xm MODULE [--wav OUT] [--max-seconds N]: renders the whole module as
// the game plays it (the N64 mixer at 21998 Hz, 50 ticks a second, until the
// song returns to its restart position), prints its length in seconds and the
// rendering speed as a multiple of real time, and optionally writes the WAV.
#include <bit>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>

#include <argparse/argparse.hpp>
#include <fmt/format.h>

#include "audio/n64_mixer.h"
#include "audio/xm_render.h"

namespace {

void Put32(std::ofstream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.write(b, 4);
}
void Put16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

// A 16-bit stereo WAV at the mixer's rate, written as the samples arrive;
// the sizes in the header are filled in at the end.
class WavWriter {
 public:
  explicit WavWriter(const std::string& path) : out_(path, std::ios::binary) { WriteHeader(0); }
  void Write(std::span<const std::int16_t> samples) {
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    out_.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size_bytes()));
    bytes_ += samples.size_bytes();
  }
  bool Finish() {
    out_.seekp(0);
    WriteHeader(static_cast<std::uint32_t>(bytes_));
    out_.close();
    return !out_.fail();
  }

 private:
  void WriteHeader(std::uint32_t bytes) {
    out_.write("RIFF", 4);
    Put32(out_, 36 + bytes);
    out_.write("WAVEfmt ", 8);
    Put32(out_, 16);
    Put16(out_, 1);
    Put16(out_, 2);
    Put32(out_, brackwind::kMixerRate);
    Put32(out_, brackwind::kMixerRate * 4);
    Put16(out_, 4);
    Put16(out_, 16);
    out_.write("data", 4);
    Put32(out_, bytes);
  }
  std::ofstream out_;
  std::size_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  argparse::ArgumentParser args("bench-xm");
  args.add_argument("module").help("XM module to render");
  args.add_argument("--wav").help("write the rendered audio to this WAV file");
  args.add_argument("--max-seconds").help("stop here when the song does not come round").default_value(900.0).scan<'g', double>();
  try {
    args.parse_args(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n{}", e.what(), args.usage());
    return 1;
  }
  const std::string path = args.get<std::string>("module");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "Cannot read {}.\n", path);
    return 1;
  }
  const std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(in)), {});
  const bool wav = args.present("--wav").has_value();

  // Timed like `xmp -o`: rendering and, when asked, writing the file.
  const auto start = std::chrono::steady_clock::now();
  std::optional<WavWriter> writer;
  brackwind::XmRenderOptions options{.maxSeconds = args.get<double>("--max-seconds"), .keepSamples = false, .sink = {}};
  if (wav) {
    writer.emplace(*args.present("--wav"));
    options.sink = [&](std::span<const std::int16_t> samples) { writer->Write(samples); };
  }
  auto rendered = brackwind::RenderXmModule(module, options);
  if (!rendered) {
    fmt::print(stderr, "{}\n", rendered.error());
    return 1;
  }
  if (writer && !writer->Finish()) {
    fmt::print(stderr, "Cannot write {}.\n", *args.present("--wav"));
    return 1;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double seconds = static_cast<double>(rendered->frames) / brackwind::kMixerRate;
  fmt::print("module: {}\n", path);
  fmt::print("length: {:.3f} s{}\n", seconds, rendered->songFrames ? "" : " (the song did not come round; stopped)");
  fmt::print("rows: {}\n", rendered->rowStarts.size());
  fmt::print("render time: {:.4f} s\n", elapsed);
  fmt::print("speed: {:.1f}x real time\n", elapsed > 0 ? seconds / elapsed : 0.0);
  return 0;
}
