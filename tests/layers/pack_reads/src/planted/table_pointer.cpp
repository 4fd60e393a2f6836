// An open kept in a table and called through it: no call names it.
#include <cstdio>

namespace brackwind {

using Opener = std::FILE* (*)(const char*, const char*);
extern const Opener kOpeners[];
const Opener kOpeners[] = {&std::fopen};

}  // namespace brackwind
