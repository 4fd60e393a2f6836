// The player's settings are the program's own file, listed with its reason.
#include <fstream>

void ReadsSettings(const char* path) { std::ifstream file(path); }
