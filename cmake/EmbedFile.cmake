# Writes OUTPUT: a C++ file that defines the bytes of INPUT as
# `const unsigned char SYMBOL[]` and their count as `const size_t SYMBOL_size`
# inside namespace brackwind.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time; do not edit.\n#include <cstddef>\n\nnamespace brackwind {\nextern const unsigned char ${SYMBOL}[];\nextern const size_t ${SYMBOL}_size;\nalignas(8) const unsigned char ${SYMBOL}[] = {${bytes}};\nconst size_t ${SYMBOL}_size = ${count};\n}  // namespace brackwind\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
