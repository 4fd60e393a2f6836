#!/usr/bin/env bash
# A developer's long random fuzz campaign, apart from the test suite:
#
#   scripts/fuzz-campaign.sh [SECONDS] [TARGET...]
#
# runs each fuzz target (all of them, or the ones named, e.g.
# disc_iso9660_fuzzer) for SECONDS (600 by default) with a random seed, on a
# working corpus kept in build-asan/fuzz-campaign/TARGET between campaigns.
# A finding is written to fuzz/<subsystem>/regressions/TARGET/, where every
# run of scripts/test.sh replays it from then on: fix the fault and commit
# the input together with the fix.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

SECONDS_EACH=${1:-600}
shift || true
JOBS=${BRACKWIND_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brackwind-ccache}

bash scripts/setup.sh
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
# The same flags as scripts/test.sh's build, so that the two share it.
SAN_FLAGS="-O1 -g1 -fdebug-prefix-map=$ROOT=. -DNDEBUG"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_FLAGS" -DBRACKWIND_WERROR=ON \
  -DBRACKWIND_SANITIZE=ON -DBRACKWIND_BENCH=OFF -DBRACKWIND_FUZZ_CAMPAIGN_SECONDS="$SECONDS_EACH" >/dev/null
cmake --build build-asan -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}
# UBSan aborts on a finding: libFuzzer saves the input only of a crash.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}

targets=()
if [ $# -eq 0 ]; then
  targets=(fuzz-campaign)
else
  for name in "$@"; do
    targets+=("fuzz-campaign-$name")
  done
fi
# One target after another; keep going after a finding so that one fault
# does not hide the others.
status=0
for target in "${targets[@]}"; do
  cmake --build build-asan --target "$target" -- -k 0 || status=1
done
exit $status
