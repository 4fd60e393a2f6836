# Build conventions shared by every target.


add_library(brackwind_options INTERFACE)

# Precompiled headers: the large outside headers (the JSON library, fmt,
# SDL, GoogleTest) and the standard library, parsed once per build instead of
# once per file. One header set for the libraries and one for the tests, each
# compiled once and reused by every target of its kind, which share their
# compile options. BRACKWIND_PCH=OFF compiles every file from its headers.
option(BRACKWIND_PCH "Precompile the large outside headers" ON)
set(BRACKWIND_PCH_STD <algorithm> <array> <cmath> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
  <optional> <span> <string> <string_view> <vector> <expected> <system_error>)
if(BRACKWIND_PCH)
  add_library(brackwind_pch_lib OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch/brackwind_pch.cpp")
  target_link_libraries(brackwind_pch_lib PRIVATE brackwind_options SDL3::SDL3 fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(brackwind_pch_lib PRIVATE ${BRACKWIND_PCH_STD} <nlohmann/json.hpp> <fmt/format.h>
    <SDL3/SDL.h>)
endif()
# The tests' own files are mostly assertions and fixture set-up: optimising
# them costs compile time (-O2 about a third more than -O0, -O1 about a
# sixth) and gains them nothing measurable, since the code under test (the
# libraries, the test support library) keeps the build's own level. Empty
# keeps the build's.
set(BRACKWIND_TEST_OPT "-O0" CACHE STRING "Optimisation of the tests' own files")
function(brackwind_test_opt target)
  if(BRACKWIND_TEST_OPT)
    target_compile_options(${target} PRIVATE ${BRACKWIND_TEST_OPT})
  endif()
endfunction()
# A precompiled header that test executables reuse, made once as TARGET
# from HEADERS with what LIBS bring in; compiled with the tests' options,
# which a precompiled header must share.
function(brackwind_test_pch_library target)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS" ${ARGN})
  if(BRACKWIND_PCH AND NOT TARGET ${target})
    add_library(${target} OBJECT "${PROJECT_SOURCE_DIR}/cmake/pch/brackwind_pch.cpp")
    target_link_libraries(${target} PRIVATE brackwind_options ${P_LIBS})
    target_precompile_headers(${target} PRIVATE ${P_HEADERS})
    brackwind_test_opt(${target})
  endif()
endfunction()

# The tests' set adds GoogleTest to the libraries' set.
function(brackwind_test_pch)
  brackwind_test_pch_library(brackwind_pch_test
    LIBS SDL3::SDL3 fmt::fmt nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
    HEADERS ${BRACKWIND_PCH_STD} <nlohmann/json.hpp> <fmt/format.h> <SDL3/SDL.h> <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# With each test file compiled alone, a precompiled header may stand only
# for what a file includes first: GoogleTest's header, for the files that
# begin with it. GCC reads the precompiled header in place of that first
# include, so such a file compiles exactly as it does from its headers;
# brackwind_add_test leaves every other file without it.
function(brackwind_test_gtest_pch)
  brackwind_test_pch_library(brackwind_pch_gtest LIBS GTest::gtest HEADERS <gtest/gtest.h>)
endfunction()

# The default linker spends about twice the time of GNU gold on the large
# executables that the sanitizer build links, one per test folder, fuzz
# target, tool and benchmark, and mold (Debian's package of that name, which
# scripts/setup.sh installs) links them in about two thirds of gold's time
# again. BRACKWIND_LINKER names one (mold, gold or bfd); left empty, the
# first of mold and gold that links on this machine is used, so that a
# machine without mold still builds.
set(BRACKWIND_LINKER "" CACHE STRING "Linker for every target: mold, gold or bfd; empty picks mold, then gold, where it works")
include(CheckLinkerFlag)
if(BRACKWIND_LINKER)
  check_linker_flag(CXX -fuse-ld=${BRACKWIND_LINKER} BRACKWIND_HAVE_LINKER_${BRACKWIND_LINKER})
  if(NOT BRACKWIND_HAVE_LINKER_${BRACKWIND_LINKER})
    message(FATAL_ERROR "BRACKWIND_LINKER=${BRACKWIND_LINKER}: the compiler cannot link with it here (-fuse-ld=${BRACKWIND_LINKER})")
  endif()
  set(brackwind_linker ${BRACKWIND_LINKER})
else()
  set(brackwind_linker "")
  foreach(candidate mold gold)
    check_linker_flag(CXX -fuse-ld=${candidate} BRACKWIND_HAVE_LINKER_${candidate})
    if(BRACKWIND_HAVE_LINKER_${candidate})
      set(brackwind_linker ${candidate})
      break()
    endif()
  endforeach()
endif()
if(brackwind_linker)
  message(STATUS "Linking with ${brackwind_linker}")
  target_link_options(brackwind_options INTERFACE -fuse-ld=${brackwind_linker})
endif()

# What a test phase runs: each test and fuzz target adds itself, so that a
# phase can build just that (and what it links or needs at run time) rather
# than the whole tree (no benchmarks, no developer tools).
add_custom_target(brackwind_phase)
target_compile_options(brackwind_options INTERFACE
  -Wall -Wextra -Wconversion -Wsign-compare
  # Race-engine arithmetic must round the same on every build.
  -ffp-contract=off -fno-fast-math)
target_include_directories(brackwind_options INTERFACE "${PROJECT_SOURCE_DIR}/src")
if(BRACKWIND_WERROR)
  target_compile_options(brackwind_options INTERFACE -Werror)
endif()

# The sanitizer build's code flags, named in every configuration: the read
# check's test builds its objects both ways whichever build runs it.
set(BRACKWIND_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow
  -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer
  -fsanitize-coverage=trace-pc,trace-cmp)

# The sanitizers' checks and libFuzzer's tracing go into the code that reads
# outside input: the subsystem libraries. The tests' own files and the fuzz
# targets' entry points are compiled without them: they only build inputs and
# compare results, the checks would find nothing there, and instrumenting
# them cost two thirds of the sanitizer build's compile time. Every
# executable still links both runtimes, so memory that a test allocates is
# guarded when a library reads it.
set(BRACKWIND_SANITIZE_CODE "")
if(BRACKWIND_SANITIZE)
  # One build serves both the sanitizer test run and the fuzz targets: every
  # library object carries edge and comparison tracing for libFuzzer (GCC's
  # trace-pc, which tests/support/sancov.cpp turns into 8-bit counters).
  # GCC's "undefined" leaves out float-to-integer conversions that do not
  # fit (a non-finite or huge position that becomes a cell or an index):
  # those are asked for by name.
  set(BRACKWIND_SANITIZE_CODE ${BRACKWIND_SANITIZER_FLAGS})
  target_link_options(brackwind_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  find_program(CLANG14 clang-14 REQUIRED)
  execute_process(COMMAND ${CLANG14} --print-runtime-dir OUTPUT_VARIABLE _rt_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_fuzz_rt "${_rt_dir}/libclang_rt.fuzzer-x86_64.a")
  set(_fuzz_rt_nomain "${_rt_dir}/libclang_rt.fuzzer_no_main-x86_64.a")
  if(NOT EXISTS "${_fuzz_rt}")
    message(FATAL_ERROR "libFuzzer runtime not found in ${_rt_dir} (libclang-rt-14-dev)")
  endif()
  # libFuzzer defines a refusing __sanitizer_cov_trace_pc; weaken it so that
  # our counter version wins.
  foreach(kind fuzzer fuzzer_no_main)
    set(_src "${_rt_dir}/libclang_rt.${kind}-x86_64.a")
    set(_dst "${CMAKE_BINARY_DIR}/libfuzzer/lib${kind}.a")
    add_custom_command(OUTPUT "${_dst}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/libfuzzer"
      COMMAND objcopy --weaken-symbol=__sanitizer_cov_trace_pc "${_src}" "${_dst}"
      DEPENDS "${_src}" VERBATIM)
    add_custom_target(brackwind_${kind}_rt DEPENDS "${_dst}")
    add_library(brackwind_${kind} STATIC IMPORTED GLOBAL)
    set_target_properties(brackwind_${kind} PROPERTIES IMPORTED_LOCATION "${_dst}")
    add_dependencies(brackwind_${kind} brackwind_${kind}_rt)
  endforeach()
  # Not linked with brackwind_options: the counters must not trace themselves.
  add_library(brackwind_sancov STATIC "${PROJECT_SOURCE_DIR}/tests/support/sancov.cpp")
  # Every instrumented library needs the counters and libFuzzer's hooks after
  # it on the link line, wherever an executable links it from.
  target_link_libraries(brackwind_options INTERFACE brackwind_sancov brackwind_fuzzer_no_main Threads::Threads
    ${CMAKE_DL_LIBS})
endif()
if(TARGET brackwind_pch_lib)
  # The libraries' precompiled header must be built as they are.
  target_compile_options(brackwind_pch_lib PRIVATE ${BRACKWIND_SANITIZE_CODE})
endif()


# Unity batches: each library's files, and each folder's test files, are
# compiled a batch at a time as one file. The outside headers, the standard
# library's templates and the test framework's are then parsed, instantiated
# and generated once per batch instead of once per file, which halves the
# compile time of a cold build; the tests of a folder also link as one
# executable per label set instead of one per test. BRACKWIND_UNITY=OFF
# compiles every file alone and gives each test its own executable.
option(BRACKWIND_UNITY "Compile the libraries' and the tests' files in batches" ON)
set(BRACKWIND_UNITY_BATCH 16 CACHE STRING "Files per unity batch of a library")
set(BRACKWIND_UNITY_TEST_BATCH 16 CACHE STRING "Files per unity batch of a test executable")
# A build that must also show that each file compiles on its own (the test
# command's) pays for every batched file twice: in its batch, and again
# alone, syntax only. A test file compiles at -O0, where generating its code
# costs about a third of parsing it, so compiling each test file alone, from
# its own headers, costs less than the batch and the second pass together,
# and is itself the proof. The tests still link one executable per folder
# and label set. On by default, so that every configuration compiles the
# test files as the test command does: two test files of a folder may then
# each keep a helper of the same name in their anonymous namespaces, and a
# batch that the test command never builds cannot fail where it passed.
option(BRACKWIND_TESTS_ALONE "Compile each test file alone, without batches or the precompiled header" ON)
function(brackwind_unity target)
  if(BRACKWIND_UNITY)
    get_target_property(type ${target} TYPE)
    set(batch ${BRACKWIND_UNITY_BATCH})
    if(type STREQUAL "EXECUTABLE")
      set(batch ${BRACKWIND_UNITY_TEST_BATCH})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A batch's own classes may hold types of its files' anonymous namespaces;
    # the warning is meant for headers, and a batch file is not one.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Each test in a process of its own, discovered when ctest runs (so that
# ctest -R finds one test by name), or, with OFF, one ctest entry per test
# executable that runs all its tests in one process. Starting a sanitized
# test executable (loading it, its globals' shadow, the leak check at exit)
# costs a few tenths of a second, more than most tests take: the test
# command's build (OFF) starts one process per executable instead of one
# per test, and its test phase takes about a third less CPU time. Executables whose
# tests are long runs of the program (LONG) keep one entry per test, so that
# those can run side by side.
option(BRACKWIND_PROCESS_PER_TEST "Give each test its own process and ctest entry" ON)

# One test executable with its label set; its tests are discovered when run
# (or, with BRACKWIND_PROCESS_PER_TEST off and `long` false, it is one ctest
# entry of its own name).
function(brackwind_test_executable exe labels long)
  add_executable(${exe})
  add_dependencies(brackwind_phase ${exe})
  brackwind_test_opt(${exe})
  if(NOT BRACKWIND_TESTS_ALONE)
    brackwind_unity(${exe})
  endif()
  if(BRACKWIND_PCH AND NOT BRACKWIND_TESTS_ALONE)
    brackwind_test_pch()
    target_precompile_headers(${exe} REUSE_FROM brackwind_pch_test)
  elseif(BRACKWIND_PCH)
    brackwind_test_gtest_pch()
    target_precompile_headers(${exe} REUSE_FROM brackwind_pch_gtest)
  endif()
  target_link_libraries(${exe} PRIVATE brackwind_options GTest::gtest GTest::gmock GTest::gtest_main)
  # An empty label would leave LABELS without a value, and the property
  # after it would be taken for one.
  set(label_property "")
  if(labels)
    set(label_property LABELS "${labels}")
  endif()
  set(env_change "")
  if(BRACKWIND_SANITIZE AND labels MATCHES "gpu")
    # The Vulkan loader unloads the software driver before the process ends,
    # and the leak check then finds the driver's own allocations with no
    # module left to name them by. The address and undefined-behaviour checks
    # stay on; the leak check stays on for every test without a GPU device.
    set(env_change ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
  if(NOT BRACKWIND_PROCESS_PER_TEST AND NOT long)
    # --gtest_brief: only the failures' output, as a per-test entry shows.
    add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${exe} PROPERTIES ${label_property} ENVIRONMENT "BRACKWIND_BINARY_DIR=${PROJECT_BINARY_DIR}"
      ${env_change})
    return()
  endif()
  # Long runs start first on a machine with no earlier run's times, so that
  # the short ones fill in beside them rather than wait behind them at the end.
  set(cost_property "")
  if(long)
    set(cost_property COST 100)
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ${label_property} ENVIRONMENT "BRACKWIND_BINARY_DIR=${PROJECT_BINARY_DIR}" ${env_change}
      ${cost_property})
endfunction()

# brackwind_add_test(NAME SOURCES ... LIBS ... [INPUT] [GPU] [OWN] [LONG] [LABELS ...])
#   INPUT: the test reads outside input (ctest -L input selects these).
#   GPU:   the test opens a window or GPU device (run under Xvfb).
#   OWN:   the test keeps an executable named NAME, for a caller that sets
#          properties on it; the others join their folder's executable of the
#          same labels (NAME is then only a name in this file) unless
#          BRACKWIND_UNITY is off.
#   LONG:  (with OWN) each test is a long run of the program: it keeps a
#          ctest entry and a process of its own whatever
#          BRACKWIND_PROCESS_PER_TEST says.
function(brackwind_add_test name)
  cmake_parse_arguments(T "INPUT;GPU;OWN;LONG" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(labels ${T_LABELS})
  if(T_INPUT)
    list(APPEND labels input)
  endif()
  if(T_GPU)
    list(APPEND labels gpu)
  endif()
  # Discovered tests cannot carry a list in a property (the discovery script
  # flattens it), so several labels become one ("input_gpu"); ctest -L takes
  # a regular expression and still finds it by either word.
  string(REPLACE ";" "_" labels "${labels}")
  set(exe ${name})
  if(BRACKWIND_UNITY AND NOT T_OWN)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REPLACE "/" "_" folder "${folder}")
    set(exe "${folder}_tests")
    if(labels)
      string(APPEND exe "_${labels}")
    endif()
  endif()
  if(NOT TARGET ${exe})
    brackwind_test_executable(${exe} "${labels}" ${T_LONG})
  endif()
  target_sources(${exe} PRIVATE ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_LIBS})
  if(BRACKWIND_PCH AND BRACKWIND_TESTS_ALONE)
    # Only a file whose first directive is GoogleTest's include may read the
    # precompiled header (see brackwind_test_gtest_pch).
    foreach(source IN LISTS T_SOURCES)
      get_filename_component(path "${source}" ABSOLUTE)
      file(STRINGS "${path}" first REGEX "^[ \t]*#" LIMIT_COUNT 1)
      if(NOT first STREQUAL "#include <gtest/gtest.h>")
        set_source_files_properties("${path}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
endfunction()

# brackwind_add_fuzzer(NAME SOURCES ... LIBS ... [SEEDS dir] [RUNS n] [MAX_LEN bytes])
# Builds a libFuzzer target (sanitizer build only) with
# - a ctest entry that runs it reproducibly: seed BRACKWIND_FUZZ_SEED, RUNS
#   (default BRACKWIND_FUZZ_RUNS) inputs of at most MAX_LEN bytes (default:
#   libFuzzer's, the largest seed), over its seeds and every past finding in
#   regressions/NAME beside its CMakeLists.txt. Both bounds are counts of
#   work, never of time, so a slow machine runs the same inputs as a fast
#   one; a target whose single inputs are costly bounds that cost itself and
#   takes fewer RUNS, so that each finishes in well under a minute on two
#   cores;
# - a target fuzz-campaign-NAME (and fuzz-campaign for all of them) for a
#   developer's long random search of BRACKWIND_FUZZ_CAMPAIGN_SECONDS, whose
#   findings land in that regressions directory (scripts/fuzz-campaign.sh).
#   Not in Ninja's console pool: the build's job count is the number of
#   searches side by side, each writing its output to a log of its own.
set(BRACKWIND_FUZZ_SEED 1 CACHE STRING "Seed of the fuzz runs in the test suite")
set(BRACKWIND_FUZZ_RUNS 5000 CACHE STRING "Inputs each fuzz target runs in the test suite")
set(BRACKWIND_FUZZ_CAMPAIGN_SECONDS 600 CACHE STRING "Seconds each fuzz target searches in a fuzz campaign")
function(brackwind_add_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS;RUNS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT BRACKWIND_SANITIZE)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE brackwind_options ${F_LIBS} brackwind_sancov brackwind_fuzzer Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")  # support/fuzz_scratch.h
  set(seeds "")
  if(F_SEEDS)
    set(seeds "${F_SEEDS}")
  endif()
  set(runs ${BRACKWIND_FUZZ_RUNS})
  if(F_RUNS)
    set(runs ${F_RUNS})
  endif()
  set(max_len 0)
  if(F_MAX_LEN)
    set(max_len ${F_MAX_LEN})
  endif()
  set(regressions "${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name}")
  add_dependencies(brackwind_phase ${name})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DMODE=check -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus
            -DSEEDS=${seeds} -DREGRESSIONS=${regressions} -DSEED=${BRACKWIND_FUZZ_SEED} -DRUNS=${runs} -DMAX_LEN=${max_len}
            -P "${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  add_custom_target(fuzz-campaign-${name}
    COMMAND ${CMAKE_COMMAND} -DMODE=campaign -DFUZZER=$<TARGET_FILE:${name}>
            -DCORPUS=${PROJECT_BINARY_DIR}/fuzz-campaign/${name} -DSEEDS=${seeds} -DREGRESSIONS=${regressions}
            -DSECONDS=${BRACKWIND_FUZZ_CAMPAIGN_SECONDS} -P "${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake"
    DEPENDS ${name} VERBATIM)
  if(NOT TARGET fuzz-campaign)
    add_custom_target(fuzz-campaign)
  endif()
  add_dependencies(fuzz-campaign fuzz-campaign-${name})
endfunction()

# brackwind_add_bench(NAME SOURCES ... LIBS ... [GBENCH])
function(brackwind_add_bench name)
  cmake_parse_arguments(B "GBENCH" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE brackwind_options ${B_LIBS})
  if(B_GBENCH)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()

# brackwind_add_subsystem(LIBRARY [DEPS ...])
# One library per subsystem from every .cpp in its directory (sub-folders
# included), except the program's entry.
function(brackwind_add_subsystem lib)
  cmake_parse_arguments(S "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    # A subsystem whose folder holds no code yet: its name links nothing.
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE brackwind_options ${S_DEPS})
    return()
  endif()
  add_library(${lib} STATIC ${srcs})
  target_link_libraries(${lib} PUBLIC brackwind_options ${S_DEPS} PRIVATE ${S_PRIVATE_DEPS})
  target_compile_options(${lib} PRIVATE ${BRACKWIND_SANITIZE_CODE})
  brackwind_unity(${lib})
  if(BRACKWIND_PCH)
    target_precompile_headers(${lib} REUSE_FROM brackwind_pch_lib)
  endif()
endfunction()

# brackwind_embed_file(TARGET FILE SYMBOL): compiles the bytes of FILE into
# TARGET as `brackwind::SYMBOL` (const unsigned char[]) and `SYMBOL_size`.
function(brackwind_embed_file target file symbol)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
