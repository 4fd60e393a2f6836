// The glTF container reader. Input: one byte choosing the container (even:
// GLB, odd: JSON), then the file. A file "buffer.bin" of 64 bytes lies in
// the document's folder so that file URIs can succeed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <nlohmann/json.hpp>

#include "render/gltf_reader.h"
#include "support/fuzz_scratch.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace {
const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    auto d = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-gltf-reader");
    brackwind::test::WriteFile(d / "buffer.bin", std::string(64, '\x5a'));
    return d;
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)removedAtExit;
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto path = Folder() / ((data[0] & 1) ? "doc.gltf" : "doc.glb");
  const auto document = brackwind::ParseGltfDocument(brackwind::test::EntryAt(path), std::span<const uint8_t>(data + 1, size - 1));
  if (!document) return 0;
  // Every rebased view lies inside the bytes.
  const auto& views = document->json["bufferViews"];
  if (views.is_array()) {
    for (const auto& view : views) {
      const uint64_t offset = view["byteOffset"].get<uint64_t>();
      const uint64_t length = view["byteLength"].get<uint64_t>();
      if (offset > document->bytes.size() || length > document->bytes.size() - offset) __builtin_trap();
    }
  }
  for (uint64_t i = 0; i < 8; ++i) {
    const auto image = brackwind::ReadGltfImage(*document, i);
    if (image && image->size() > document->bytes.size() && !document->json["images"][i].contains("uri")) {
      __builtin_trap();
    }
  }
  return 0;
}
