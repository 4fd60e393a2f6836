// Writes the tests' fixture data root into the directory given, so that the
// program can be started on it: brackwind --data-dir DIRECTORY.
#include <iostream>

#include "support/data_root_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: write-fixture-root DIRECTORY\n";
    return 1;
  }
  if (std::optional<std::string> error = brackwind::test::WriteFixtureDataRoot(argv[1])) {
    std::cerr << *error << "\n";
    return 1;
  }
  return 0;
}
