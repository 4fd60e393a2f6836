# Runs one fuzz target for a bounded time on a fresh copy of its seeds.
file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}")
set(args "${CORPUS}")
if(SEEDS AND EXISTS "${SEEDS}")
  list(APPEND args "${SEEDS}")
endif()
execute_process(COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096
                        -print_final_stats=1 -artifact_prefix=${CORPUS}/ ${args}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz target ${FUZZER} failed (${rc}); the input that failed is in ${CORPUS}")
endif()
