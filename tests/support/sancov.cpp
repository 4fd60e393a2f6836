// Edge coverage for libFuzzer in a GCC build.
//
// GCC instruments edges with -fsanitize-coverage=trace-pc only, which current
// libFuzzer refuses. Each call here hashes its return address into a table of
// 8-bit counters that libFuzzer registers as inline counters; comparison
// tracing (trace-cmp) goes to libFuzzer's own hooks, except the floating-point
// ones that GCC emits and libFuzzer lacks.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

namespace {
constexpr size_t kCounters = size_t{1} << 16;
alignas(64) uint8_t g_counters[kCounters];
uintptr_t g_pcs[kCounters * 2];

struct Registration {
  Registration() {
    for (size_t i = 0; i < kCounters; ++i) {
      g_pcs[2 * i] = i + 1;  // a stand-in PC per counter slot
      g_pcs[2 * i + 1] = 0;
    }
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
    __sanitizer_cov_pcs_init(g_pcs, g_pcs + kCounters * 2);
  }
};
Registration g_registration __attribute__((init_priority(101)));
}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  // Relative to this function, so that the counter of an edge does not
  // depend on where the program was loaded: the instrumented code is all in
  // the executable, and a fuzz run must count the same edges every time to
  // be reproducible.
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
            reinterpret_cast<uintptr_t>(&__sanitizer_cov_trace_pc);
  uint64_t h = (static_cast<uint64_t>(pc) ^ (static_cast<uint64_t>(pc) >> 17)) * 0x9E3779B97F4A7C15ull;
  uint8_t& c = g_counters[(h >> 48) & (kCounters - 1)];
  c = static_cast<uint8_t>(c + 1);
}
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
