// Every render-side reader of a pack's files against what a damaged or
// hostile pack can hold: a value nested far past any real file's depth
// (where the reader reads a value, and as a member it never reads), a file
// past what its kind may hold, a named pipe in the file's place, a buffer
// longer than its document declares. Each is refused without a crash or a
// hang, and the file at fault is the one noted, with a reason that says why.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/fonts.h"
#include "render/game_text.h"
#include "render/gltf_reader.h"
#include "render/render_document.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "support/gltf_fixture.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// 200,000 levels of arrays: 400 KB of brackets.
const std::string& Deep() {
  static const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  return deep;
}

void MakeFifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// A sparse file one byte past what `kind` may hold.
void MakePastLimit(const fs::path& path, PackFileKind kind) {
  test::WriteFile(path, "{}");
  fs::resize_file(path, PackFileLimitOf(kind).bytes + 1);
}

// A font layout whose glyph 65 is `glyph`, with `extra` members after the
// faces; every picture it names stands in for a 64 x 32 texture.
std::string FontLayout(const std::string& glyph, const std::string& extra = "") {
  auto face = [](const std::string& name) {
    return R"({"cell": 16, "padding": 1, "glyphStarts": [0, 5, 9], "image": ")" + name + R"(.png", "gradient": ")" +
           name + R"(-gradient.png", "shadowGradient": ")" + name + R"(-shadow.png"})";
  };
  return R"({"glyphs": {"65": )" + glyph + R"(}, "firstRowGlyphs": 0, "large": )" + face("large") +
         R"(, "small": )" + face("small") + extra + "}";
}

bool FontsRefused(const fs::path& dir) {
  const FontImageLoader loader = [](const PackEntry&, bool, bool) {
    return std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, 64, 32, false);
  };
  return LoadFonts(PackTreeRoot(dir) / "fonts", loader) == nullptr;
}

// The standard model in its JSON form (item.gltf beside item.bin and
// item-paint.png), with `edit` applied to its JSON first; "DEEP" as a
// string value stands for the deep value.
fs::path WriteModel(const fs::path& dir, const std::function<void(nlohmann::json&)>& edit = {}) {
  const auto fixture = test::MakeGltfFixture();
  const fs::path path = fixture.WriteGltf(dir, "item");
  if (!edit) return path;
  nlohmann::json json = nlohmann::json::parse(test::ReadFile(path));
  edit(json);
  std::string text = json.dump();
  const std::string marker = "\"DEEP\"";
  if (const size_t at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), Deep());
  test::WriteFile(path, text);
  return path;
}

bool ModelRefused(const fs::path& path) { return !LoadGltfDocument(test::EntryAt(path)).has_value(); }

// The model loads; its picture file (image 1) is refused when decoded.
bool PictureRefused(const fs::path& dir) {
  const auto document = LoadGltfDocument(test::EntryAt(dir / "item.gltf"));
  EXPECT_TRUE(document) << document.error();
  return document && DecodeDocumentImage(*document, 1) == nullptr;
}

bool TextRefused(const fs::path& dir) { return GameText::ReadTable(PackTreeRoot(dir) / "strings/en-us.json").empty(); }

// Runs `read`, which must come back by itself even when a named pipe
// stands at `file`; a read that hangs is reported as such, then released
// by opening the pipe's other end, so that the table goes on. The thread
// is not SDL's: what SDL keeps for it (its error text) is given back there.
bool WithoutHanging(const fs::path& file, const std::function<bool()>& read) {
  std::future<bool> result = std::async(std::launch::async, [&read] {
    const bool refused = read();
    SDL_CleanupTLS();
    return refused;
  });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << file << " blocks";
    const int end = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
    if (end >= 0) ::close(end);
  }
  return result.get();
}

struct Row {
  const char* name;
  // Writes the pack's files and returns the one at fault.
  std::function<fs::path(const fs::path& dir)> make;
  // Runs the reader; true when it refused.
  std::function<bool(const fs::path& dir)> refused;
  std::string reason;  // a part of the noted reason
};

TEST(PackReaders, DamagedFilesAreRefusedAndNamed) {
  const std::string deep = "nests arrays and objects more than 64 deep";
  const std::string pipe = "it is a named pipe, not a file";
  const auto fonts = [](const std::string& text) {
    return [text](const fs::path& dir) {
      test::WriteFile(dir / "fonts" / "fonts.json", text);
      return dir / "fonts" / "fonts.json";
    };
  };
  const auto model = [](std::function<void(nlohmann::json&)> edit) {
    return [edit](const fs::path& dir) { return WriteModel(dir, edit); };
  };
  const auto item = [](const fs::path& dir) { return ModelRefused(dir / "item.gltf"); };
  const auto text = [](const std::string& contents) {
    return [contents](const fs::path& dir) {
      test::WriteFile(dir / "strings" / "en-us.json", contents);
      return dir / "strings" / "en-us.json";
    };
  };
  const std::vector<Row> rows = {
      {"fonts.json deep at a glyph", fonts(FontLayout(Deep())), FontsRefused, deep},
      {"fonts.json deep in a member it never reads", fonts(FontLayout("0", R"(, "unused": )" + Deep())), FontsRefused,
       deep},
      {"fonts.json past a font layout's size",
       [](const fs::path& dir) {
         MakePastLimit(dir / "fonts" / "fonts.json", PackFileKind::kFontLayout);
         return dir / "fonts" / "fonts.json";
       },
       FontsRefused, "it holds 5 MiB, more than a font layout may hold (4 MiB)"},
      {"fonts.json a named pipe",
       [](const fs::path& dir) {
         fs::create_directories(dir / "fonts");
         MakeFifo(dir / "fonts" / "fonts.json");
         return dir / "fonts" / "fonts.json";
       },
       FontsRefused, pipe},
      {"a menu item's model deep at a primitive's targets",
       model([](nlohmann::json& j) { j["meshes"][0]["primitives"][0]["targets"] = "DEEP"; }), item, deep},
      {"a car's model deep in a member it never reads",
       [](const fs::path& dir) {
         const fs::path path = test::MakeGltfFixture().WriteGltf(dir / "cars" / "type-x", "model");
         nlohmann::json json = nlohmann::json::parse(test::ReadFile(path));
         json["extras"] = {{"unused", "DEEP"}};
         std::string written = json.dump();
         written.replace(written.find("\"DEEP\""), 6, Deep());
         test::WriteFile(path, written);
         return path;
       },
       [](const fs::path& dir) { return ModelRefused(dir / "cars" / "type-x" / "model.gltf"); }, deep},
      {"a binary model past a model's size",
       [](const fs::path& dir) {
         MakePastLimit(dir / "track.glb", PackFileKind::kModel);
         return dir / "track.glb";
       },
       [](const fs::path& dir) { return ModelRefused(dir / "track.glb"); }, "more than a model may hold"},
      {"a model past a model's size",
       [](const fs::path& dir) {
         MakePastLimit(dir / "item.gltf", PackFileKind::kModel);
         return dir / "item.gltf";
       },
       item, "more than a model may hold"},
      {"a model a named pipe",
       [](const fs::path& dir) {
         MakeFifo(dir / "item.gltf");
         return dir / "item.gltf";
       },
       item, pipe},
      {"a model's buffer a named pipe",
       [](const fs::path& dir) {
         WriteModel(dir);
         MakeFifo(dir / "item.bin");
         return dir / "item.bin";
       },
       item, pipe},
      {"a model's buffer longer than its declared length",
       [](const fs::path& dir) {
         WriteModel(dir);
         test::WriteFile(dir / "item.bin", test::ReadFile(dir / "item.bin") + std::string(4, '\0'));
         return dir / "item.bin";
       },
       item, "its model declares"},
      {"a model's picture a named pipe",
       [](const fs::path& dir) {
         WriteModel(dir);
         MakeFifo(dir / "item-paint.png");
         return dir / "item-paint.png";
       },
       PictureRefused, pipe},
      {"a model's picture wider than a texture",
       [](const fs::path& dir) {
         WriteModel(dir);
         const test::PngImage wide{4097, 1, {}, std::vector<uint8_t>(4097 * 4, 255)};
         const std::vector<uint8_t> png = test::EncodePng(wide);
         test::WriteFile(dir / "item-paint.png", {reinterpret_cast<const char*>(png.data()), png.size()});
         return dir / "item-paint.png";
       },
       PictureRefused, "more than a texture takes"},
      // Too deep is told as such: the table may well be JSON.
      {"a text table deep in a member", text(R"({"a": "A", "deep": )" + Deep() + "}"), TextRefused,
       "it nests arrays and objects more than 64 deep"},
      {"a text table past a document's size",
       [](const fs::path& dir) {
         fs::create_directories(dir / "strings");
         MakePastLimit(dir / "strings" / "en-us.json", PackFileKind::kDocument);
         return dir / "strings" / "en-us.json";
       },
       TextRefused, "more than a document may hold"},
      {"a text table a named pipe",
       [](const fs::path& dir) {
         fs::create_directories(dir / "strings");
         MakeFifo(dir / "strings" / "en-us.json");
         return dir / "strings" / "en-us.json";
       },
       TextRefused, pipe},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir("pack-readers");
    const fs::path file = row.make(dir.path());
    (void)TakeRefusedFiles();
    EXPECT_TRUE(WithoutHanging(file, [&] { return row.refused(dir.path()); }));
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{file});
    EXPECT_NE(RefusalReason(file).find(row.reason), std::string::npos) << RefusalReason(file);
  }
}

// The fixtures the rows damage are taken as they are, so that each row's
// refusal is its damage's: the layout, the model, its picture, the text
// table.
TEST(PackReaders, TheUndamagedFixturesAreTaken) {
  test::TempDir dir("pack-readers-taken");
  test::WriteFile(dir / "fonts" / "fonts.json", FontLayout("0"));
  EXPECT_FALSE(FontsRefused(dir.path()));
  WriteModel(dir.path());
  EXPECT_FALSE(ModelRefused(dir / "item.gltf"));
  EXPECT_FALSE(PictureRefused(dir.path()));
  test::WriteFile(dir / "strings" / "en-us.json", R"({"a": "A"})");
  EXPECT_FALSE(TextRefused(dir.path()));
  EXPECT_TRUE(TakeRefusedFiles().empty());
}

}  // namespace
}  // namespace brackwind
