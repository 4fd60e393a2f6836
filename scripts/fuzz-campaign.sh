#!/usr/bin/env bash
# A developer's long random fuzz campaign, apart from the test suite:
#
#   scripts/fuzz-campaign.sh [SECONDS] [TARGET...]
#
# runs each fuzz target (all of them, or the ones named, e.g.
# disc_iso9660_fuzzer) for SECONDS (600 by default) with a random seed, on a
# working corpus kept in build-asan/fuzz-campaign/TARGET between campaigns,
# BRACKWIND_JOBS targets at a time (default: nproc); each target's output is
# in build-asan/fuzz-campaign/TARGET.log, and its last lines are printed
# when it ends. A crash or a sanitizer's report is written to
# fuzz/<subsystem>/regressions/TARGET/, where every run of scripts/test.sh
# replays it from then on: fix the fault and commit the input together with
# the fix. A timeout, a slow input or one over the memory limit says so and
# stays in build-asan/fuzz-campaign/TARGET-artifacts/: on a busy machine it
# may be no fault at all, so replay it alone first.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

# The seconds are optional: a first argument that is not a whole number is
# already a target's name.
SECONDS_EACH=600
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  SECONDS_EACH=$1
  shift
fi
JOBS=${BRACKWIND_JOBS:-$(nproc)}

# The campaign shares scripts/test.sh's build, so it uses the prefix of
# libraries that build was configured with (the test command sets up one
# of its own, build-deps); with no build yet, the set-up's prefix.
CONFIGURED_DEPS=$(sed -n 's/^BRACKWIND_DEPS:PATH=//p' build-asan/CMakeCache.txt 2>/dev/null || true)
if [ -n "$CONFIGURED_DEPS" ]; then
  if [ -n "${BRACKWIND_DEPS:-}" ] && [ "$BRACKWIND_DEPS" != "$CONFIGURED_DEPS" ]; then
    echo "fuzz-campaign: build-asan was configured with the libraries in $CONFIGURED_DEPS; using those, not $BRACKWIND_DEPS"
  fi
  export BRACKWIND_DEPS=$CONFIGURED_DEPS
fi
bash scripts/setup.sh
source scripts/asan-build.sh
# The build scripts/test.sh makes, so that the two share it; only the
# campaign's length is added, which changes no compiled file.
configure_asan_build -DBRACKWIND_FUZZ_CAMPAIGN_SECONDS="$SECONDS_EACH"

targets=()
if [ $# -eq 0 ]; then
  targets=(fuzz-campaign)
else
  for name in "$@"; do
    targets+=("fuzz-campaign-$name")
  done
fi
# The targets run side by side, as many as there are jobs; keep going after
# a finding so that one fault does not hide the others.
cmake --build build-asan -j "$JOBS" --target "${targets[@]}" -- -k 0
