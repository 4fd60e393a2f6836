# Adapts one Metal source written by spirv-cross (FILE, rewritten in place)
# to how SDL's GPU interface binds Metal shaders, and checks the result.
#
# - Buffer indices: SDL binds a stage's uniform buffers first, from
#   [[buffer(0)]], and its storage buffers after them. spirv-cross numbers
#   both from the binding decorations, so a stage with a uniform block and
#   a storage buffer gets [[buffer(0)]] twice; storage buffers move up by
#   the number of uniform buffers.
# - Specialisation constants: SDL cannot hand Metal function constants to a
#   shader, so each one becomes a macro BRACKWIND_CONSTANT_<id> with its default
#   value, which the program sets by prepending #define lines.
# - The build fails when a stage still declares one [[buffer(n)]] twice or a
#   function constant is left.
cmake_minimum_required(VERSION 3.25)
file(READ "${FILE}" msl)

set(spec_pattern "constant ([a-z0-9]+) ([A-Za-z0-9_]+)_tmp \\[\\[function_constant\\(([0-9]+)\\)\\]\\];\nconstant [a-z0-9]+ [A-Za-z0-9_]+ = is_function_constant_defined\\([A-Za-z0-9_]+\\) \\? [A-Za-z0-9_]+ : ([^;\n]+);")
# (Matches hold semicolons, so they are taken one at a time, not as a list.)
while(TRUE)
  string(REGEX MATCH "${spec_pattern}" spec "${msl}")
  if(spec STREQUAL "")
    break()
  endif()
  string(REGEX REPLACE "${spec_pattern}"
         "#ifndef BRACKWIND_CONSTANT_\\3\n#define BRACKWIND_CONSTANT_\\3 \\4\n#endif\nconstant \\1 \\2 = BRACKWIND_CONSTANT_\\3;" replacement "${spec}")
  string(REPLACE "${spec}" "${replacement}" msl "${msl}")
endwhile()

string(REGEX MATCH "(vertex|fragment|kernel) [^\n]* main0\\([^\n]*\\)" entry "${msl}")
if(entry STREQUAL "")
  message(FATAL_ERROR "${FILE}: no entry point main0")
endif()
string(REGEX MATCHALL "constant [A-Za-z0-9_]+& [A-Za-z0-9_]+ \\[\\[buffer\\([0-9]+\\)\\]\\]" uniforms "${entry}")
list(LENGTH uniforms uniform_count)
set(fixed_entry "${entry}")
string(REGEX MATCHALL "device [A-Za-z0-9_]+& [A-Za-z0-9_]+ \\[\\[buffer\\([0-9]+\\)\\]\\]" storages "${entry}")
foreach(storage IN LISTS storages)
  string(REGEX REPLACE ".*\\[\\[buffer\\(([0-9]+)\\)\\]\\]" "\\1" binding "${storage}")
  math(EXPR index "${binding} + ${uniform_count}")
  string(REGEX REPLACE "\\[\\[buffer\\([0-9]+\\)\\]\\]" "[[buffer(${index})]]" moved "${storage}")
  string(REPLACE "${storage}" "${moved}" fixed_entry "${fixed_entry}")
endforeach()
string(REPLACE "${entry}" "${fixed_entry}" msl "${msl}")

string(REGEX MATCHALL "\\[\\[buffer\\([0-9]+\\)\\]\\]" buffers "${fixed_entry}")
set(seen "")
foreach(buffer IN LISTS buffers)
  string(REGEX REPLACE "[^0-9]" "" number "${buffer}")
  if(number IN_LIST seen)
    message(FATAL_ERROR "${FILE}: the entry point declares [[buffer(${number})]] twice:\n${fixed_entry}")
  endif()
  list(APPEND seen "${number}")
endforeach()
if(msl MATCHES "function_constant")
  message(FATAL_ERROR "${FILE}: a function constant is left; SDL cannot set it")
endif()
file(WRITE "${FILE}" "${msl}")
