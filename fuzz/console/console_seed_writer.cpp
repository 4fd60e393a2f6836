// Writes the console fuzzer's seeds: the synthetic cartridge program of the
// console tests with each of its scenario words.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (program.empty()) {
    return 1;
  }
  for (char scenario = 1; scenario <= 6; ++scenario) {
    std::ofstream out(std::string(argv[2]) + "/scenario-" + std::to_string(scenario), std::ios::binary);
    const char word[4] = {0, 0, 0, scenario};
    out.write(word, 4);
    out.write(program.data(), static_cast<std::streamsize>(program.size()));
    if (!out) {
      return 1;
    }
  }
  return 0;
}
