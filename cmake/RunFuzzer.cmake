# Runs one fuzz target. Two modes:
#
# MODE=check (the test suite): a reproducible run. A fixed SEED and a fixed
# number of RUNS over the seeds and every past finding (REGRESSIONS), on a
# fresh copy of the working corpus: the same build gives the same inputs
# every time, so a clean run cannot fail on a finding that the previous run
# did not reach. Past findings are replayed first, whatever they are.
#
# MODE=campaign (a developer's long search): a random seed for SECONDS, on a
# working corpus kept between campaigns (CORPUS). A finding is written into
# REGRESSIONS in the source tree, where every later check replays it: fix the
# fault, then commit the input with the fix.
if(NOT MODE)
  set(MODE check)
endif()
set(inputs "")
foreach(dir IN ITEMS "${SEEDS}" "${REGRESSIONS}")
  if(dir AND IS_DIRECTORY "${dir}")
    list(APPEND inputs "${dir}")
  endif()
endforeach()

if(MODE STREQUAL "check")
  file(REMOVE_RECURSE "${CORPUS}")
  file(MAKE_DIRECTORY "${CORPUS}")
  # Addresses reach the search through compared values (pointers, heap
  # addresses): without address randomisation they are the same every run.
  set(fixed_addresses "")
  find_program(SETARCH setarch)
  if(SETARCH)
    execute_process(COMMAND "${SETARCH}" -R true RESULT_VARIABLE setarch_rc OUTPUT_QUIET ERROR_QUIET)
    if(setarch_rc EQUAL 0)
      set(fixed_addresses "${SETARCH}" -R)
    endif()
  endif()
  # Files the target writes go to one fixed folder (support/fuzz_scratch.h).
  set(scratch "${CORPUS}-scratch")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  # Nothing on a timer: no rereading of the corpus directory every second
  # (-reload=0), and no release of free memory to the system every few
  # seconds by the sanitizer's allocator. Either makes the search depend on
  # the machine's speed and load.
  set(asan_options "allocator_release_to_os_interval_ms=-1")
  # The largest input the search makes; 0 leaves libFuzzer's own bound (the
  # largest seed).
  set(max_len "")
  if(MAX_LEN AND NOT MAX_LEN EQUAL 0)
    set(max_len "-max_len=${MAX_LEN}")
  endif()
  if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
    set(asan_options "$ENV{ASAN_OPTIONS}:${asan_options}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "BRACKWIND_FUZZ_SCRATCH=${scratch}" "ASAN_OPTIONS=${asan_options}"
                          ${fixed_addresses} "${FUZZER}" -seed=${SEED} -runs=${RUNS} ${max_len} -reload=0 -timeout=10
                          -rss_limit_mb=4096
                          -print_final_stats=1 -artifact_prefix=${CORPUS}/ "${CORPUS}" ${inputs}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fuzz target ${FUZZER} failed (${rc}) with -seed=${SEED} -runs=${RUNS}; the input that "
                        "failed is in ${CORPUS}. Add it to ${REGRESSIONS} with the fix.")
  endif()
elseif(MODE STREQUAL "campaign")
  file(MAKE_DIRECTORY "${CORPUS}")
  file(MAKE_DIRECTORY "${REGRESSIONS}")
  # Campaigns run side by side: each writes to a log of its own, and only
  # its end is printed (the coverage reached, or the fault found).
  set(log "${CORPUS}.log")
  execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096
                          -print_final_stats=1 -artifact_prefix=${REGRESSIONS}/ "${CORPUS}" ${inputs}
                  OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE rc)
  get_filename_component(target "${FUZZER}" NAME)
  if(rc EQUAL 0)
    # The coverage reached and the final statistics.
    file(STRINGS "${log}" progress REGEX "^#[0-9]+.* cov: ")
    file(STRINGS "${log}" stats REGEX "^stat::")
    list(POP_BACK progress last)
    list(JOIN stats "\n" stats)
    message(STATUS "${target} (output in ${log}):\n${last}\n${stats}")
  else()
    # The end of the log, with the report of the fault.
    file(SIZE "${log}" size)
    set(offset 0)
    if(size GREATER 12000)
      math(EXPR offset "${size} - 12000")
    endif()
    file(READ "${log}" tail OFFSET ${offset})
    message(STATUS "${target} (output in ${log}):\n...${tail}")
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fuzz target ${FUZZER} found a fault (${rc}). The input is now a regression input in "
                        "${REGRESSIONS}: fix the fault and commit the input with the fix.")
  endif()
else()
  message(FATAL_ERROR "Unknown MODE ${MODE}")
endif()
