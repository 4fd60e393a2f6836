// Converts a synthetic track of about 100,000 triangles and builds its menu
// preview, printing the seconds each takes (the best of N runs) against the
// goals of under 1 s for the conversion and under 0.5 s for the preview,
// both on one core (neither step starts threads).
//   bench-convert-track [N] [ground cells per side]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/track_convert.h"
#include "model/track_preview.h"
#include "support/console_model_files.h"

int main(int argc, char** argv) {
  using namespace brackwind;
  using Clock = std::chrono::steady_clock;
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int cells = argc > 2 ? std::max(1, std::atoi(argv[2])) : 224;  // 2 x 224 x 224 = 100,352 triangles
  const test::SyntheticTrack track = test::BuildSyntheticTrack({cells});

  double convertBest = 1e9, previewBest = 1e9;
  std::expected<GltfModel, std::string> model, preview;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    model = ConvertTrack(track.file, "bench.bin");
    convertBest = std::min(convertBest, std::chrono::duration<double>(Clock::now() - start).count());
    if (!model) {
      std::fprintf(stderr, "conversion failed: %s\n", model.error().c_str());
      return 1;
    }
    start = Clock::now();
    preview = BuildTrackPreview(*model, "bench-menu.bin");
    previewBest = std::min(previewBest, std::chrono::duration<double>(Clock::now() - start).count());
    if (!preview) {
      std::fprintf(stderr, "preview failed: %s\n", preview.error().c_str());
      return 1;
    }
  }
  const auto& coverage = model->document["extras"]["brackwindCoverage"];
  const auto& counts = preview->document["extras"]["brackwindPreview"];
  std::printf("track: %llu triangles, %zu-byte file, %zu-byte buffer\n",
              static_cast<unsigned long long>(coverage["triangles"].get<uint64_t>()), track.file.size(),
              model->buffer.size());
  std::printf("preview: %llu source, %llu cap, %llu skirt triangles -> %llu triangles\n",
              static_cast<unsigned long long>(counts["sourceTriangles"].get<uint64_t>()),
              static_cast<unsigned long long>(counts["capTriangles"].get<uint64_t>()),
              static_cast<unsigned long long>(counts["skirtTriangles"].get<uint64_t>()),
              static_cast<unsigned long long>(counts["triangles"].get<uint64_t>()));
  std::printf("conversion: %.3f s (goal < 1 s: %.2f of it), best of %d\n", convertBest, convertBest / 1.0, n);
  std::printf("preview: %.3f s (goal < 0.5 s: %.2f of it), best of %d\n", previewBest, previewBest / 0.5, n);
  return 0;
}
