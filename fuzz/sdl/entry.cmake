brackwind_add_fuzzer(fuzz_run_script SOURCES fuzz_run_script.cpp LIBS brackwind_app brackwind_shell SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/script")
