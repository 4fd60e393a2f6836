// Feeds arbitrary bytes to the string-table reader of Windows modules and
// walks the header helpers over whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "render/pe_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto strings = brackwind::ReadPeStringTable(std::span<const std::uint8_t>(data, size));
  std::size_t total = 0;
  for (const auto& [id, text] : strings) total += text.size() + id;
  brackwind::PeImage image{.bytes = data, .size = size};
  if (brackwind::ParsePeImage(image)) {
    (void)brackwind::PeRvaToOffset(image, static_cast<std::uint32_t>(total));
    (void)brackwind::FindPeResourceEntry(image, 0, std::nullopt);
  }
  return 0;
}
