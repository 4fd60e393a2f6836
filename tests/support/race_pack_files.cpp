/*
 * Fills a pack directory with what a race on the arena loads: drawn assets, the start lights'
 * model bytes, the track and car files and two recordings. AddRaceFiles runs the steps in a fixed
 * order, because later ones reread and rewrite documents that WriteRaceAssets has put down. The
 * recordings come from a simulated race, whose state is read from the shared vehicles array after
 * each step.
 */
#include <gtest/gtest.h>

#include "support/race_pack_files.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ghost_record.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "support/race_assets.h"
#include "support/temp_dir.h"
#include "support/vehicle_race.h"

namespace brackwind::test {
namespace fs = std::filesystem;

std::string ArenaDemoRecording(int steps) {
  std::vector<uint8_t> frames;
  {
    VehicleRaceOptions options;
    options.arena = LoopArena();
    options.computerDrivers = true;
    // The race lives only in this block, so it is gone before the record is built from the
    // collected frames.
    VehicleRace drive(options);
    for (int step = 0; step < steps; ++step) {
      drive.Step();
      GhostState state{};
      GatherGhostState(vehicles[0], state);
      const GhostFrame frame = PackGhostFrame(state);
      frames.insert(frames.end(), frame.begin(), frame.end());
    }
  }
  GhostRecordParts parts;
  parts.frames = frames;
  const std::vector<uint8_t> record = BuildGhostRecord(parts);
  return {record.begin(), record.end()};
}

void AddEngineModelLights(const fs::path& pack) {
  const fs::path document = pack / "HaleRally" / "modellights.gltf";
  const fs::path bufferFile = pack / "HaleRally" / "modellights.bin";
  nlohmann::json gltf = nlohmann::json::parse(ReadFile(document));
  std::string buffer = ReadFile(bufferFile);
  std::vector<uint8_t> blob(0xC0);
  // A failed read returns here, before either file is rewritten.
  ASSERT_TRUE(ReadModelLightsFixture("misc\\modelLights.blob", blob.data(), blob.size()));
  // Rounds the buffer up to a multiple of four, so 10 bytes become 12. The new view's offset is
  // the padded size, so it must be taken before the blob is appended.
  buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
  gltf["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", buffer.size()}, {"byteLength", blob.size()}});
  buffer.append(blob.begin(), blob.end());
  gltf["buffers"][0]["byteLength"] = buffer.size();
  gltf["extras"]["brackwindModel"] = {{"imageOffset", 0},
                                      {"residualBufferView", gltf["bufferViews"].size() - 1},
                                      {"vertexRuns", nlohmann::json::array()},
                                      {"attributes", nlohmann::json::object()}};
  WriteFile(bufferFile, buffer);
  WriteFile(document, gltf.dump(1));
}

void AddRaceFiles(const fs::path& pack, const ArenaOptions& arena) {
  RaceAssetOptions assets;
  assets.groundFacesUp = true;
  assets.fonts = false;
  WriteRaceAssets(pack, assets);
  AddEngineModelLights(pack);
  // The drawn ground spreads under the whole arena (0..512 on both axes).
  const fs::path trackDocument = pack / "tracks" / fs::path(TrackFileName(0)).replace_extension(".gltf");
  nlohmann::json gltf = nlohmann::json::parse(ReadFile(trackDocument));
  for (nlohmann::json& node : gltf["nodes"]) {
    // The ground reaches from -60 to 60, so a factor of 10 takes it to -600..600, past the arena's
    // 512; the up axis keeps its scale.
    if (node.value("name", "") == "ground") node["scale"] = {10.0, 1.0, 10.0};
  }
  WriteFile(trackDocument, gltf.dump(1));
  const std::vector<uint8_t> track = BuildArenaTrack(arena);
  WriteFile(pack / "tracks" / TrackFileName(0), std::string(track.begin(), track.end()));
  const std::vector<uint8_t> car = BuildCarFile().bytes;
  WriteFile(pack / "cars" / (std::string(CarCode(0)) + ".rca"), std::string(car.begin(), car.end()));
  const std::string recording = ArenaDemoRecording(240);
  WriteFile(pack / "RallyIntro1.dat", recording);
  WriteFile(pack / "RallyIntro2.dat", recording);
}

}  // namespace brackwind::test
