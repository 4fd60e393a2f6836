#!/usr/bin/env bash
# Sets up the machine (its own prefix of libraries from empty, proving the
# set-up works from nothing), builds every target once (the program, every
# test and fuzz target, the tools and the benchmarks), with
# AddressSanitizer and UndefinedBehaviorSanitizer in the libraries, and runs
# the full suite under Xvfb (window and GPU tests on Mesa's software Vulkan)
# together with a reproducible run of each fuzz target (a fixed seed and
# number of inputs over its seeds and past findings; long random searches are
# scripts/fuzz-campaign.sh); every source file is also compiled alone,
# syntax only, as the batched build never does; then the setup wizard's
# worker tests under ThreadSanitizer.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

# Each phase prints how long it took, so that a slow run shows where.
PHASE="setup from an empty prefix"
PHASE_START=$SECONDS
phase() {
  echo "== $PHASE took $((SECONDS - PHASE_START)) s"
  PHASE=$1
  PHASE_START=$SECONDS
  echo "== $PHASE"
}
# Prints the slowest tests of a ctest run beside their limits.
slowest() {
  python3 scripts/slowest-tests.py "$1" "$1/test-times.xml" 10 900 || true
}

# The set-up is proved where it matters, from nothing: this run's own prefix
# starts empty, so every step a fresh machine takes runs here, the
# libraries' builds included, and a step that works only where an earlier
# set-up left something fails the run. The builds below use this prefix, so
# proving it costs no second set-up. (Debian's packages cannot be taken off
# the machine: their step runs only for what is missing.)
echo "== setup from an empty prefix"
export BRACKWIND_DEPS=$ROOT/build-deps
rm -rf "$BRACKWIND_DEPS"
bash scripts/setup.sh

phase "setup again over the full prefix"
# A second run finds everything in place and repeats no step.
AGAIN=$(bash scripts/setup.sh 2>&1) || { printf '%s\n' "$AGAIN"; exit 1; }
printf '%s\n' "$AGAIN"
if ! grep -q '^setup: nothing to do' <<<"$AGAIN" ||
  grep -qE '^setup: (making|installing|copying|adding|building|unpacking|recording) ' <<<"$AGAIN"; then
  echo "test: a second set-up over the full prefix $BRACKWIND_DEPS did its work again"
  exit 1
fi
# The window and GPU tests draw with Mesa's software Vulkan driver (the
# test phase below offers it alone): a machine without it is told so now,
# not after the build.
LP_ICDS=(/usr/share/vulkan/icd.d/lvp_icd.*.json)
if [ ! -f "${LP_ICDS[0]}" ] && [ -z "${VK_DRIVER_FILES:-}${VK_ICD_FILENAMES:-}" ]; then
  echo "test: the window and GPU tests need Mesa's software Vulkan driver, and this machine has none" \
    "(no /usr/share/vulkan/icd.d/lvp_icd.*.json, which the package mesa-vulkan-drivers installs)." >&2
  echo "test: what to do: run scripts/setup.sh, which installs it, or name another driver's manifest in VK_DRIVER_FILES." >&2
  exit 1
fi
JOBS=${BRACKWIND_JOBS:-$(nproc)}
source scripts/asan-build.sh

phase build
configure_asan_build
# Every target of the tree: the program, every test and fuzz target and
# what they start, and the tools and benchmarks that are not run here, so
# that one that no longer links fails the run.
cmake --build build-asan -j "$JOBS"

phase "each file compiled alone"
# The batches above hide a file that leans on what another file of its
# batch, or the precompiled header, brought in: every file that the build
# above compiles in a batch or with the precompiled header (the libraries')
# is compiled alone, syntax only, with its own flags from a configure
# without batches or precompiled headers; the rest (the tests', the fuzz
# targets', the tools' and the benchmarks') the build above already
# compiled alone. The compiler cache keeps the result of each file whose
# text and headers did not change.
SAN_FLAGS="-O1 -g1 -fdebug-prefix-map=$ROOT=. -DNDEBUG"
cmake -S . -B build-alone -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" -DBRACKWIND_WERROR=ON -DBRACKWIND_SANITIZE=ON -DBRACKWIND_BENCH=ON \
  -DBRACKWIND_UNITY=OFF -DBRACKWIND_PCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBRACKWIND_DEPS="$BRACKWIND_DEPS" >/dev/null
python3 scripts/check-alone.py build-alone "$JOBS" build-asan

phase "tests and fuzz targets, under the sanitizers"
# The suite runs a test process on each core and one more (a run of the
# program waits on Xvfb and its frame pacing now and then), so the software
# rasterizer draws on the thread that submits (LP_NUM_THREADS=0): its own
# threads only contended with the other tests, and under the sanitizers
# each device's threads cost their start and end. The Vulkan loader is
# offered the software driver alone: the hardware drivers, which find no
# device here, were each loaded and unloaded at every device's creation,
# and so was the layer that only orders the devices found.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
if [ -z "${VK_DRIVER_FILES:-}${VK_ICD_FILENAMES:-}" ]; then
  export VK_DRIVER_FILES=${LP_ICDS[0]} NODEVICE_SELECT=1
fi
# The software Vulkan driver presents each frame to Xvfb as an image
# request of the window's size. Xvfb allocates a buffer for each such
# request and frees it after: with the C library's defaults these buffers
# are fresh mappings, whose pages the kernel must fault in and clear for
# every frame, which took a third of a whole-game run's time. Larger
# thresholds keep them in the heap. The sanitized programs have their own
# allocator, which these settings do not touch.
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=67108864:glibc.malloc.trim_threshold=134217728 \
  xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build-asan --output-on-failure -j "$((JOBS + 1))" --timeout 900 -LE slow --output-junit test-times.xml
slowest build-asan

phase "thread sanitizer: the setup wizard's worker tests"
# A small separate build: only the tests of the wizard's worker threads, and
# what they link, built with ThreadSanitizer. The test that starves the
# address space to refuse a thread cannot run under it.
TSAN_FLAGS="-O1 -g1 -fdebug-prefix-map=$ROOT=. -DNDEBUG"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$TSAN_FLAGS" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$TSAN_FLAGS" -DBRACKWIND_WERROR=ON -DBRACKWIND_BENCH=OFF \
  -DBRACKWIND_ONLY=setup -DBRACKWIND_TESTS_ALONE=OFF -DBRACKWIND_DEPS="$BRACKWIND_DEPS" -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "$JOBS" --target setup_tests setup_tests_input
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 900 \
  -R '^(WizardSessionTest|WorkersTest|DirectorySearchTest)\.' -E 'AThreadThatCannotStart'
phase done
