// The program's entry. The command line and the game arrive with the shell.
#include <cstdio>

int main(int, char**) {
  std::puts("brackwind");
  return 0;
}
