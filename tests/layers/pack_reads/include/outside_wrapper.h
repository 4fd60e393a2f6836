#pragma once
// A header from outside the program's sources (as a library's would be)
// whose template opens the file it is given: the open lies in the
// template's code, not in the reader that calls it.
#include <cstdio>

template <class Path>
[[gnu::noinline]] std::FILE* OpenThroughTemplate(const Path& path) {
  return std::fopen(path.c_str(), "rb");
}
