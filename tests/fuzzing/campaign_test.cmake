cmake_policy(VERSION 3.25)
# Runs RunFuzzer.cmake's campaign mode on stand-in fuzzers (shell scripts
# that print a libFuzzer-like log and leave artifacts) and checks where each
# artifact ends up and what the campaign prints.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")

# Writes an executable stand-in named NAME that prints LOG (to standard
# error, as libFuzzer does), writes ARTIFACT under -artifact_prefix and
# exits with STATUS.
function(stand_in name log artifact status)
  set(script "${WORK}/${name}")
  file(WRITE "${WORK}/${name}.log-text" "${log}")
  file(WRITE "${script}" "#!/bin/sh
for a in \"$@\"; do case \"$a\" in -artifact_prefix=*) prefix=\"\${a#-artifact_prefix=}\";; esac; done
cat '${WORK}/${name}.log-text' >&2
if [ -n '${artifact}' ]; then printf 'input' > \"\${prefix}${artifact}\"; fi
exit ${status}
")
  file(CHMOD "${script}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# Runs a campaign of NAME; sets RC and OUT in the caller.
function(campaign name)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DMODE=campaign "-DFUZZER=${WORK}/${name}"
                          "-DCORPUS=${WORK}/campaign/${name}" "-DREGRESSIONS=${WORK}/regressions/${name}"
                          -DSECONDS=1 -P "${RUN_FUZZER}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(RC "${rc}" PARENT_SCOPE)
  set(OUT "${out}${err}" PARENT_SCOPE)
endfunction()

macro(fail what)
  string(APPEND failures "\n${what}")
endmacro()

function(regressions_of name result)
  file(GLOB found LIST_DIRECTORIES false "${WORK}/regressions/${name}/*")
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# A clean search whose log holds brackets and semicolons (dictionary
# entries, paths), with one slow input.
string(CONCAT log "INFO: Seed: 1\n[path] one [\n#2\tINITED cov: 5 ft: 5 corp: 1/1b exec/s: 0 rss: 30Mb\n"
        "#7\tNEW    cov: 6 ft: 7 corp: 2/3b lim: 4 exec/s: 0 rss: 30Mb L: 2/2 MS: 1 CMP- DE: \"[x;\"-\n"
        "a line ] that closes; nothing\n#99\tREDUCE cov: 8 ft: 9 corp: 3/9b lim: 4 exec/s: 0 rss: 31Mb MS: 2 [;-\n"
        "#100\tDONE   cov: 9 ft: 10 corp: 3/9b lim: 4 exec/s: 0 rss: 31Mb\nDone 100 runs in 1 second(s)\n"
        "stat::number_of_executed_units: 100\nstat::peak_rss_mb: 31\n")
stand_in(clean "${log}" "slow-unit-aa" 0)
campaign(clean)
regressions_of(clean found)
if(NOT (RC EQUAL 0))
  fail("a clean search with a slow input ends well (status ${RC}):\n${OUT}")
endif()
if(NOT (found STREQUAL ""))
  fail("a slow input is no regression input: ${found}")
endif()
if(NOT (EXISTS "${WORK}/campaign/clean-artifacts/slow-unit-aa"))
  fail("the slow input stays in the campaign's folder")
endif()
string(FIND "${OUT}" "#100\tDONE   cov: 9 ft: 10 corp: 3/9b lim: 4 exec/s: 0 rss: 31Mb\nstat::number_of_executed_units: 100\nstat::peak_rss_mb: 31\n" at)
if(NOT (NOT at EQUAL -1))
  fail("the summary is the last coverage line and the statistics:\n${OUT}")
endif()
foreach(earlier IN ITEMS "INITED" "REDUCE" "[path]" "closes")
  string(FIND "${OUT}" "${earlier}" at)
  if(NOT (at EQUAL -1))
    fail("the summary holds no earlier line (${earlier}):\n${OUT}")
  endif()
endforeach()
string(FIND "${OUT}" "slow-unit-aa took too long or too much memory" at)
if(NOT (NOT at EQUAL -1))
  fail("a line says where the slow input is:\n${OUT}")
endif()

# A timeout ends the search: kept aside, said, and not a failure.
stand_in(timed "#5\tNEW cov: 3\n==1== ERROR: libFuzzer: timeout after 11 seconds\n" "timeout-bb" 70)
campaign(timed)
regressions_of(timed found)
if(NOT (RC EQUAL 0))
  fail("a timeout is not a finding (status ${RC}):\n${OUT}")
endif()
if(NOT (found STREQUAL ""))
  fail("a timeout is no regression input: ${found}")
endif()
string(FIND "${OUT}" "campaign/timed-artifacts/timeout-bb took too long" at)
if(NOT (NOT at EQUAL -1))
  fail("a line says where the timeout input is:\n${OUT}")
endif()

# A crash (a sanitizer's report) becomes a regression input, and the
# campaign fails with its report.
stand_in(crashing "#5\tNEW cov: 3\n==1==ERROR: AddressSanitizer: heap-buffer-overflow\nSUMMARY: AddressSanitizer\n"
         "crash-cc" 1)
campaign(crashing)
regressions_of(crashing found)
if(NOT (NOT RC EQUAL 0))
  fail("a crash fails the campaign")
endif()
if(NOT (found STREQUAL "${WORK}/regressions/crashing/crash-cc"))
  fail("a crash is a regression input: ${found}")
endif()
string(FIND "${OUT}" "heap-buffer-overflow" at)
if(NOT (NOT at EQUAL -1))
  fail("the report is printed:\n${OUT}")
endif()

# A leak is a sanitizer's report too.
stand_in(leaking "==1==ERROR: LeakSanitizer: detected memory leaks\n" "leak-dd" 1)
campaign(leaking)
regressions_of(leaking found)
if(NOT (found STREQUAL "${WORK}/regressions/leaking/leak-dd"))
  fail("a leak is a regression input: ${found}")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "fuzz campaign bookkeeping: all cases hold")
