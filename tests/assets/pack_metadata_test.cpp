// pack.json: the merge of the default and the selected pack, the exact form
// the import writes, and the substitution of cartridge textures, including
// the model rewrite and its refusal of indices the model does not have.
#include <gtest/gtest.h>

#include "assets/pack_metadata.h"

#include <tuple>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Every call goes through real pack.json files in a temporary root. The cases build on one
// another: the default pack written first stays the base for the damaged packs, and it is itself
// damaged towards the end, so their order matters.
TEST(PackMetadataTest, TheSelectedPackOverlaysTheDefaultKeyByKey) {
  TempDir root("metadata");
  // No pack.json exists yet, and the result is an empty object rather than null, so a caller can
  // look up keys without a check.
  EXPECT_EQ(ReadPackMetadata(root.path(), "hale", {}), json::object());
  WriteFile(root / "assets" / "default" / "pack.json",
            R"({"mainMenuTitle": "A", "mainMenuIdleSeconds": 5, "videoControls": {"seekSeconds": 3, "progressBar": false}})");
  WriteFile(root / "assets" / "hale" / "pack.json", R"({"mainMenuTitle": "B", "videoControls": {"seekSeconds": 4}})");
  WriteFile(root / "assets" / "broken" / "pack.json", "{not json");
  WriteFile(root / "assets" / "list" / "pack.json", "[1, 2]");
  // Deep enough that a recursive copy of it would overflow the stack.
  WriteFile(root / "assets" / "deep" / "pack.json",
            "{\"a\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}");
  // The merge replaces whole top-level values. The videoControls object of hale takes the place of
  // the default one, so progressBar disappears instead of being inherited, while
  // mainMenuIdleSeconds, which hale does not set, stays 5.
  EXPECT_EQ(ReadPackMetadata(root.path(), "hale", {}),
            json::parse(R"({"mainMenuTitle": "B", "mainMenuIdleSeconds": 5, "videoControls": {"seekSeconds": 4}})"));
  // A damaged file is ignored with one line of the log; a missing one
  // without.
  for (const auto& [ignored, lines, why] : {std::tuple{"broken", 1u,
                                                        "not valid JSON at line 1, column 3: it holds a word that is "
                                                        "no JSON where a text in quotes belongs"},
                                            {"list", 1u, "it is not a JSON object"},
                                            {"deep", 1u, "it nests arrays and objects more than 64 deep"},
                                            {"missing", 0u, ""}}) {
    // A new capture for each pack keeps the counts separate. The total and the count of the exact
    // message must agree, so a second, differently worded line would fail the test too.
    test::LogCapture log;
    // The title A can only come from the default pack: a damaged selected pack takes nothing away
    // from the base.
    EXPECT_EQ(ReadPackMetadata(root.path(), ignored, {})["mainMenuTitle"], "A") << ignored;
    EXPECT_EQ(log.Lines().size(), lines) << ignored;
    const fs::path file = root / "assets" / ignored / "pack.json";
    EXPECT_EQ(log.Count("Ignoring " + file.string() + ": " + why + "."), lines)
        << ignored << ": " << (log.Lines().empty() ? std::string() : log.Lines().front().text);
  }
  {
    // The default pack's damaged file is said once, also when it is the
    // pack in use.
    WriteFile(root / "assets" / "default" / "pack.json", "{\"mainMenuTitle\": ");
    test::LogCapture log;
    EXPECT_EQ(ReadPackMetadata(root.path(), "default", {}), json::object());
    EXPECT_EQ(log.Lines().size(), 1u);
  }
  // A pack only the overlay root has.
  TempDir overlay("overlay");
  WriteFile(overlay / "assets" / "mod" / "pack.json", R"({"introOnce": true})");
  // The default pack.json under root is still damaged here, so introOnce can come from nowhere but
  // the overlay root.
  EXPECT_EQ(ReadPackMetadata(root.path(), "mod", overlay.path())["introOnce"], true);
}

// A texture is substituted when the cartridge file and the PC file both exist and their bytes
// differ. The cartridge image then takes the PC name in the default pack and the PC image moves to
// the same path under hale. The files below cover the substitution and each way of missing a
// condition.
TEST(PackMetadataTest, SubstitutesDifferingTexturesAndWritesBothPacks) {
  TempDir root("metadata");
  const fs::path pack = root / "assets" / "default";
  const fs::path hale = root / "assets" / "hale";
  // A European job: the usa entries read the eur region's textures.
  WriteFile(pack / "n64/eur/cars/type-ce/mesh-19.png", "CART-19");
  WriteFile(pack / "cars/ce-19.png", "PC-19");
  WriteFile(pack / "n64/eur/cars/type-ce/mesh-21.png", "SAME");
  WriteFile(pack / "cars/ce-21.png", "SAME");
  WriteFile(pack / "cars/pj-10.png", "PC-PJ");  // only a Japanese job has n64/jpn
  WriteFile(pack / "n64/eur/cars/type-ce/mesh-5.png", "CART-5");  // no PC texture
  // The hale directory has to exist before the call; the last part of this test shows that its
  // absence turns off everything written there.
  fs::create_directories(hale);
  ASSERT_EQ(WritePcPackMetadata(pack), std::nullopt);

  EXPECT_EQ(ReadFile(pack / "cars/ce-19.png"), "CART-19");
  EXPECT_EQ(ReadFile(hale / "cars/ce-19.png"), "PC-19");
  // Equal bytes need no substitution, so hale gets no copy of ce-21.png.
  EXPECT_FALSE(fs::exists(hale / "cars/ce-21.png"));
  EXPECT_EQ(ReadFile(pack / "cars/pj-10.png"), "PC-PJ");
  EXPECT_FALSE(fs::exists(hale / "cars/pj-10.png"));
  // The cartridge texture of mesh 5 has no PC counterpart, and the call does not create one.
  EXPECT_FALSE(fs::exists(pack / "cars/ce-5.png"));
  // The comparison is byte for byte: two spaces of indent, keys in sorted order and a newline at
  // the end. A change of the JSON formatting fails here even if the values stay the same.
  EXPECT_EQ(ReadFile(pack / "pack.json"), "{\n  \"version\": 1,\n  \"xmMusicGain\": 1.5\n}\n");
  EXPECT_EQ(ReadFile(hale / "pack.json"),
            R"({
  "intro": [
    {
      "file": "intro/hrally.mp4",
      "type": "video"
    },
    {
      "duration": 4.0,
      "file": "intro/legal.png",
      "type": "image"
    }
  ],
  "introOnce": true,
  "mainMenuAttractDemo": true,
  "mainMenuIdleSeconds": 90,
  "mainMenuTitle": "HALE RALLY",
  "version": 1,
  "videoControls": {
    "progressBar": true,
    "progressBottom": [
      190,
      0,
      0
    ],
    "progressTop": [
      255,
      245,
      0
    ],
    "seekSeconds": 2
  }
}
)");
  // Without a hale directory only the cartridge pack gets its pack.json.
  TempDir lone("metadata");
  // One file is enough to make the default directory exist while hale stays absent.
  WriteFile(lone / "assets" / "default" / "cars" / "x.png", "x");
  ASSERT_EQ(WritePcPackMetadata(lone / "assets" / "default"), std::nullopt);
  EXPECT_FALSE(fs::exists(lone / "assets" / "hale"));
}

// A model whose meshes 2 and 4 draw the PC image through material 0 (shared)
// and mesh 6 through material 1, which uses another image.
json GamewinModel() {
  // The indices cross on purpose of the lookup chain: material 0 uses texture 0, which uses image
  // 1, gamewin-2.png, while material 1 uses texture 1 and image 0. Code that took a texture index
  // for an image index would pick the wrong material.
  json model = json::parse(R"({
    "asset": {"version": "2.0"},
    "images": [{"uri": "other.png"}, {"uri": "gamewin-2.png"}],
    "textures": [{"source": 1}, {"source": 0}],
    "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}},
                  {"pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}}],
    "meshes": []})");
  // Meshes 0 to 86 must all exist because the table entry lists mesh 86, as the refusal test
  // shows. Meshes without a case below keep an empty primitives array, which the rewrite has to
  // accept.
  for (int m = 0; m <= 86; ++m) {
    json mesh = {{"primitives", json::array()}};
    if (m == 2 || m == 4) {
      mesh["primitives"].push_back({{"material", 0}});
      // A glTF primitive may leave out its material, so the rewrite must step over this one
      // without looking up an index.
      mesh["primitives"].push_back({{"attributes", json::object()}});
    } else if (m == 6) {
      mesh["primitives"].push_back({{"material", 1}});
    } else if (m == 3) {
      mesh["primitives"].push_back({{"material", 0}});  // not a listed mesh: keeps the PC image
    }
    model["meshes"].push_back(mesh);
  }
  return model;
}

// The tests below depend on the gamewin entry being the last of the table. An entry appended after
// it would make them run against the wrong model.
const TextureSubstitution& GamewinEntry() { return TextureSubstitutionTable().back(); }

TEST(PackMetadataTest, RewritesTheListedMeshesOnceAndOnlyOnce) {
  TempDir root("gltf");
  const fs::path pack = root / "default";
  const fs::path hale = root / "hale";
  const std::string original = GamewinModel().dump();
  WriteFile(pack / "tracks/gamewin.gltf", original);
  const std::vector<uint8_t> image = {1, 2, 3};
  ASSERT_EQ(RewriteGltfTextures(pack, hale, GamewinEntry(), image), std::nullopt);

  // The untouched model goes to hale byte for byte, so that pack keeps drawing the PC image.
  EXPECT_EQ(ReadFile(hale / "tracks/gamewin.gltf"), original);
  EXPECT_EQ(ReadFile(pack / "tracks/gamewin-2-n64.png"), std::string("\1\2\3", 3));
  const std::string rewritten = ReadFile(pack / "tracks/gamewin.gltf");
  const json model = json::parse(rewritten);
  // New images, textures and materials are appended, here each at index 2. The existing indices
  // stay valid, so parts of the model that are not rewritten need no renumbering.
  EXPECT_EQ(model["images"][2], json({{"uri", "gamewin-2-n64.png"}}));
  ASSERT_EQ(model["materials"].size(), 3u);  // material 0 copied once for two meshes
  EXPECT_EQ(model["textures"][2]["source"], 2);
  EXPECT_EQ(model["materials"][2]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 2);
  EXPECT_EQ(model["meshes"][2]["primitives"][0]["material"], 2);
  EXPECT_EQ(model["meshes"][4]["primitives"][0]["material"], 2);
  EXPECT_EQ(model["meshes"][6]["primitives"][0]["material"], 1);
  EXPECT_EQ(model["meshes"][3]["primitives"][0]["material"], 0);
  EXPECT_TRUE(rewritten.starts_with("{\n \"asset\"")) << "one-space indent, sorted keys";

  // A second run finds its own image and changes nothing.
  ASSERT_EQ(RewriteGltfTextures(pack, hale, GamewinEntry(), image), std::nullopt);
  EXPECT_EQ(ReadFile(pack / "tracks/gamewin.gltf"), rewritten);
}

// Each case damages a fresh copy of the valid model in one place and expects the path of the model
// followed by the matching reason.
TEST(PackMetadataTest, RefusesModelsItCannotRewrite) {
  struct Case {
    const char* what;
    std::function<void(json&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"material past the end", [](json& m) { m["meshes"][4]["primitives"][0]["material"] = 7; },
       "refers to a material it does not have."},
      {"negative material", [](json& m) { m["meshes"][2]["primitives"][0]["material"] = -1; },
       "refers to a material it does not have."},
      {"texture past the end",
       [](json& m) { m["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 9; },
       "refers to a texture it does not have."},
      {"listed mesh missing", [](json& m) { m["meshes"].erase(86); }, "does not have the mesh 86."},
      {"no such image", [](json& m) { m["images"][1]["uri"] = "x.png"; }, "does not have the image gamewin-2.png."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root("gltf");
    json document = GamewinModel();
    c.damage(document);
    WriteFile(root / "default/tracks/gamewin.gltf", document.dump());
    const auto error = RewriteGltfTextures(root / "default", root / "hale", GamewinEntry(), std::vector<uint8_t>{1});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, (root / "default/tracks/gamewin.gltf").string() + " " + c.message);
    // In the first case mesh 2 is still valid and mesh 4 is not. The whole model therefore has to
    // pass before a file is written, and hale must not be created either.
    EXPECT_EQ(ReadFile(root / "default/tracks/gamewin.gltf"), document.dump()) << "the model is left alone";
    EXPECT_FALSE(fs::exists(root / "hale"));
  }
  TempDir root("gltf");
  WriteFile(root / "default/tracks/gamewin.gltf", "{broken");
  EXPECT_EQ(RewriteGltfTextures(root / "default", root / "hale", GamewinEntry(), std::vector<uint8_t>{1}),
            (root / "default/tracks/gamewin.gltf").string() + " is not a glTF document.");
}

}  // namespace
}  // namespace brackwind
