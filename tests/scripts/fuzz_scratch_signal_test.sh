#!/usr/bin/env bash
# A fuzz target stopped by Ctrl-C or a termination leaves none of the files
# its inputs became: run by hand (a folder of its process under the
# temporary folder) and run by the test suite or a campaign (the folder
# BRACKWIND_FUZZ_SCRATCH names).
#
#   fuzz_scratch_signal_test.sh FUZZER SCRATCH-NAME
#
# FUZZER is a fuzz target that writes its input to a file in the scratch
# folder called SCRATCH-NAME.
set -euo pipefail
FUZZER=$1
NAME=$2
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-scratch-signal.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
FAILED=0

# stop_case CASE SIGNAL PATTERN [VAR=VALUE...]: starts the target (as a
# terminal does: SIGINT not ignored) in $SCRATCH/CASE with the variables
# given, waits until a file matches PATTERN there, sends SIGNAL, and
# checks that nothing matching it is left.
stop_case() {
  local case=$1 signal=$2 pattern=$3; shift 3
  mkdir -p "$SCRATCH/$case/tmp" "$SCRATCH/$case/scratch"
  set -m
  env TMPDIR="$SCRATCH/$case/tmp" "$@" "$FUZZER" -seed=1 -runs=1000000000 >"$SCRATCH/$case.out" 2>&1 &
  local pid=$! polls=0
  set +m
  until compgen -G "$SCRATCH/$case/$pattern" >/dev/null; do
    if [ "$polls" -ge 600 ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "FAIL [$case]: the target made no $pattern"
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      cat "$SCRATCH/$case.out"
      FAILED=1
      return
    fi
    sleep 0.1
    polls=$((polls + 1))
  done
  kill "-$signal" "$pid"
  wait "$pid" 2>/dev/null || true
  local left
  left=$(compgen -G "$SCRATCH/$case/$pattern" || true)
  if [ -n "$left" ]; then
    echo "FAIL [$case]: SIG$signal left $left"
    FAILED=1
  fi
}

stop_case by-hand-ctrl-c INT "tmp/$NAME-*"
stop_case by-hand-terminated TERM "tmp/$NAME-*"
stop_case suite-run-ctrl-c INT "scratch/*" BRACKWIND_FUZZ_SCRATCH="$SCRATCH/suite-run-ctrl-c/scratch"
[ "$FAILED" -eq 0 ] || exit 1
echo "every stopped run left nothing"
