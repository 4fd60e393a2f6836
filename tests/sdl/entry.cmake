# The program's entry: command line, game paths, log, run scripts and
# portable installations.
brackwind_add_test(game_paths_test SOURCES game_paths_test.cpp LIBS brackwind_shell brackwind_test_support)
brackwind_add_test(log_test SOURCES log_test.cpp LIBS brackwind_shell brackwind_test_support)
brackwind_add_test(run_script_test INPUT SOURCES run_script_test.cpp LIBS brackwind_shell brackwind_test_support)
brackwind_add_test(portable_test SOURCES portable_test.cpp LIBS brackwind_shell brackwind_test_support)
# Runs the real program, so the program must be built first.
brackwind_add_test(command_line_test OWN INPUT SOURCES command_line_test.cpp LIBS brackwind_shell brackwind_test_support)
if(TARGET command_line_test)
  add_dependencies(command_line_test brackwind)
  target_compile_definitions(command_line_test PRIVATE BRACKWIND_PROGRAM_PATH="$<TARGET_FILE:brackwind>")
endif()
