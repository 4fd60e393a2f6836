#pragma once
// A reader's reason for refusing a file, in the words a player reads.
#include <string>
#include <string_view>

namespace brackwind {

// `reason` with the JSON library's messages made plain: the library's tag
// goes, and a syntax error keeps its line, column and what was expected
// but not the bytes the parser last read, which come from the damaged file
// itself. Whatever else is not UTF-8 becomes U+FFFD, so that a window can
// show the text as it is.
std::string PlainRefusalReason(std::string_view reason);

}  // namespace brackwind
