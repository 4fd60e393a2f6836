#pragma once
// Reads PNG files back with Python's imaging library, a decoder independent
// of ours, as text: "<mode> <width>x<height>" and then, for RGBA pictures,
// the pixels as hex; for palette pictures the indices and then the used
// palette entries as RGBA hex.
#include <cstdio>
#include <filesystem>
#include <string>

namespace brackwind::test {

inline std::string PilDescribe(const std::filesystem::path& png) {
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "out = '%s %dx%d' % (im.mode, im.size[0], im.size[1])\n"
      "if im.mode == 'P':\n"
      "    idx = list(im.getdata())\n"
      "    pal = im.convert('RGBA').getdata()\n"
      "    colours = {}\n"
      "    for i, c in zip(idx, pal): colours[i] = c\n"
      "    out += ' ' + ','.join('%d' % i for i in idx)\n"
      "    out += ' ' + ','.join('%d=%02x%02x%02x%02x' % ((k,) + colours[k]) for k in sorted(colours))\n"
      "else:\n"
      "    out += ' ' + im.convert('RGBA').tobytes().hex()\n"
      "print(out)\n";
  const std::filesystem::path scriptPath = png.parent_path() / "pil_describe.py";
  if (std::FILE* file = std::fopen(scriptPath.c_str(), "w")) {
    std::fputs(script.c_str(), file);
    std::fclose(file);
  }
  const std::string command = "/usr/bin/python3 '" + scriptPath.string() + "' '" + png.string() + "' 2>&1";
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, n);
    }
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') {
    output.pop_back();
  }
  return output;
}

inline std::string Hex(const uint8_t* bytes, size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace brackwind::test
