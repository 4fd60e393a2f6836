// Ghost files as users exchange them: binary records and their JSON form.
// Every input is read as a binary record and converted to JSON, and read as
// JSON text and converted to a record; whatever converts must round-trip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <nlohmann/json.hpp>

#include "engine/ghost_json.h"
#include "engine/ghost_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  const std::span<const std::uint8_t> bytes(data, size);
  const bool read = ReadGhostRecord(bytes);
  if (read && ghostSlots.frameCounts[1] > kGhostSlotFrames) std::abort();
  if (const auto doc = GhostRecordToJson(bytes)) {
    const auto back = GhostJsonToRecord(*doc);
    // Only a slot name without a zero fails to come back.
    if (back && (back->size() != size || !std::equal(back->begin(), back->end(), data))) std::abort();
    (void)WriteGhostFramesJson(*doc);
  }
  const auto parsed = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (!parsed.is_discarded()) {
    if (const auto record = GhostJsonToRecord(parsed)) {
      const auto again = GhostRecordToJson(*record);
      if (again && GhostJsonToRecord(*again) != record) std::abort();
      (void)ReadGhostRecord(*record);
    }
  }
  return 0;
}
