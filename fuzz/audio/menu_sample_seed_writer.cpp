// Writes the seed corpus of the menu sound fuzz target: the menu pack
// fixture's kind of file (unsigned 8-bit mono at the mixer's rate), and
// files the loader converts (another rate, two channels, 16 bits), files at
// and past the edges of the rates it takes, and one without its RIFF header.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/menu_pack_fixture.h"
#include "support/temp_dir.h"

namespace {

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A RIFF WAVE file of 16-bit samples.
std::vector<uint8_t> Wav16(uint16_t channels, uint32_t rate, size_t frames) {
  std::vector<uint8_t> out;
  const uint32_t bytes = static_cast<uint32_t>(frames * channels * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  Put(out, 36 + bytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, channels, 2);
  Put(out, rate, 4);
  Put(out, rate * channels * 2, 4);
  Put(out, channels * 2u, 2);
  Put(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put(out, bytes, 4);
  for (size_t i = 0; i < frames * channels; ++i) Put(out, static_cast<uint32_t>((i % 40 < 20 ? 9000 : -9000) & 0xFFFF), 2);
  return out;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  brackwind::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: menu_sample_seed_writer <dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::vector<uint8_t> tone(400);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(i % 20 < 10 ? 160 : 96);
  Write(out / "menu.wav", brackwind::test::EncodeWav8(tone, 11025));
  Write(out / "rate.wav", brackwind::test::EncodeWav8(tone, 22050));
  Write(out / "stereo16.wav", Wav16(2, 44100, 120));
  // The rates a mix buffer plays, at their edges, and one past each.
  for (const uint32_t rate : {1u, 99u, 100u, 100000u, 100001u, 2147483647u}) {
    Write(out / ("rate-" + std::to_string(rate) + ".wav"), brackwind::test::EncodeWav8(tone, rate));
  }
  // The decoder also takes a file that begins with the form type, without
  // the RIFF header.
  const std::vector<uint8_t> whole = brackwind::test::EncodeWav8(tone, 11025);
  Write(out / "headerless.wav", std::vector<uint8_t>(whole.begin() + 8, whole.end()));
  return 0;
}
