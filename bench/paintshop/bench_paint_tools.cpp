// Times the decal editor's heaviest operations on the largest decals the
// editor holds (2048 texel bytes): flood fills of a whole decal and of a
// comb that makes the fill work through many spans, and a full-decal stroke
// (a corner-to-corner line with the widest pen, and a filled rectangle over
// the whole canvas). Each is printed beside a plain copy of the decal's 2048
// bytes timed in the same run. The goal is under 1 ms for each operation.
//   bench-paint-tools [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "paintshop/paint_shop.h"
#include "support/decal_car_fixture.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of `n` runs of `work` after `setup`, in microseconds.
double Best(int n, const std::function<void()>& setup, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < n; ++i) {
    setup();
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brackwind;
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  test::TempDir dir("bench-paint");
  const std::pair<int32_t, int32_t> sizes[] = {{64, 64}, {128, 32}};
  for (auto [w, h] : sizes) {
    test::DecalCarShape shape;
    shape.materials[4] = {w, h};
    const std::string name = "car" + std::to_string(w);
    test::BuildDecalCarFixture(shape).Write(dir / name);
    PaintShop shop;
    shop.car = LoadDecalCar(PackTreeRoot(dir / name));
    if (!shop.car) {
      std::fprintf(stderr, "the fixture car does not load\n");
      return 1;
    }
    shop.SelectSlot(4);
    shop.zoom = 4;
    shop.canvasRect = {100, 60, w * 4, h * 4};
    const int32_t diameters[5] = {1, 3, 5, 7, 9};
    for (int k = 0; k < 5; ++k) shop.penDiameters[static_cast<size_t>(k)] = diameters[k];
    const int32_t left = shop.canvasRect.x + 1, bottom = shop.canvasRect.y + shop.canvasRect.h - 1;
    const int32_t right = shop.canvasRect.x + shop.canvasRect.w - 1, top = shop.canvasRect.y + 1;

    auto clear = [&shop](uint8_t value) {
      const uint8_t keep = shop.colour;
      shop.colour = value;
      shop.FillDecalRect(0, 0, shop.decalWidth, shop.decalHeight);
      shop.colour = keep;
    };
    // Columns of colour 1 every other pixel, joined alternately at the top
    // and the bottom: one path that winds through the whole decal.
    auto comb = [&]() {
      clear(0);
      shop.colour = 1;
      for (int32_t x = 1; x < w; x += 2) {
        const int32_t gap = (x / 2) % 2 == 0 ? h - 1 : 0;
        for (int32_t y = 0; y < h; ++y) {
          if (y != gap) shop.WriteTexel(x, y, 1);
        }
      }
    };

    std::vector<uint8_t> copy(kDecalScratchBytes);
    const uint8_t* source = shop.decalTexels;
    const double copyUs = Best(n * 10, [] {}, [&] {
      std::memcpy(copy.data(), source, copy.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    });
    const double fillUs = Best(n, [&] { clear(0); shop.colour = 5; }, [&] { shop.FloodFill(left, bottom); });
    const double combUs = Best(n, [&] { comb(); shop.colour = 5; }, [&] { shop.FloodFill(left, bottom); });
    const double lineUs = Best(n, [&] { clear(0); shop.colour = 6; shop.penSize = 4; },
                               [&] { shop.DrawLine(left, bottom, right, top); });
    const double rectUs = Best(n, [&] { clear(0); shop.colour = 7; },
                               [&] { shop.FillScreenRect(left - 1, bottom + 1, right + 1, top - 1); });

    // How much of the comb's path the fill reached (it stops at 400
    // pending spans).
    comb();
    auto count = [&](uint8_t value) {
      int32_t n = 0;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) n += shop.PickColour(x, y) == value ? 1 : 0;
      }
      return n;
    };
    const int32_t path = count(0);
    shop.colour = 5;
    shop.FloodFill(left, bottom);
    const int32_t reached = count(5);

    std::printf("decal %dx%d (%llu texel bytes); plain copy of 2048 bytes: %.3f us\n", w, h,
                static_cast<unsigned long long>(ConsoleTexelExtent(w, h, w)), copyUs);
    auto line = [copyUs](const char* what, double us) {
      std::printf("  %-40s %9.1f us  (%7.0f x the copy)  %s\n", what, us, us / copyUs, us < 1000.0 ? "under 1 ms" : "OVER 1 ms");
    };
    line("flood fill of the whole decal", fillUs);
    line("flood fill of a winding comb", combUs);
    std::printf("    (the comb's fill reached %d of its %d pixels)\n", reached, path);
    line("stroke: corner-to-corner line, widest pen", lineUs);
    line("stroke: filled rectangle over the canvas", rectUs);
  }
  return 0;
}
