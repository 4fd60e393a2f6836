#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sdl/decode_budget.h"
#include "sdl/pack_file.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

std::string Nested(int depth, std::string_view inner = "0") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) + std::string(static_cast<size_t>(depth), ']');
}

// A file of `size` bytes that takes no room on the disk.
void MakeSparse(const fs::path& path, uint64_t size) {
  test::WriteFile(path, "");
  fs::resize_file(path, size);
}

struct ReadCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  PackFileKind kind;
  std::optional<uint64_t> declared;
  std::optional<PackReadFault> fault;  // nothing: read
  const char* reasonHas;
};

TEST(PackFile, ReadsRegularFilesWithinTheirKindAndRefusesTheRestByName) {
  const std::vector<ReadCase> cases = {
      {"plain", [](const fs::path& p) { test::WriteFile(p, "abc"); }, PackFileKind::kDocument, {}, {}, ""},
      {"missing", [](const fs::path&) {}, PackFileKind::kDocument, {}, PackReadFault::kMissing, "not there"},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, PackFileKind::kPicture, {},
       PackReadFault::kNotRegular, "it is a folder"},
      // Opened for reading, a named pipe would block for ever without a writer.
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, PackFileKind::kModel, {},
       PackReadFault::kNotRegular, "named pipe"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, PackFileKind::kSound, {},
       PackReadFault::kNotRegular, "device"},
      {"loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, PackFileKind::kDocument, {},
       PackReadFault::kOpen, "loops"},
      {"past the kind", [](const fs::path& p) { MakeSparse(p, PackFileLimitOf(PackFileKind::kPicture).bytes + 1); },
       PackFileKind::kPicture, {}, PackReadFault::kTooLarge, "more than a picture may hold"},
      {"at the kind", [](const fs::path& p) { MakeSparse(p, PackFileLimitOf(PackFileKind::kDocument).bytes); },
       PackFileKind::kDocument, {}, {}, ""},
      // A buffer's file past its declared length would be held for nothing.
      {"buffer with a tail", [](const fs::path& p) { MakeSparse(p, 1000); }, PackFileKind::kBuffer, 100,
       PackReadFault::kTooLarge, "declares"},
      {"buffer padded to four", [](const fs::path& p) { MakeSparse(p, 100); }, PackFileKind::kBuffer, 97, {}, ""},
      {"buffer past its padding", [](const fs::path& p) { MakeSparse(p, 101); }, PackFileKind::kBuffer, 97,
       PackReadFault::kTooLarge, "97 bytes its model declares"},
      {"buffer exact", [](const fs::path& p) { MakeSparse(p, 100); }, PackFileKind::kBuffer, 100, {}, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("pack-file");
    const fs::path path = dir / "file";
    c.make(path);
    const auto bytes = ReadPackFile(path, c.kind, c.declared);
    if (!c.fault) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().reason;
      EXPECT_EQ(bytes->size(), fs::file_size(path));
      continue;
    }
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().fault, *c.fault);
    EXPECT_EQ(bytes.error().file, path);
    EXPECT_NE(bytes.error().reason.find(c.reasonHas), std::string::npos) << bytes.error().reason;
  }
}

TEST(PackFile, RefusesASocketAndAFileThatWasSwappedForAPipe) {
  test::TempDir dir("pack-file");
  const fs::path socketPath = dir / "s";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto fromSocket = ReadPackJson(socketPath);
  close(s);
  ASSERT_FALSE(fromSocket.has_value());
  EXPECT_EQ(fromSocket.error().fault, PackReadFault::kNotRegular);
  EXPECT_NE(fromSocket.error().reason.find("socket"), std::string::npos) << fromSocket.error().reason;

  // A link the door followed once now leads to a pipe: what is opened is checked.
  const fs::path target = dir / "target";
  test::WriteFile(target, "{}");
  fs::create_symlink(target, dir / "link");
  ASSERT_TRUE(ReadPackJson(dir / "link").has_value());
  fs::remove(target);
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  const auto fromPipe = ReadPackJson(dir / "link");
  ASSERT_FALSE(fromPipe.has_value());
  EXPECT_EQ(fromPipe.error().fault, PackReadFault::kNotRegular);
}

TEST(PackFile, ParsesJsonUnderTheNestingBoundBeforeAnyCopyIsMade) {
  struct JsonCase {
    std::string text;
    bool taken;
  };
  std::string siblings = "[";
  for (int i = 0; i < 1000; ++i) siblings += std::string(i ? "," : "") + Nested(kPackJsonDepth - 1);
  siblings += "]";
  const std::vector<JsonCase> cases = {
      {Nested(kPackJsonDepth), true},
      {Nested(kPackJsonDepth + 1), false},
      {Nested(200000), false},
      // Deep as an extra member the reader never looks at: still refused, as
      // a copy of the document would recurse through it.
      {R"({"glyphs": {}, "extra": )" + Nested(200000) + "}", false},
      // Many siblings are wide, not deep.
      {siblings, true},
      // Brackets inside strings are text.
      {R"({"a": ")" + std::string(100000, '[') + R"("})", true},
      {"{", false},
      {"", false},
  };
  test::TempDir dir("pack-json");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path path = dir / ("doc" + std::to_string(i) + ".json");
    test::WriteFile(path, cases[i].text);
    const auto json = ReadPackJson(path);
    const auto ordered = ReadPackOrderedJson(path);
    const auto fromText = ParsePackJson(cases[i].text);
    EXPECT_EQ(json.has_value(), cases[i].taken);
    EXPECT_EQ(ordered.has_value(), cases[i].taken);
    EXPECT_EQ(fromText.has_value(), cases[i].taken);
    if (!cases[i].taken) {
      EXPECT_EQ(json.error().fault, PackReadFault::kJson);
      EXPECT_EQ(json.error().file, path);
      EXPECT_FALSE(json.error().reason.empty());
    }
  }
  const auto deep = ParsePackJson(Nested(kPackJsonDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "it nests arrays and objects more than 64 deep");
}

// The ordered read keeps every object's members in file order, a key given
// twice at its first place with its last value, as the library's own
// ordered parse does; past the few members an object is searched by, its
// keys are indexed, and the index must agree with the search.
TEST(PackFile, OrderedParseKeepsTheLibrarysOrderAndDuplicateRule) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += (i ? "," : "") + std::string("\"k") + std::to_string(39 - i) + "\": " + std::to_string(i);
  // Repeats of an early, a middle and the last key, after the index exists.
  wide += R"(,"k39": "again","k20": [1,{"b":1,"a":2,"b":3}],"k0": null})";
  std::string atThreshold = "{";
  for (int i = 0; i < 16; ++i) atThreshold += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\": " + std::to_string(i);
  atThreshold += R"(,"m15": "last","m0": "first"})";
  const std::vector<std::string> documents = {
      R"({"z": 1, "a": 2, "m": {"y": [true, false, null], "b": 1.5}})",
      R"({"a": 1, "b": 2, "a": 3})",
      wide,
      atThreshold,
      R"([{"q": 1, "p": 2}, {"p": 3, "q": 4}, [], {}])",
      R"("just text")",
      "-12",
  };
  test::TempDir dir("pack-ordered");
  for (size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(documents[i]);
    const fs::path path = dir / ("doc" + std::to_string(i) + ".json");
    test::WriteFile(path, documents[i]);
    const auto ordered = ReadPackOrderedJson(path);
    ASSERT_TRUE(ordered.has_value()) << ordered.error().reason;
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(documents[i]);
    EXPECT_EQ(ordered->dump(), expected.dump());
    EXPECT_EQ(*ordered, expected);
  }

  // A wide object, as a mod author's extra member might hold: every key in
  // its place, a look-up finds the last value of a repeated key.
  std::string many = R"({"glyphs": {)";
  constexpr int kKeys = 100000;
  for (int i = 0; i < kKeys; ++i) many += (i ? "," : "") + std::string("\"") + std::to_string(kKeys - i) + "\": " + std::to_string(i);
  many += R"(, "77": -1}})";
  test::WriteFile(dir / "many.json", many);
  const auto wideRead = ReadPackOrderedJson(dir / "many.json");
  ASSERT_TRUE(wideRead.has_value()) << wideRead.error().reason;
  const auto& glyphs = wideRead->at("glyphs");
  ASSERT_EQ(glyphs.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(glyphs.begin().key(), std::to_string(kKeys));
  EXPECT_EQ(std::prev(glyphs.end()).key(), "1");
  EXPECT_EQ(glyphs.at("77"), -1);

  // A fault is told in the same words as the library's parse.
  test::WriteFile(dir / "bad.json", R"({"a": 1,})");
  const auto bad = ReadPackOrderedJson(dir / "bad.json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().fault, PackReadFault::kJson);
  try {
    const nlohmann::ordered_json taken = nlohmann::ordered_json::parse(R"({"a": 1,})");
    ADD_FAILURE() << "the library took " << taken.dump();
  } catch (const nlohmann::ordered_json::parse_error& error) {
    EXPECT_EQ(bad.error().reason, error.what());
  }
}

TEST(PackFile, ChargesTheFileToTheLoadsBudgetBeforeReadingIt) {
  test::TempDir dir("pack-budget");
  test::WriteFile(dir / "a", std::string(600, 'a'));
  test::WriteFile(dir / "b", std::string(600, 'b'));
  DecodeBudget budget(1000, "the race");
  ASSERT_TRUE(ReadPackFile(dir / "a", PackFileKind::kSound).has_value());
  EXPECT_EQ(budget.spent(), 600u);
  const auto second = ReadPackFile(dir / "b", PackFileKind::kSound);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().fault, PackReadFault::kBudget);
  EXPECT_NE(second.error().reason.find("the race"), std::string::npos) << second.error().reason;
  EXPECT_EQ(budget.spent(), 600u);
}

TEST(PackFile, StreamsAnOpenFileThroughSdl) {
  test::TempDir dir("pack-stream");
  test::WriteFile(dir / "m", "0123456789");
  auto file = OpenPackFile(dir / "m", PackFileKind::kMusic);
  ASSERT_TRUE(file.has_value());
  SDL_IOStream* stream = std::move(*file).IntoStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(SDL_GetIOSize(stream), 10);
  ASSERT_EQ(SDL_SeekIO(stream, 4, SDL_IO_SEEK_SET), 4);
  char got[8] = {};
  EXPECT_EQ(SDL_ReadIO(stream, got, sizeof got), 6u);
  EXPECT_EQ(std::string(got, 6), "456789");
  EXPECT_EQ(SDL_GetIOStatus(stream), SDL_IO_STATUS_EOF);
  EXPECT_TRUE(SDL_CloseIO(stream));
}

}  // namespace
}  // namespace brackwind
