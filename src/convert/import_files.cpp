/*
 * Writes files so that failures are noticed, and picks apart the cartridge's manifest and raw
 * bytes. The replacing and JSON writers both go through WriteFileChecked, and the manifest reader
 * feeds each line to ParseManifestLine, which eats the line from the front field by field. Apart
 * from the counter for temporary names, the functions share no state.
 */
#include "convert/import_files.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brackwind {

bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  // An empty span may have a null data pointer, so it skips fwrite and leaves an empty file. A
  // short write still goes on to the close, which releases the handle.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close flushes the last buffer: a full disk often shows only here.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

bool WriteFileChecked(const std::filesystem::path& path, std::string_view text) {
  return WriteFileChecked(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool ReplaceFileChecked(const std::filesystem::path& path, std::string_view bytes) {
  // The process id keeps two processes apart and the counter keeps the threads and calls of one
  // process apart, as in "a.json.4711-0.tmp".
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temporary = path;
  temporary += fmt::format(".{}-{}.tmp", getpid(), counter.fetch_add(1));
  std::error_code error;
  if (!WriteFileChecked(temporary, bytes)) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  // The temporary differs from the target only by its suffix, so both lie in one directory, and
  // the rename does not have to cross file systems, which it could not do.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

std::optional<std::string> WriteJsonFile(const std::filesystem::path& path, const nlohmann::ordered_json& document,
                                         int indent) {
  std::string text;
  try {
    // Names copied from the cartridge may hold bytes that are no UTF-8.
    text = document.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return fmt::format("{} cannot be written.", path.string());
  }
  text += '\n';
  if (!WriteFileChecked(path, text)) {
    return fmt::format("{} cannot be written.", path.string());
  }
  return std::nullopt;
}

namespace {

// The carriage return counts as blank so that the last field of a CRLF line does not keep it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
}

std::string_view TakeWord(std::string_view& text) {
  SkipBlanks(text);
  size_t n = 0;
  while (n < text.size() && !IsBlank(text[n])) {
    ++n;
  }
  const std::string_view word = text.substr(0, n);
  text.remove_prefix(n);
  return word;
}

// from_chars accepts no "0x": for "0x1F" in base 16 it would read 0 and leave "x1F" for the next
// field. A value too large for T fails too.
template <typename T>
bool TakeNumber(std::string_view& text, int base, T& value) {
  SkipBlanks(text);
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || next == text.data()) {
    return false;
  }
  text.remove_prefix(static_cast<size_t>(next - text.data()));
  return true;
}

}  // namespace

std::optional<ManifestLine> ParseManifestLine(std::string_view line) {
  ManifestLine parsed;
  if (!TakeNumber(line, 16, parsed.offset) || !TakeNumber(line, 10, parsed.size)) {
    return std::nullopt;
  }
  const std::string_view kind = TakeWord(line);
  const std::string_view name = TakeWord(line);
  if (kind.empty() || name.empty()) {
    return std::nullopt;
  }
  parsed.kind = std::string(kind);
  parsed.name = std::string(name);
  return parsed;
}

// With "100 32 pic a", "120 16 pad padding" and "130 8 pic b", a first ends at 0x120, is stretched
// to 0x130 when b arrives, and b ends at 0x138. The next offset is taken as it comes, so the lines
// have to be in ascending order.
std::vector<ManifestEntry> ReadManifestEntries(std::string_view manifest) {
  std::vector<ManifestEntry> entries;
  ForEachManifestLine(manifest, [&](std::string_view text) {
    const std::optional<ManifestLine> line = ParseManifestLine(text);
    if (line && line->name != "padding") {
      if (!entries.empty()) {
        entries.back().end = line->offset;
      }
      entries.push_back({line->offset, line->offset + line->size, line->name});
    }
    return true;
  });
  return entries;
}

std::vector<size_t> FindBigEndianPattern(std::span<const uint8_t> bytes, uint32_t w0, uint32_t w1,
                                         size_t patternOffset, size_t recordLength) {
  std::vector<size_t> found;
  if (recordLength > bytes.size()) {
    return found;
  }
  // Steps by words, not by records, so matches may overlap. For 40 bytes and records of 16, the
  // last i is 24.
  for (size_t i = 0; i + recordLength <= bytes.size(); i += 4) {
    const uint8_t* at = bytes.data() + i + patternOffset;
    if (LoadBigEndian32(at) == w0 && LoadBigEndian32(at + 4) == w1) {
      found.push_back(i);
    }
  }
  return found;
}

// Copies of the value are placed ever lower until one is cut off or ends at bit 0. For 19 in 5
// bits, 19 << 3 = 152 and 19 >> 2 = 4 give 156. With 0 bits the shift would never fall and the
// loop never end.
int ExpandChannelTo8(int value, int bits) {
  int result = 0;
  for (int shift = 8 - bits;; shift -= bits) {
    if (shift >= 0) {
      result |= value << shift;
    } else {
      result |= value >> -shift;
      break;
    }
    if (shift == 0) {
      break;
    }
  }
  return result;
}

}  // namespace brackwind
