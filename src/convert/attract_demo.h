#pragma once
// The cartridge's attract demo as a ghost: the demo that the console
// emulation records by running the cartridge's code becomes ghost states
// at 30 a second, a binary ghost record and the ghost file attract.json in
// the release's region directory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "engine/ghost_json.h"
#include "engine/ghost_record.h"
#include "convert/cartridge_tables.h"
#include "convert/import_progress.h"

namespace brackwind {

// The console's release for a cartridge release: the Asian release runs on
// the USA release's addresses.
N64DemoRelease DemoReleaseOf(RomRelease release);

GhostState DemoFrameToGhostState(const DemoFrame& frame);

// The frames as ghost states at 30 a second: unchanged for the 60 Hz
// releases, resampled for the 50 Hz one (blending only the motion between
// frames less than 20 units apart).
std::vector<GhostState> ResampleDemoFrames(const RecordedDemo& demo);

// The ghost record of the demo (the layout without best times), with the
// slot name cut or padded to 128 bytes.
std::vector<std::uint8_t> PackAttractDemoGhost(const RecordedDemo& demo, std::string_view slotName);

// Writes attract.json of a recorded demo into the region directory and
// proves it: the record must survive the trip to JSON and back, and the
// written file must read back as the same record.
std::optional<std::string> WriteAttractDemo(const RecordedDemo& demo, const std::filesystem::path& regionDirectory);

// Why a recorded demo cannot play with the pack in `pack` (the track and
// car it names must exist and the pack must hold their engine files):
// nothing when it can.
std::optional<std::string> CheckAttractDemoPlays(const RecordedDemo& demo, const std::filesystem::path& pack);

// Records the demo by running the image's code (big-endian order) and
// writes it with WriteAttractDemo. The progress callback is asked between
// slices of the run whether to go on; a cancel ends the recording within
// one slice with "Import cancelled.". With a `pack`, a demo that cannot
// play with it (CheckAttractDemoPlays) is left out, and the reason returned.
std::optional<std::string> RecordAttractDemo(std::span<const std::uint8_t> image, RomRelease release,
                                             const std::filesystem::path& regionDirectory,
                                             const ImportProgress& progress = {},
                                             const std::filesystem::path& pack = {});

}  // namespace brackwind
