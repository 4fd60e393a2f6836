// Disc cars and tracks to glTF proven by read-back, the track previews, and
// the engine's loading of converted models by archive name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "convert/converted_models.h"
#include "convert/import_files.h"
#include "convert/pc_models.h"
#include "model/parts_model.h"
#include "support/console_model_files.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"
#include "sdl/file_system.h"
#include "sdl/refused_files.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Looks at the direct children of the folder alone and compares the extension exactly, so "A.PNG"
// would be passed over. The order is whatever the directory iterator yields, and a folder that
// does not exist makes the iterator throw.
std::vector<fs::path> Pngs(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(directory)) {
    if (e.path().extension() == ".png") found.push_back(e.path());
  }
  return found;
}

// Converts a synthetic car, then rebuilds the source bytes from the glTF and compares them whole,
// so a loss anywhere in the file shows. The two folders after it cover no cars at all and a car
// that is too short.
TEST(ConvertCarModels, CarsBecomeGltfThatRebuildsTheFile) {
  TempDir dir("cars");
  const Bytes car = test::BuildSyntheticCar().file;
  test::WriteBytes(dir / "cars" / "BB.RCA", car);
  // A file of another kind beside the car must neither be converted nor make the run fail. With
  // three bytes it could not pass as a model.
  test::WriteBytes(dir / "cars" / "notes.txt", Bytes{1, 2, 3});
  ASSERT_EQ(ConvertCarModels(dir.path()), std::nullopt);
  EXPECT_TRUE(fs::exists(dir / "cars" / "BB.RCA"));  // the source stays
  EXPECT_TRUE(fs::exists(dir / "cars" / "BB.bin"));
  const auto rebuilt = ReadConvertedModelData(test::EntryAt(dir / "cars" / "BB.gltf"));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(*rebuilt, car);  // the bytes before the model included
  // The check for an empty list has to stand beside the loop: with no textures written, the loop
  // would run zero times and prove nothing.
  const auto pngs = Pngs(dir / "cars");
  EXPECT_FALSE(pngs.empty());
  for (const fs::path& png : pngs) EXPECT_TRUE(test::RunTool({"pngcheck", "-q", png.string()})) << png;

  // A root without a "cars" folder counts as success, and the converter must not create the folder
  // or anything else in it.
  TempDir none("no-cars");
  EXPECT_EQ(ConvertCarModels(none.path()), std::nullopt);
  EXPECT_TRUE(fs::is_empty(none.path()));

  TempDir shortCar("short-car");
  // The lower-case extension matters as well: "BB.RCA" above and "es.rca" here are both picked up,
  // so the match ignores case. The message carries the full path with the file's own spelling.
  test::WriteBytes(shortCar / "cars" / "es.rca", Bytes(32768 + 283, 0));
  EXPECT_EQ(ConvertCarModels(shortCar.path()),
            (shortCar / "cars" / "es.rca").string() +
                " is not a model (the file is too short for a model of a car).");
}

// Every track is converted, but the extra "-menu" pair is written by stem. The three names
// separate a stem that has a preview, one that differs from such a stem by its capital letter, and
// one that has none.
TEST(ConvertDiscTracks, TracksConvertAndOnlyExactStemsGetPreviews) {
  TempDir dir("tracks");
  const Bytes track = test::BuildSyntheticTrack().file;
  for (const char* name : {"race.trk", "Bonus.TRK", "mine.trk"}) test::WriteBytes(dir / "tracks" / name, track);
  ASSERT_EQ(ConvertDiscTracks(dir.path()), std::nullopt);
  for (const char* stem : {"race", "Bonus", "mine"}) {
    const auto rebuilt = ReadConvertedModelData(test::EntryAt(dir / "tracks" / (std::string(stem) + ".gltf")));
    ASSERT_TRUE(rebuilt) << stem;
    EXPECT_EQ(*rebuilt, track) << stem;
  }
  EXPECT_TRUE(fs::exists(dir / "tracks" / "race-menu.gltf"));
  EXPECT_TRUE(fs::exists(dir / "tracks" / "race-menu.bin"));
  EXPECT_FALSE(fs::exists(dir / "tracks" / "Bonus-menu.gltf"));  // the stem must be "bonus" exactly
  EXPECT_FALSE(fs::exists(dir / "tracks" / "mine-menu.gltf"));
  const auto preview = nlohmann::json::parse(test::ReadFile(dir / "tracks" / "race-menu.gltf"));
  // The preview refers to its buffer by bare file name, so the two files work wherever their
  // folder is moved, as long as they stay together.
  EXPECT_EQ(preview["buffers"][0]["uri"], "race-menu.bin");
}

// The order of the calls matters: each failing call must leave "model.blob" in place for the next
// one, and the successful call comes last because it removes the source.
TEST(ConvertModelToGltf, AReadBackThatDiffersFailsAndKeepsEverything) {
  TempDir dir("readback");
  const Bytes parts = test::BuildSyntheticParts().file;
  test::WriteBytes(dir / "model.blob", parts);
  // A decoder whose mesh bytes are off by one bit: the files are written
  // but do not rebuild the source.
  const ModelDecoder damaging = [](std::span<const uint8_t> bytes, std::string_view mesh) {
    auto model = ConvertPartsModel(bytes, mesh);
    // Flipping the lowest bit of the last byte leaves the size and layout intact, so nothing but a
    // comparison of the rebuilt bytes with the source can notice it. The test of the pointer-like
    // result keeps a failed decode from being dereferenced.
    if (model) model->buffer.back() ^= 0x01;
    return model;
  };
  EXPECT_EQ(ConvertModelToGltf(dir / "model.blob", damaging, dir / "model.gltf", dir / "model-mesh.bin", false),
            (dir / "model.gltf").string() + " does not read back as " + (dir / "model.blob").string() + ".");
  EXPECT_TRUE(fs::exists(dir / "model.blob"));
  EXPECT_TRUE(fs::exists(dir / "model.gltf"));
  EXPECT_TRUE(fs::exists(dir / "model-mesh.bin"));

  const ModelDecoder plain = [](std::span<const uint8_t> bytes, std::string_view mesh) {
    return ConvertPartsModel(bytes, mesh);
  };
  // A source that cannot be read is reported under the source's own path, not under that of an
  // output.
  EXPECT_EQ(ConvertModelToGltf(dir / "missing.blob", plain, dir / "m.gltf", dir / "m.bin", false),
            (dir / "missing.blob").string() + " cannot be read.");
  // On Linux this device opens for writing and then fails each write as if the disk were full.
  // That reaches the write error itself, which a path that cannot be opened would not.
  EXPECT_EQ(ConvertModelToGltf(dir / "model.blob", plain, dir / "model.gltf", "/dev/full", false),
            "/dev/full cannot be written.");
  // Writes over the damaged pair left by the first call, so leftovers of a failed conversion do
  // not block a later one. With false as the last argument, success removes the source.
  ASSERT_EQ(ConvertModelToGltf(dir / "model.blob", plain, dir / "model.gltf", dir / "model-mesh.bin", false),
            std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "model.blob"));
}

// Builds a binary glTF: a 12-byte header, then a JSON chunk and a binary chunk, each with 8 bytes
// of its own header. Chunks must end on a multiple of 4, so JSON of 5 bytes gets 3 spaces, which a
// parser skips, and the binary data gets zeros.
Bytes MakeGlb(const std::string& json, const Bytes& bin) {
  std::string padded = json;
  while (padded.size() % 4 != 0) padded.push_back(' ');
  Bytes binPadded = bin;
  while (binPadded.size() % 4 != 0) binPadded.push_back(0);
  Bytes glb(12, 0);
  std::memcpy(glb.data(), "glTF", 4);
  StoreLittleEndian32(glb, 4, 2);
  const auto chunk = [&](uint32_t type, const uint8_t* data, size_t size) {
    // The old end has to be kept before the resize, since it is where the new chunk starts. The
    // resize may also move the storage, so the data pointer is fetched again after it.
    const size_t at = glb.size();
    glb.resize(at + 8 + size);
    StoreLittleEndian32(glb, at, static_cast<uint32_t>(size));
    StoreLittleEndian32(glb, at + 4, type);
    std::memcpy(glb.data() + at + 8, data, size);
  };
  // The format wants the JSON chunk first. The sizes passed are the padded ones, so each chunk's
  // length counts its padding.
  chunk(0x4E4F534Au, reinterpret_cast<const uint8_t*>(padded.data()), padded.size());
  chunk(0x004E4942u, binPadded.data(), binPadded.size());
  // The total length at offset 8 covers the header and both chunks, so it can be filled in only
  // after both have been appended.
  StoreLittleEndian32(glb, 8, static_cast<uint32_t>(glb.size()));
  return glb;
}

// The engine asks with its own folder names, either slash and mixed case, while the files lie in
// lower case under "HaleRally". The test pins how a name is mapped, how the buffer's size limits
// the copy, and which names yield nothing.
TEST(LoadConvertedModel, EngineNamesMapToConvertedFilesAndTheBufferIsBounded) {
  TempDir dir("engine-models");
  const Bytes parts = test::BuildSyntheticParts().file;
  test::WriteBytes(dir / "HaleRally" / "modellights.blob", parts);
  const ModelDecoder plain = [](std::span<const uint8_t> bytes, std::string_view mesh) {
    return ConvertPartsModel(bytes, mesh);
  };
  ASSERT_EQ(ConvertModelToGltf(dir / "HaleRally" / "modellights.blob", plain, dir / "HaleRally" / "modellights.gltf",
                               dir / "HaleRally" / "modellights-mesh.bin", false),
            std::nullopt);
  test::WriteFile(dir / "HaleRally" / "notes.txt", "plain bytes");
  test::WriteFile(dir / "HaleRally" / "shadowblob", "no dot before blob");
  // Eight spare bytes with a known fill stand behind the model, so a write that runs to the end of
  // the buffer shows up in the last one.
  Bytes buffer(parts.size() + 8, 0xEE);
  for (const char* name : {"misc\\modelLights.blob", "MODELLIGHTS.BLOB", "a/b\\ModelLights.Blob", "misc/modelLights.blob"}) {
    // Refilled for each name; otherwise the bytes loaded in the round before would satisfy the
    // comparison even if this load wrote nothing.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_TRUE(LoadConvertedModel(PackTreeRoot(dir.path()), name, buffer.data(), buffer.size())) << name;
    EXPECT_TRUE(std::equal(parts.begin(), parts.end(), buffer.begin())) << name;
    EXPECT_EQ(buffer.back(), 0xEE);
  }
  // A buffer the model fills exactly takes it, in both forms (a converted
  // model and plain bytes); one byte too small is refused, and the buffer
  // is not touched.
  const std::string notes = "plain bytes";
  const std::vector<std::pair<const char*, Bytes>> forms = {{"modelLights.blob", parts},
                                                            {"notes.txt", Bytes(notes.begin(), notes.end())}};
  for (const auto& [name, expected] : forms) {
    SCOPED_TRACE(name);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // For the plain file of 11 bytes this offers 10. The load must fail as a whole rather than
    // copy the part that fits.
    EXPECT_FALSE(LoadConvertedModel(PackTreeRoot(dir.path()), name, buffer.data(), expected.size() - 1));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    ASSERT_TRUE(LoadConvertedModel(PackTreeRoot(dir.path()), name, buffer.data(), expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_EQ(buffer[expected.size()], 0xEE);
  }
  EXPECT_TRUE(LoadConvertedModel(PackTreeRoot(dir.path()), "misc\\NOTES.TXT", buffer.data(), buffer.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 11), "plain bytes");
  // The name ends in "blob" but has no dot before it, so it is looked up as it stands and not
  // turned into a glTF name.
  EXPECT_TRUE(LoadConvertedModel(PackTreeRoot(dir.path()), "SHADOWBLOB", buffer.data(), buffer.size()));
  // None of these names a file: the empty name, a model that does not exist, the parent folder,
  // and a path with nothing after its last separator.
  for (const char* name : {"", "missing.blob", "..", "misc\\"}) {
    EXPECT_FALSE(LoadConvertedModel(PackTreeRoot(dir.path()), name, buffer.data(), buffer.size())) << name;
  }
  // A null name or a null buffer is answered with false, so callers get the same result as for a
  // missing model.
  EXPECT_FALSE(LoadConvertedModel(PackTreeRoot(dir.path()), nullptr, buffer.data(), buffer.size()));
  EXPECT_FALSE(LoadConvertedModel(PackTreeRoot(dir.path()), "notes.txt", nullptr, buffer.size()));
  // The mapping lowers the whole name and swaps the suffix but keeps the folder part. A bare
  // ".blob" is mapped too, although std::filesystem sees no extension in it, while "blob" without
  // a dot is left alone.
  EXPECT_EQ(ConvertedModelName("Cars\\X.BLOB"), fs::path("cars\\x.gltf"));
  EXPECT_EQ(ConvertedModelName(".blob"), fs::path(".gltf"));
  EXPECT_EQ(ConvertedModelName("blob"), fs::path("blob"));

  // The binary container rebuilds the same bytes; a document whose buffer
  // points outside its folder rebuilds nothing.
  const std::string json = test::ReadFile(dir / "HaleRally" / "modellights.gltf");
  const auto mesh = LoadFileBytes(dir / "HaleRally" / "modellights-mesh.bin");
  ASSERT_TRUE(mesh);
  nlohmann::json document = nlohmann::json::parse(json);
  // In a binary container, a first buffer without a "uri" means the binary chunk, so the name of
  // the mesh file must go before the document is packed.
  document["buffers"][0].erase("uri");
  test::WriteBytes(dir / "model.glb", MakeGlb(document.dump(), *mesh));
  EXPECT_EQ(ReadConvertedModelData(test::EntryAt(dir / "model.glb")), parts);
  document["buffers"][0]["uri"] = "../HaleRally/modellights-mesh.bin";
  test::WriteFile(dir / "escape.gltf", document.dump());
  EXPECT_EQ(ReadConvertedModelData(test::EntryAt(dir / "escape.gltf")), std::nullopt);
}

// A model the engine cannot have is named to the player with why; a model
// that is not there is missing, not refused, and is not named.
TEST(LoadConvertedModel, AFileThatCannotServeIsNamedWithWhy) {
  // Uses the list of refused files that the loader fills as it fails. The list is shared between
  // tests, so it is emptied first, and each case then expects exactly its own file.
  TempDir dir("refused-models");
  (void)TakeRefusedFiles();
  fs::create_directories(dir / "HaleRally" / "shadow.bin");  // a folder in a file's place
  test::WriteFile(dir / "HaleRally" / "lights.bin", std::string(32, 'x'));
  // Half the size of the 32-byte file, so that file is found and readable and fails on size alone.
  Bytes buffer(16, 0xEE);
  const struct {
    const char* name;
    const char* file;
    const char* reason;
  } cases[] = {
      {"misc\\shadow.bin", "shadow.bin", "it is a folder, not a file"},
      {"misc\\lights.bin", "lights.bin", "the model needs 32 bytes, more than the 16 bytes of its buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LoadConvertedModel(PackTreeRoot(dir.path()), c.name, buffer.data(), buffer.size()));
    // Taking the list also empties it, so an entry cannot leak into the next case. The entry is
    // the real path on disk, not the "misc\\" name the engine asked for.
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{dir / "HaleRally" / c.file});
    // The reason is looked up after the list was taken, so it has to outlive the entry there.
    EXPECT_EQ(RefusalReason(dir / "HaleRally" / c.file), c.reason);
  }
  EXPECT_FALSE(LoadConvertedModel(PackTreeRoot(dir.path()), "misc\\missing.blob", buffer.data(), buffer.size()));
  EXPECT_TRUE(TakeRefusedFiles().empty());
  // Checked once after all three failed loads: none of them may have written even a part of its
  // data.
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

// Each damaged document is derived from one that is proven to load, so a refusal can come only
// from the damage. The mesh file on disk stays the same throughout.
TEST(ReadConvertedModelData, DamagedContainersAreRefusedEvenWhenTheVerticesFit) {
  TempDir dir("damaged-models");
  const Bytes parts = test::BuildSyntheticParts().file;
  test::WriteBytes(dir / "model.blob", parts);
  const ModelDecoder plain = [](std::span<const uint8_t> bytes, std::string_view mesh) {
    return ConvertPartsModel(bytes, mesh);
  };
  ASSERT_EQ(ConvertModelToGltf(dir / "model.blob", plain, dir / "model.gltf", dir / "model-mesh.bin", true),
            std::nullopt);
  const nlohmann::json good = nlohmann::json::parse(test::ReadFile(dir / "model.gltf"));
  const auto mesh = LoadFileBytes(dir / "model-mesh.bin");
  ASSERT_TRUE(mesh);

  // Each damage leaves the bytes the read-back needs in place.
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases = {
      {"no glTF version", [](nlohmann::json& d) { d.erase("asset"); }},
      {"buffer longer than its file",
       [](nlohmann::json& d) { d["buffers"][0]["byteLength"] = d["buffers"][0]["byteLength"].get<uint64_t>() + 1; }},
      {"view of a buffer that is not there", [](nlohmann::json& d) { d["bufferViews"][0]["buffer"] = 1; }},
      {"position view past its buffer",
       [](nlohmann::json& d) {
         // The extras give the index of an accessor, and the accessor gives the index of the view,
         // so both steps are needed to hit the view that holds the positions. A length one above
         // the whole buffer overruns it at any offset.
         const auto position = d["extras"]["brackwindModel"]["attributes"]["POSITION"].get<size_t>();
         auto& view = d["bufferViews"][d["accessors"][position]["bufferView"].get<size_t>()];
         view["byteLength"] = d["buffers"][0]["byteLength"].get<uint64_t>() + 1;
       }},
  };
  // The undamaged document goes through the same parse and dump as the damaged ones, which rules
  // out rewriting the JSON as the cause of a failure.
  test::WriteFile(dir / "good.gltf", good.dump());
  ASSERT_EQ(ReadConvertedModelData(test::EntryAt(dir / "good.gltf")), parts);
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    // A fresh copy for each case keeps the damages from adding up.
    nlohmann::json document = good;
    damage(document);
    test::WriteFile(dir / "bad.gltf", document.dump());
    EXPECT_EQ(ReadConvertedModelData(test::EntryAt(dir / "bad.gltf")), std::nullopt);
  }

  // A binary container whose header miscounts its length (no ".gltf" of
  // the same name beside it, which the loader would prefer).
  nlohmann::json binary = good;
  binary["buffers"][0].erase("uri");
  Bytes glb = MakeGlb(binary.dump(), *mesh);
  test::WriteBytes(dir / "container.glb", glb);
  // Proves that the container is accepted as built, before its header alone is altered.
  ASSERT_EQ(ReadConvertedModelData(test::EntryAt(dir / "container.glb")), parts);
  // The header now claims 4 bytes more than the file has, while both chunks and their lengths
  // remain correct.
  StoreLittleEndian32(glb, 8, static_cast<uint32_t>(glb.size() + 4));
  test::WriteBytes(dir / "miscounted.glb", glb);
  EXPECT_EQ(ReadConvertedModelData(test::EntryAt(dir / "miscounted.glb")), std::nullopt);
}

}  // namespace
}  // namespace brackwind
