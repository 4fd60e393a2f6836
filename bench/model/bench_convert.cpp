// Converts a synthetic model of a few thousand triangles and several
// textures N times, then reads the console bytes back from the result, and
// prints models per second and the read-back time.
//   bench-convert [N] [grid cells per side]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/model_convert.h"
#include "model/vertex_readback.h"
#include "synthetic_model.h"

// Times two steps one after the other on a single synthetic model: n conversions, then ten times
// as many read-backs from the last conversion's result. Both counts and the grid size are at least
// 1, so the divisions in the report hold. Each read-back is compared with the input file, which
// makes the run a round-trip check too, and a failure in either step ends it with status 1.
int main(int argc, char** argv) {
  using namespace brackwind;
  using Clock = std::chrono::steady_clock;
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  const test::SyntheticModel s = test::synthetic::Build(scale);

  // Declared outside the loop because the read-back and the report use the last result.
  std::expected<GltfModel, std::string> model;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    model = ConvertN64Model(s.file, s.imageOffset, s.layout, s.lists, s.roots, "bench.bin", s.animations,
                            s.paintPalettes);
    if (!model) {
      std::fprintf(stderr, "conversion failed: %s\n", model.error().c_str());
      return 1;
    }
  }
  const double convertSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  const int readBacks = n * 10;
  const auto readStart = Clock::now();
  for (int i = 0; i < readBacks; ++i) {
    auto bytes = ReadBackConsoleVertices(model->document, model->buffer);
    // The comparison runs inside the timed loop, so the read-back time includes it.
    if (!bytes || !std::ranges::equal(*bytes, s.file)) {
      std::fprintf(stderr, "read-back does not give the input bytes\n");
      return 1;
    }
  }
  const double readSeconds = std::chrono::duration<double>(Clock::now() - readStart).count();

  const auto& coverage = model->document["extras"]["brackwindCoverage"];
  std::printf("model: %llu triangles, %zu console vertices, %zu images, %zu-byte buffer, %zu-byte file\n",
              static_cast<unsigned long long>(coverage["triangles"].get<uint64_t>()),
              static_cast<size_t>(model->document["accessors"][0]["count"].get<uint64_t>()), model->images.size(),
              model->buffer.size(), s.file.size());
  std::printf("conversion: %d models in %.3f s = %.1f models/s (%.3f ms each)\n", n, convertSeconds,
              n / convertSeconds, 1000.0 * convertSeconds / n);
  // Seconds become microseconds per run: 0.05 s over 500 runs is 100 us.
  std::printf("read-back: %.1f us each (%d runs)\n", 1e6 * readSeconds / readBacks, readBacks);
  return 0;
}
