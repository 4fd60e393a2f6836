# Sourced by scripts/test.sh and scripts/fuzz-campaign.sh, with ROOT set to
# the checkout: the compiler cache's settings, the one configuration of the
# sanitizer build that both use (so that neither rebuilds what the other
# built), and the sanitizers' run-time options.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/brackwind-ccache}
# Paths below the checkout are hashed relative to it, so that a fresh clone
# elsewhere on the same machine (as CI makes) finds what an earlier run built.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
# The builds precompile their large outside headers; ccache caches the files
# that use them only when told that the header's macros and time stamps may
# be trusted.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
# On a miss the cache would first run the preprocessor over the file to look
# for a result of the same text, a fifth of each compile's time in a build
# that starts with an empty cache; in depend mode it reads the headers from
# the dependency file that the compiler writes anyway, and still finds a
# result only for the same flags, file and headers.
export CCACHE_DEPEND=${CCACHE_DEPEND:-true}

# One build serves every test: the libraries carry the address and
# undefined-behaviour checks (and libFuzzer's tracing, for the fuzz targets),
# the tests' own files compile plain. Line tables only, for the sanitizers'
# stack traces, mapped to the checkout so that the compiler cache of one
# clone serves another; -O1, as the address sanitizer advises. Batches of 32
# library files: a cold build on two cores takes a third less time than with
# 16. The tests' own files are compiled each alone, without the precompiled
# header: that is the check that each compiles on its own, which batches
# would leave to a second pass costing more than the batches save. Each
# test executable is one ctest entry, its tests run in one process, except
# the long runs of the program (BRACKWIND_PROCESS_PER_TEST in
# cmake/Brackwind.cmake). The compile commands are written out for the
# check of the files compiled in batches (scripts/check-alone.py). The
# benchmarks are configured too: the test command builds every target, so
# that a tool or benchmark that no longer links fails it; they are built
# with the libraries' checks, and so time nothing worth reading here. Extra
# arguments are added to the configure's.
configure_asan_build() {
  local san_flags="-O1 -g1 -fdebug-prefix-map=$ROOT=. -DNDEBUG"
  cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$san_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$san_flags" \
    -DBRACKWIND_WERROR=ON -DBRACKWIND_SANITIZE=ON -DBRACKWIND_BENCH=ON -DBRACKWIND_UNITY_BATCH=32 \
    -DBRACKWIND_TESTS_ALONE=ON -DBRACKWIND_PROCESS_PER_TEST=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBRACKWIND_DEPS="${BRACKWIND_DEPS:-/opt/brackwind-deps}" \
    -DBRACKWIND_FUZZ_SEED="${BRACKWIND_FUZZ_SEED:-1}" -DBRACKWIND_FUZZ_RUNS="${BRACKWIND_FUZZ_RUNS:-5000}" \
    "$@" >/dev/null
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}
# UBSan aborts on a finding: libFuzzer saves the input only of a crash.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}
