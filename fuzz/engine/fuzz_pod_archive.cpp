// Reads arbitrary bytes as a POD archive; whatever is accepted must give
// in-file entry data, be found by its own names and survive a rewrite.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/pod_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  PodArchive archive;
  if (archive.LoadPodFromMemory({data, size})) return 0;
  PodArchiveWriter writer;
  for (std::size_t i = 0; i < archive.EntryCount(); ++i) {
    const PodEntry& entry = archive.Entry(i);
    const auto bytes = archive.EntryData(i);
    if (bytes.size() != entry.size || (entry.size > 0 && std::memcmp(bytes.data(), data + entry.offset, entry.size) != 0)) {
      std::abort();
    }
    const int found = archive.GetNumForName(entry.NameText());
    if (found < 0 || static_cast<std::size_t>(found) > i) {
      // A stored name may hold bytes (a backslash, lower-case letters) that
      // normalise differently; only a clean name must be found.
      const auto normal = NormalizePodName(entry.NameText());
      if (normal && *normal == entry.name) std::abort();
    }
    writer.AddEntry(entry.NameText(), bytes, entry.attributes);
  }
  PodArchive copy;
  if (copy.LoadPodFromMemory(writer.Build())) std::abort();
  return 0;
}
