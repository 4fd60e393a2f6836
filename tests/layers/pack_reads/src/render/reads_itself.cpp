// A reader that opens and parses a pack's file itself: every line the check
// must find is marked "found", every line it must pass is marked "passed".
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

void ReadsItself(const char* path) {
  std::ifstream file(path);                                          // found: a file stream
  const auto document = nlohmann::json::parse(file);                 // found: a JSON parse
  std::FILE* in = std::fopen(path, "rb");                            // found: fopen
  nlohmann::ordered_json ordered;                                    // found: ordered_json
  std::FILE* out = std::fopen(path, "wb");                           // passed: a write
  const char* text = "std::ifstream in a string is no read";         // passed: a string
  // std::ifstream named in a comment is no read either                  passed: a comment
}

int ChecksOnly(const char* path) {
  return ::open(path, 0);  // not a pack read: passed, it only checks the entry opens
}

int OpensItself(const char* path) {
  return ::open(path, 0);                                            // found: open()
}
