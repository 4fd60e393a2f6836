// Times each reader of a pack's JSON at its bound, in the shape that costs
// it most: one object of many small members (a font layout's extra member
// of 100,000 keys, 1.1 MB), then one object filling the whole 32 MiB a
// document may hold, and one at the bound of each document that has a
// smaller one of its own (a font layout, pack.json). Beside each, the same
// text parsed plainly by the library (sorted members) as the run's
// reference, and the library's own order-keeping parse on a tenth of the
// keys, whose cost grows with the square of the members.
//
// Usage: bench-pack-json
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sdl/pack_file.h"

namespace fs = std::filesystem;
using namespace brackwind;

namespace {

// One object of `keys` members, each a distinct short key with a small
// number, as an extra member of a layout would hold; `limit` caps the text.
std::string WideObject(size_t keys, size_t limit = SIZE_MAX) {
  std::string text = "{\"glyphs\": {\"65\": 1}, \"extra\": {";
  for (size_t i = 0; i < keys; ++i) {
    std::string member = (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i % 10);
    if (text.size() + member.size() + 2 > limit) break;
    text += member;
  }
  text += "}}";
  return text;
}

double Seconds(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) {
    std::fprintf(stderr, "a parse failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Row(const char* shape, const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  const double plain = Seconds([&] { return !nlohmann::json::parse(text).is_discarded(); });
  const PackEntry entry = PackTreeRoot(file.parent_path()) / file.filename();
  const double json = Seconds([&] { return ReadPackJson(entry).has_value(); });
  const double ordered = Seconds([&] { return ReadPackOrderedJson(entry).has_value(); });
  const double fromText = Seconds([&] { return ParsePackJson(text).has_value(); });
  std::printf("%-34s %9.2f MB  plain parse %7.3f s  ReadPackJson %7.3f s  ReadPackOrderedJson %7.3f s"
              "  ParsePackJson %7.3f s\n",
              shape, static_cast<double>(text.size()) / 1e6, plain, json, ordered, fromText);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "brackwind-bench-pack-json-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const size_t bound = static_cast<size_t>(PackFileLimitOf(PackFileKind::kDocument).bytes);

  Row("one object, 100,000 members", root / "wide.json", WideObject(100'000));
  Row("one object at the 32 MiB bound", root / "bound.json", WideObject(SIZE_MAX, bound));
  // The documents held to a bound of their own, at it.
  Row("one object at a font layout's bound", root / "fonts.json",
      WideObject(SIZE_MAX, static_cast<size_t>(PackFileLimitOf(PackFileKind::kFontLayout).bytes)));
  Row("one object at pack.json's bound", root / "pack.json",
      WideObject(SIZE_MAX, static_cast<size_t>(PackFileLimitOf(PackFileKind::kPackDescription).bytes)));

  // The library's own order-keeping parse, which every ordered read took
  // before, on 10,000 and 20,000 members: twice the members, four times
  // the time.
  for (const size_t keys : {size_t{10'000}, size_t{20'000}}) {
    const std::string text = WideObject(keys);
    const double library = Seconds([&] { return !nlohmann::ordered_json::parse(text).is_discarded(); });
    const double plain = Seconds([&] { return !nlohmann::json::parse(text).is_discarded(); });
    std::printf("library ordered parse, %6zu members  %7.3f s  (plain parse %7.3f s)\n", keys, library, plain);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
