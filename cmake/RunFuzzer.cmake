# Runs one fuzz target. Two modes:
#
# MODE=check (the test suite): a reproducible run. A fixed SEED and a fixed
# number of RUNS over the seeds and every past finding (REGRESSIONS), on a
# fresh copy of the working corpus: the same build gives the same inputs
# every time, so a clean run cannot fail on a finding that the previous run
# did not reach. Past findings are replayed first, whatever they are.
#
# MODE=campaign (a developer's long search): a random seed for SECONDS, on a
# working corpus kept between campaigns (CORPUS). libFuzzer writes what it
# finds into CORPUS-artifacts; a crash or a sanitizer's report is copied into
# REGRESSIONS in the source tree, where every later check replays it (fix the
# fault, then commit the input with the fix), while a timeout, a slow input
# or an input over the memory limit stays in CORPUS-artifacts with a line
# saying so.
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
  # The files the inputs became are of no use after the run, a failed one's
  # included (its input is kept in the corpus).
  file(REMOVE_RECURSE "${scratch}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fuzz target ${FUZZER} failed (${rc}) with -seed=${SEED} -runs=${RUNS}; the input that "
                        "failed is in ${CORPUS}. Add it to ${REGRESSIONS} with the fix.")
  endif()
elseif(MODE STREQUAL "campaign")
  file(MAKE_DIRECTORY "${CORPUS}")
  # What the search writes goes to the campaign's own folder first: a
  # timeout or a slow input on a busy machine is no fault of the target, and
  # only a crash or a sanitizer's report becomes a regression input below.
  set(artifacts "${CORPUS}-artifacts")
  file(MAKE_DIRECTORY "${artifacts}")
  file(GLOB before LIST_DIRECTORIES false "${artifacts}/*")
  # Campaigns run side by side: each writes to a log of its own, and only
  # its end is printed (the coverage reached, or the fault found).
  set(log "${CORPUS}.log")
  # Files the target writes go to a folder of the campaign's own, emptied
  # before and removed after, as in a check: nothing is left in the system's
  # temporary folder.
  set(scratch "${CORPUS}-scratch")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "BRACKWIND_FUZZ_SCRATCH=${scratch}"
                          "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096
                          -print_final_stats=1 -artifact_prefix=${artifacts}/ "${CORPUS}" ${inputs}
                  OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${scratch}")
  get_filename_component(target "${FUZZER}" NAME)
  file(GLOB after LIST_DIRECTORIES false "${artifacts}/*")
  set(findings "")
  set(slow "")
  foreach(path IN LISTS after)
    list(FIND before "${path}" seen)
    if(NOT seen EQUAL -1)
      continue()
    endif()
    get_filename_component(name "${path}" NAME)
    if(name MATCHES "^(crash|leak)-")
      file(COPY "${path}" DESTINATION "${REGRESSIONS}")
      list(APPEND findings "${REGRESSIONS}/${name}")
    else()
      # timeout-, slow-unit-, oom-: kept here to replay by hand.
      list(APPEND slow "${path}")
    endif()
  endforeach()
  file(READ "${log}" text)
  if(findings STREQUAL "")
    # The last coverage line and the final statistics. The log is searched
    # as text: read as a list, a line holding "[" or "]" (a mutation's
    # dictionary entry, a path) would swallow the separators after it.
    set(last "")
    set(rest "${text}")
    while(NOT rest STREQUAL "")
      string(FIND "${rest}" " cov: " at REVERSE)
      if(at EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${rest}" 0 ${at} head)
      string(FIND "${head}" "\n" start REVERSE)
      math(EXPR start "${start} + 1")
      string(SUBSTRING "${rest}" ${start} -1 line)
      string(FIND "${line}" "\n" stop)
      if(NOT stop EQUAL -1)
        string(SUBSTRING "${line}" 0 ${stop} line)
      endif()
      if(line MATCHES "^#[0-9]+")
        set(last "${line}")
        break()
      endif()
      string(SUBSTRING "${rest}" 0 ${start} rest)
    endwhile()
    string(REGEX MATCHALL "\nstat::[^\n]*" stats "${text}")
    list(JOIN stats "" stats)
    string(STRIP "${stats}" stats)
    message(STATUS "${target} (output in ${log}):\n${last}\n${stats}")
  else()
    # The end of the log, with the report of the fault.
    string(LENGTH "${text}" size)
    set(offset 0)
    if(size GREATER 12000)
      math(EXPR offset "${size} - 12000")
    endif()
    string(SUBSTRING "${text}" ${offset} -1 tail)
    message(STATUS "${target} (output in ${log}):\n...${tail}")
  endif()
  foreach(path IN LISTS slow)
    message(STATUS "${target}: ${path} took too long or too much memory on this run; it is kept in the campaign's "
                   "folder, not as a regression input: replay it alone (${FUZZER} ${path}) to tell a fault from a "
                   "busy machine.")
  endforeach()
  if(NOT findings STREQUAL "")
    list(JOIN findings " " findings)
    message(FATAL_ERROR "fuzz target ${FUZZER} found a fault. The input is now a regression input: ${findings}. "
                        "Fix the fault and commit the input with the fix.")
  elseif(NOT rc EQUAL 0 AND slow STREQUAL "")
    message(FATAL_ERROR "fuzz target ${FUZZER} ended with status ${rc} and left no input (output in ${log}).")
  endif()
else()
  message(FATAL_ERROR "Unknown MODE ${MODE}")
endif()
