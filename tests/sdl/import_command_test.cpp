// The import subcommand's own layer: progress lines, failures logged once,
// and the dependency file written only after a successful import.
#include <gtest/gtest.h>

#include "sdl/import_command.h"

#include <SDL3/SDL_log.h>

#include <sstream>

#include "sdl/command_line.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Where the log callback puts its lines. It is set only while RunImport is running the command;
// the object it points to belongs to the test.
std::vector<std::string>* g_lines = nullptr;

void CaptureImportLog(void*, int, SDL_LogPriority priority, const char* message) {
  // The callback stays installed after RunImport returns, so messages logged between runs arrive
  // here with a null pointer and are dropped.
  if (g_lines != nullptr) {
    g_lines->push_back(std::string(priority == SDL_LOG_PRIORITY_ERROR ? "error: " : "info: ") + message);
  }
}

// What one run left behind. depfileWrites counts attempts, so a write that reports an error is
// counted too.
struct Calls {
  std::vector<std::string> lines;
  std::vector<fs::path> depfileSources;
  int depfileWrites = 0;
};

// Runs the subcommand from parsed arguments to exit status, with a fake importer and a fake
// dependency writer in place of the real work. importError and depfileError choose which of the
// two fails; nullopt means success.
int RunImport(const std::vector<std::string>& args, std::optional<std::string> importError,
        std::optional<std::string> depfileError, Calls& calls) {
  CommandLine commandLine;
  std::vector<std::string> arguments = {"brackwind", "import"};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::ostringstream err;
  EXPECT_TRUE(commandLine.Parse(arguments, err)) << err.str();
  SetImportCommandDriver({
      [importError](const fs::path& destination, const fs::path& disc, const std::vector<fs::path>& roms,
                    const std::function<bool(std::string_view, double)>& progress,
                    std::vector<fs::path>* dependencies) -> std::optional<std::string> {
        EXPECT_EQ(destination, fs::path("/data"));
        EXPECT_EQ(disc, fs::path("d.cue"));
        EXPECT_EQ(roms, (std::vector<fs::path>{"b.z64", "a.z64"}));
        // A step reports far more often than its percent moves: each line
        // is written once. A percent that moves within a step, and a new
        // step at the same percent, are new lines.
        for (int i = 0; i < 125; ++i) EXPECT_TRUE(progress("Converting the cars", i / 20000.0));
        // Percentages are cut off, not rounded: 0.4999 and 0.4901 both show as 49, so the second
        // adds no line, and 0.5 starts a new one. In the same way the loop above ends at 0.0062
        // and still shows 0.
        EXPECT_TRUE(progress("Converting the tracks", 0.4999));
        EXPECT_TRUE(progress("Converting the tracks", 0.4901));
        EXPECT_TRUE(progress("Converting the tracks", 0.5));
        // The name carries a raw escape byte, which must reach the log as visible text. The
        // repeated call checks that such a line is also written only once.
        EXPECT_TRUE(progress("cars/\x1b[2Jbb.rca", 0.5));
        EXPECT_TRUE(progress("cars/\x1b[2Jbb.rca", 0.5));
        // Fails after some progress but before the final step and the dependency list, so a failed
        // run has logged lines and yet no sources.
        if (importError) {
          return importError;
        }
        EXPECT_TRUE(progress("Installing the asset packs", 1.0));
        if (dependencies != nullptr) {
          *dependencies = {"d.cue", "b.z64", "a.z64"};
        }
        return std::nullopt;
      },
      [&calls, depfileError](const fs::path& file, const fs::path& target,
                             std::span<const fs::path> sources) -> std::optional<std::string> {
        EXPECT_EQ(file, fs::path("out.d"));
        EXPECT_EQ(target, fs::path("stamp"));
        // The span only views the caller's storage, so the paths are copied for checking after the
        // run.
        calls.depfileSources.assign(sources.begin(), sources.end());
        ++calls.depfileWrites;
        return depfileError;
      },
  });
  g_lines = &calls.lines;
  SDL_SetLogOutputFunction(CaptureImportLog, nullptr);
  // Progress is logged at info level, so that level must be let through or the expected lines
  // would never arrive.
  SDL_SetLogPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO);
  const int status = ImportFromCommandLine(commandLine.import, "/data");
  g_lines = nullptr;
  // The writer above holds a reference to calls, so the driver is removed before the caller's
  // object can go away.
  SetImportCommandDriver({});
  return status;
}

// The second ROM name sorts before the first on purpose: the order given on the command line must
// be kept all the way to the importer.
const std::vector<std::string> kArgs = {"--cd", "d.cue", "--rom", "b.z64", "--rom", "a.z64"};

TEST(ImportCommandTest, LogsProgressAndWritesTheDepfileAfterTheImport) {
  Calls calls;
  std::vector<std::string> args = kArgs;
  args.insert(args.end(), {"--depfile", "out.d", "--depfile-target", "stamp"});
  EXPECT_EQ(RunImport(args, std::nullopt, std::nullopt, calls), 0);
  // The fake makes 131 progress calls, and these five lines are all that may remain of them.
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"info: [  0%] Converting the cars",
                                                   "info: [ 49%] Converting the tracks",
                                                   "info: [ 50%] Converting the tracks",
                                                   "info: [ 50%] cars/\\x1B[2Jbb.rca",
                                                   "info: [100%] Installing the asset packs"}));
  EXPECT_EQ(calls.depfileWrites, 1);
  EXPECT_EQ(calls.depfileSources, (std::vector<fs::path>{"d.cue", "b.z64", "a.z64"}));

  Calls noDepfile;
  EXPECT_EQ(RunImport(kArgs, std::nullopt, std::nullopt, noDepfile), 0);
  EXPECT_EQ(noDepfile.depfileWrites, 0);
}

TEST(ImportCommandTest, FailuresAreLoggedOnceAndGiveOne) {
  std::vector<std::string> args = kArgs;
  args.insert(args.end(), {"--depfile", "out.d", "--depfile-target", "stamp"});
  Calls failed;
  // The import's error alone decides the status, and the dependency writer is never called.
  EXPECT_EQ(RunImport(args, "Import cancelled.", std::nullopt, failed), 1);
  EXPECT_EQ(failed.lines.back(), "error: Import cancelled.");
  EXPECT_EQ(failed.depfileWrites, 0);

  Calls depfileFailed;
  // Here the import itself succeeded, but a failed dependency file still turns the status into 1.
  EXPECT_EQ(RunImport(args, std::nullopt, "Cannot write the import dependency file.", depfileFailed), 1);
  EXPECT_EQ(depfileFailed.lines.back(), "error: Cannot write the import dependency file.");

  // A dependency file in a folder that does not exist is refused before the
  // import starts, and no folder is made for it.
  std::vector<std::string> missingFolder = kArgs;
  missingFolder.insert(missingFolder.end(), {"--depfile", "no-such-folder/out.d", "--depfile-target", "stamp"});
  Calls refused;
  EXPECT_EQ(RunImport(missingFolder, std::nullopt, std::nullopt, refused), 1);
  // The comparison covers the complete log: had the fake importer run, its progress lines would
  // stand before the error.
  EXPECT_EQ(refused.lines,
            std::vector<std::string>{"error: The folder of the dependency file no-such-folder/out.d does not exist."});
  EXPECT_FALSE(fs::exists("no-such-folder"));

  // What the import quotes from the user's files reaches the terminal escaped.
  Calls quoted;
  // The length is given because the text holds a zero byte; built from the bare literal, the
  // string would stop there. The 60 counts all characters up to and including the final dot, so it
  // must change with the text.
  EXPECT_EQ(RunImport(kArgs, std::string("The disc holds a file name that cannot be imported: a\x1b[2J\0b.", 60),
                      std::nullopt, quoted),
            1);
  EXPECT_EQ(quoted.lines.back(), "error: The disc holds a file name that cannot be imported: a\\x1B[2J\\x00b.");

  // A program without the importer says so.
  CommandLine commandLine;
  std::ostringstream err;
  std::vector<std::string> arguments = {"brackwind", "import"};
  arguments.insert(arguments.end(), kArgs.begin(), kArgs.end());
  ASSERT_TRUE(commandLine.Parse(arguments, err));
  // Called directly because RunImport would install a driver, and each earlier run has left an
  // empty one behind.
  EXPECT_EQ(ImportFromCommandLine(commandLine.import, "/data"), 1);
}

}  // namespace
}  // namespace brackwind
