#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdl/decode_budget.h"
#include "sdl/pack_file.h"
#include "support/temp_dir.h"

namespace {

// What happens to the file between its open and the next read, once: a
// signal that interrupts the read (false: the read fails with EINTR), or
// another program that rewrites the file (true: the read then goes on).
std::function<bool()> gBeforeNextRead;

}  // namespace

// Every read of this executable passes here on its way to the system, so
// that a row can put a signal or a writer at the one moment a read path
// cannot be reached from outside.
extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (gBeforeNextRead) {
    const std::function<bool()> before = std::exchange(gBeforeNextRead, nullptr);
    if (!before()) {
      errno = EINTR;
      return -1;
    }
  }
  return static_cast<ssize_t>(syscall(SYS_pread64, fd, data, size, offset));
}

namespace brackwind {
namespace {

namespace fs = std::filesystem;

std::string Nested(int depth, std::string_view inner = "0") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) + std::string(static_cast<size_t>(depth), ']');
}

// The file at `path` as a pack gives it: its folder opened as a pack's tree.
PackEntry At(const fs::path& path) { return PackTreeRoot(path.parent_path()) / path.filename().string(); }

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
      // The pack's folder is now a file: what was asked for is not there,
      // the same as any other file that went.
      {"under a file",
       [](const fs::path& p) {
         fs::remove(p.parent_path());
         test::WriteFile(p.parent_path(), "x");
       },
       PackFileKind::kDocument, {}, PackReadFault::kMissing, "it is not there"},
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
    const fs::path path = dir / "pack" / "file";
    fs::create_directories(path.parent_path());
    c.make(path);
    const auto bytes = ReadPackFile(At(path), c.kind, c.declared);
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

// Each kind's limit, in bytes and in the words a refusal gives: a file at
// the limit opens, one byte more is refused.
TEST(PackFile, HoldsEachKindToItsOwnLimit) {
  struct LimitCase {
    PackFileKind kind;
    uint64_t mebibytes;
    const char* what;
  };
  const std::vector<LimitCase> cases = {
      {PackFileKind::kDocument, 32, "a document"},      {PackFileKind::kModel, 256, "a model"},
      {PackFileKind::kBuffer, 256, "a model's buffer"}, {PackFileKind::kPicture, 64, "a picture"},
      {PackFileKind::kSound, 64, "a sound"},            {PackFileKind::kMusic, 256, "a piece of music"},
      {PackFileKind::kEngineData, 64, "a race file"},   {PackFileKind::kMovie, 4096, "a movie"},
      {PackFileKind::kCartridgeSegment, 64, "the cartridge's main segment"},
      {PackFileKind::kPackDescription, 1, "a pack's description"},
      {PackFileKind::kFontLayout, 4, "a font layout"},
  };
  test::TempDir dir("pack-limit");
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t limit = c.mebibytes << 20;
    EXPECT_EQ(PackFileLimitOf(c.kind).bytes, limit);
    MakeSparse(dir / "at", limit);
    EXPECT_TRUE(OpenPackFile(At(dir / "at"), c.kind, PackHold::Window(0)).has_value());
    MakeSparse(dir / "past", limit + 1);
    const auto past = OpenPackFile(At(dir / "past"), c.kind, PackHold::Window(0));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().fault, PackReadFault::kTooLarge);
    EXPECT_EQ(past.error().reason,
              "it holds " + SizeText(limit + 1) + ", more than " + c.what + " may hold (" + SizeText(limit) + ")");
  }
}

// Sizes as the refusals give them, rounded up so that a size past a bound
// never reads as the bound: bytes, mebibytes, then gibibytes in tenths.
TEST(PackFile, SizesReadInTheirLargestWholeUnit) {
  constexpr uint64_t kMiB = uint64_t{1} << 20, kGiB = uint64_t{1} << 30;
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {kMiB - 1, "1048575 bytes"},     {kMiB, "1 MiB"},
      {kMiB + 1, "2 MiB"},     {kGiB - 1, "1024 MiB"},          {kGiB, "1 GiB"},
      {kGiB + 1, "1.1 GiB"},   {8 * kGiB, "8 GiB"},             {4 * kGiB + kGiB / 2, "4.5 GiB"},
      {2 * kGiB - 1, "2 GiB"}, {UINT64_MAX, "17179869184 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Every way a read ends gives its descriptor back: a game reads thousands of
// pack files, and a leak would refuse every one after the process's limit.
TEST(PackFile, GivesBackTheDescriptorOfEveryReadWhateverItsEnd) {
  test::TempDir dir("pack-fd");
  test::WriteFile(dir / "doc.json", "{}");
  test::WriteFile(dir / "bad.json", "{");
  test::WriteFile(dir / "tail", std::string(1000, 't'));
  MakeSparse(dir / "big", PackFileLimitOf(PackFileKind::kPicture).bytes + 1);
  test::WriteFile(dir / "budget", std::string(100, 'b'));
  fs::create_directories(dir / "folder");
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(ReadPackJson(At(dir / "doc.json")).has_value());
    ASSERT_FALSE(ReadPackJson(At(dir / "bad.json")).has_value());
    ASSERT_FALSE(ReadPackFile(At(dir / "tail"), PackFileKind::kBuffer, 10).has_value());
    ASSERT_FALSE(ReadPackFile(At(dir / "big"), PackFileKind::kPicture).has_value());
    ASSERT_FALSE(ReadPackFile(At(dir / "folder"), PackFileKind::kPicture).has_value());
    {
      DecodeBudget budget(10, "the race");
      ASSERT_FALSE(ReadPackFile(At(dir / "budget"), PackFileKind::kSound).has_value());
    }
    auto file = OpenPackFile(At(dir / "doc.json"), PackFileKind::kDocument, PackHold::Whole());
    ASSERT_TRUE(file.has_value());
    SDL_IOStream* stream = std::move(*file).IntoStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(SDL_CloseIO(stream));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A read a signal interrupts is taken up again; a file rewritten while it
// is read (shorter or longer than it was when opened) is refused, as what
// was read is no whole version of it.
TEST(PackFile, TakesUpAnInterruptedReadAndRefusesAFileRewrittenWhileRead) {
  struct ChangeCase {
    const char* name;
    std::function<bool(const fs::path&)> before;
    bool read;
  };
  const std::string text(5000, 'x');
  const std::vector<ChangeCase> cases = {
      {"signal", [](const fs::path&) { return false; }, true},
      {"shrinks",
       [](const fs::path& p) {
         fs::resize_file(p, 2000);
         return true;
       },
       false},
      {"grows",
       [](const fs::path& p) {
         fs::resize_file(p, 5001);
         return true;
       },
       false},
      {"grows by much",
       [](const fs::path& p) {
         fs::resize_file(p, 9000);
         return true;
       },
       false},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("pack-change");
    const fs::path path = dir / "sound";
    test::WriteFile(path, text);
    gBeforeNextRead = [&] { return c.before(path); };
    const auto bytes = ReadPackFile(At(path), PackFileKind::kSound);
    EXPECT_FALSE(static_cast<bool>(gBeforeNextRead)) << "the read never reached the system";
    gBeforeNextRead = nullptr;
    if (c.read) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().reason;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
      continue;
    }
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().fault, PackReadFault::kRead);
    EXPECT_EQ(bytes.error().reason, "it changed while it was read");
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
  const auto fromSocket = ReadPackJson(At(socketPath));
  close(s);
  ASSERT_FALSE(fromSocket.has_value());
  EXPECT_EQ(fromSocket.error().fault, PackReadFault::kNotRegular);
  EXPECT_NE(fromSocket.error().reason.find("socket"), std::string::npos) << fromSocket.error().reason;

  // A link the door followed once now leads to a pipe: what is opened is checked.
  const fs::path target = dir / "target";
  test::WriteFile(target, "{}");
  fs::create_symlink(target, dir / "link");
  ASSERT_TRUE(ReadPackJson(At(dir / "link")).has_value());
  fs::remove(target);
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  const auto fromPipe = ReadPackJson(At(dir / "link"));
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
    const auto json = ReadPackJson(At(path));
    const auto ordered = ReadPackOrderedJson(At(path));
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
    const auto ordered = ReadPackOrderedJson(At(path));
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
  const auto wideRead = ReadPackOrderedJson(At(dir / "many.json"));
  ASSERT_TRUE(wideRead.has_value()) << wideRead.error().reason;
  const auto& glyphs = wideRead->at("glyphs");
  ASSERT_EQ(glyphs.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(glyphs.begin().key(), std::to_string(kKeys));
  EXPECT_EQ(std::prev(glyphs.end()).key(), "1");
  EXPECT_EQ(glyphs.at("77"), -1);

  // A fault is told in the same words as the library's parse.
  test::WriteFile(dir / "bad.json", R"({"a": 1,})");
  const auto bad = ReadPackOrderedJson(At(dir / "bad.json"));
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
  ASSERT_TRUE(ReadPackFile(At(dir / "a"), PackFileKind::kSound).has_value());
  EXPECT_EQ(budget.spent(), 600u);
  const auto second = ReadPackFile(At(dir / "b"), PackFileKind::kSound);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().fault, PackReadFault::kBudget);
  EXPECT_NE(second.error().reason.find("the race"), std::string::npos) << second.error().reason;
  EXPECT_EQ(budget.spent(), 600u);
}

// A load whose files other threads read (a race's sounds and music) opens
// its budget for every thread: a read on another thread is charged to it
// and refused past it, as one on the opening thread is, and it remembers
// its heaviest file and that a file passed it. A budget of one thread sees
// nothing of another thread's reads, and a closed budget charges nothing.
TEST(PackFile, ABudgetOpenForEveryThreadChargesReadsOnAnyThread) {
  test::TempDir dir("pack-threads");
  test::WriteFile(dir / "small", std::string(300, 's'));
  test::WriteFile(dir / "large", std::string(600, 'l'));
  DecodeBudget mine(UINT64_MAX, "the menus");
  std::optional<DecodeBudget> race(std::in_place, 1000, "the race", BudgetThreads::kEveryThread);
  std::expected<std::vector<uint8_t>, PackReadRefusal> first = std::unexpected(PackReadRefusal{});
  std::expected<std::vector<uint8_t>, PackReadRefusal> second = std::unexpected(PackReadRefusal{});
  std::thread([&] {
    first = ReadPackFile(At(dir / "large"), PackFileKind::kSound);
    second = ReadPackFile(At(dir / "large"), PackFileKind::kSound);
  }).join();
  ASSERT_TRUE(first.has_value()) << first.error().reason;
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().fault, PackReadFault::kBudget);
  EXPECT_EQ(second.error().reason, "with it, the race would take 1200 bytes, past the budget of 1000 bytes");
  EXPECT_EQ(race->spent(), 600u);
  EXPECT_TRUE(race->passed());
  EXPECT_EQ(mine.spent(), 0u) << "another thread's read is not this thread's budget's";
  // On the opening thread a read counts against both.
  ASSERT_TRUE(ReadPackFile(At(dir / "small"), PackFileKind::kSound).has_value());
  EXPECT_EQ(race->spent(), 900u);
  EXPECT_EQ(mine.spent(), 300u);
  EXPECT_EQ(race->heaviestFile(), dir / "large");
  EXPECT_EQ(race->heaviestFileBytes(), 600u);
  race.reset();
  std::thread([&] { first = ReadPackFile(At(dir / "large"), PackFileKind::kSound); }).join();
  EXPECT_TRUE(first.has_value()) << "a closed budget refuses nothing";
}

// A stream is charged what its reader holds: the whole file for a reader
// that reads it into memory, only its window for a decoder that streams;
// a file past what is left of the budget is refused before it is opened
// for reading, with nothing charged.
TEST(PackFile, ChargesAStreamedFileWhatItsReaderHolds) {
  struct HoldCase {
    const char* name;
    PackHold hold;
    uint64_t spentBefore;
    std::optional<uint64_t> charged;  // nothing: refused
  };
  const std::vector<HoldCase> cases = {
      {"whole", PackHold::Whole(), 0, 600},
      {"a window", PackHold::Window(64), 0, 64},
      {"a window wider than the file", PackHold::Window(4096), 0, 600},
      {"whole, past what is left", PackHold::Whole(), 500, {}},
      {"a window, within what is left", PackHold::Window(64), 500, 64},
  };
  test::TempDir dir("pack-hold");
  test::WriteFile(dir / "sample", std::string(600, 's'));
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(1000, "the race");
    if (c.spentBefore > 0) {
      ASSERT_EQ(ChargeDecodeBudget(c.spentBefore), std::nullopt);
    }
    const auto file = OpenPackFile(At(dir / "sample"), PackFileKind::kSound, c.hold);
    if (c.charged) {
      ASSERT_TRUE(file.has_value()) << file.error().reason;
      EXPECT_EQ(budget.spent(), c.spentBefore + *c.charged);
      continue;
    }
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().fault, PackReadFault::kBudget);
    EXPECT_NE(file.error().reason.find("the race"), std::string::npos) << file.error().reason;
    EXPECT_EQ(budget.spent(), c.spentBefore);
  }
  // The stream a decoder reads is charged the same way.
  DecodeBudget budget(100, "the race");
  const auto stream = OpenPackStream(At(dir / "sample"), PackFileKind::kSound, PackHold::Whole());
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().fault, PackReadFault::kBudget);
}

// A name a document gives becomes an entry only inside the tree: one that
// climbs out or starts at a root is refused at every read, naming it, and
// never opens what lies there.
TEST(PackFile, KeepsEveryNameADocumentGivesInsideItsPack) {
  test::TempDir dir("pack-entry");
  test::WriteFile(dir / "secret", "{}");
  test::WriteFile(dir / "pack" / "fonts" / "base" / "a.json", "{}");
  test::WriteFile(dir / "pack" / "models" / "car.gltf", "{}");
  const PackEntry tree = PackTreeRoot(dir / "pack");
  const PackEntry model = tree / "models/car.gltf";
  struct NameCase {
    PackEntry entry;
    const char* place;  // nullptr: outside
  };
  const std::vector<NameCase> cases = {
      {model.Sibling("car.bin"), "models/car.bin"},
      {model.Sibling("../fonts/base/a.json"), "fonts/base/a.json"},
      {tree / "fonts/./base//a.json", "fonts/base/a.json"},
      {model.Sibling("../../secret"), nullptr},
      {model.Sibling((dir / "secret").string()), nullptr},
      {tree / "fonts/../../secret", nullptr},
      {tree / "", nullptr},
      {model.Sibling(std::string("a\0b", 3)), nullptr},
      // Once outside, nothing made from it comes back in.
      {(tree / "../x").Sibling("fonts/base/a.json"), nullptr},
      {tree.Folder().Folder() / "secret", "secret"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const NameCase& c = cases[i];
    if (c.place != nullptr) {
      EXPECT_TRUE(c.entry.Inside());
      EXPECT_EQ(c.entry.Place(), c.place);
      continue;
    }
    EXPECT_FALSE(c.entry.Inside());
    EXPECT_FALSE(c.entry.IsFile());
    const auto read = ReadPackJson(c.entry);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().fault, PackReadFault::kOutside);
    EXPECT_NE(read.error().reason.find("a place outside its pack"), std::string::npos) << read.error().reason;
  }
  // The folder of the tree is the tree: the last row's "secret" is the
  // tree's own, not the file beside it.
  EXPECT_FALSE((tree.Folder().Folder() / "secret").IsFile());
  EXPECT_TRUE(ReadPackJson(model.Sibling("../fonts/base/a.json")).has_value());
  EXPECT_EQ((tree / "fonts").List(), std::vector<std::string>{"base"});
  // An entry made of nothing reads as nothing there.
  EXPECT_EQ(ReadPackFile(PackEntry(), PackFileKind::kDocument).error().fault, PackReadFault::kMissing);
}

TEST(PackFile, StreamsAnOpenFileThroughSdl) {
  test::TempDir dir("pack-stream");
  test::WriteFile(dir / "m", "0123456789");
  auto file = OpenPackFile(At(dir / "m"), PackFileKind::kMusic, PackHold::Window(4));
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
