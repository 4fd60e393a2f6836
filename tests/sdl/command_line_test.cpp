// The command line in process (what the parser accepts) and the program's
// entry end to end through the real binary, with its own HOME and XDG
// folders in a temporary tree.
#include <gtest/gtest.h>

#include "sdl/command_line.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "sdl/controller_pak.h"
#include "sdl/version.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Looks at the entry itself and does not follow a link, so a link that leads nowhere still counts
// as present. The checks that the program left nothing behind would otherwise overlook one.
bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// The lines of a log file with their time stamps checked and removed; a
// line without a good "yyyy-mm-dd hh:mm:ss.mmm " stamp is kept whole, so
// that it fails any comparison.
std::vector<std::string> LogMessages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // In the shape a '9' stands for any digit and every other character for itself. The shape is
    // 24 characters long and the line must be longer, so a stamp with no message after it counts
    // as unstamped and is kept whole.
    constexpr std::string_view kShape = "9999-99-99 99:99:99.999 ";
    bool stamped = line.size() > kShape.size();
    for (size_t i = 0; stamped && i < kShape.size(); ++i) {
      // The cast is needed because std::isdigit is undefined for negative values, which a plain
      // char can hold when a line contains bytes above 127.
      stamped = kShape[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : kShape[i] == line[i];
    }
    messages.push_back(stamped ? line.substr(kShape.size()) : line);
  }
  return messages;
}

// ---- In process: values the parser accepts -------------------------------

struct Parsed {
  // Held by pointer so that the object keeps its address while Parsed is returned and moved. The
  // tests compare GivenSubcommand() with the address of a member of this same object.
  std::unique_ptr<CommandLine> commandLine = std::make_unique<CommandLine>();
  bool ok = false;
  std::string err;
};

// Runs the parser alone, without starting the program. The arguments are taken by value because
// the program's name has to be put in front, in the place where a real command line carries it.
// Whatever the parser prints as an error is collected in `err`, so that a failed assertion can
// show it.
Parsed Parse(std::vector<std::string> args) {
  Parsed parsed;
  args.insert(args.begin(), "brackwind");
  std::ostringstream err;
  parsed.ok = parsed.commandLine->Parse(args, err);
  parsed.err = err.str();
  return parsed;
}

TEST(CommandLineParse, ChoicesTakeUniquePrefixesAndRangesIncludeTheirBounds) {
  // "e" fits only eur, and "l" fits only low-power among the GPU choices. The preset "lo" is
  // completed to low-power in the same way. 16384 and 1 are the two ends of the accepted range, so
  // both have to pass.
  Parsed p = Parse({"--region", "e", "--gpu", "l", "--preset", "lo", "--height", "16384", "--width", "1",
                    "--antialias", "8", "--aspect-ratio", "4:3", "-P", "-y", "--config", "x.ini"});
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.commandLine->Text("--region"), "eur");
  EXPECT_EQ(p.commandLine->Text("--gpu"), "low-power");
  EXPECT_EQ(p.commandLine->Text("--preset"), "low-power");
  EXPECT_EQ(p.commandLine->Integer("--height"), 16384);
  EXPECT_EQ(p.commandLine->Integer("--width"), 1);
  EXPECT_EQ(p.commandLine->Integer("--antialias"), 8);
  EXPECT_TRUE(p.commandLine->Flag("--portable"));
  EXPECT_TRUE(p.commandLine->Flag("--yes-really"));
  EXPECT_FALSE(p.commandLine->Flag("--reset"));
  EXPECT_EQ(p.commandLine->Text("--config"), "x.ini");
  // An option that was not given reads as no value at all, which callers can tell apart from an
  // empty text.
  EXPECT_EQ(p.commandLine->Text("--data-dir"), std::nullopt);
  EXPECT_EQ(p.commandLine->GivenSubcommand(), nullptr);
}

TEST(CommandLineParse, SubcommandArgumentsAndDefaults) {
  // The data directory before the command or among the import's options,
  // or in both places alike however it is spelled, is one directory.
  const std::string absolute = (std::filesystem::current_path() / "other" / ".." / "d").string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--data-dir", "d", "import", "--cd", "disc.cue", "--rom", "a.z64", "--rom", "b.z64"},
           {"import", "--cd", "disc.cue", "--data-dir", "d", "--rom", "a.z64", "--rom", "b.z64"},
           {"--data-dir", "d", "import", "--data-dir=d", "--cd", "disc.cue", "--rom", "a.z64", "--rom", "b.z64"},
           {"--data-dir", "d", "import", "--data-dir", "./d/", "--cd", "disc.cue", "--rom", "a.z64", "--rom", "b.z64"},
           {"--data-dir", "d", "import", "--data-dir", absolute, "--cd", "disc.cue", "--rom", "a.z64", "--rom", "b.z64"}}) {
    Parsed p = Parse(args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.commandLine->GivenSubcommand(), &p.commandLine->import);
    // The text stays "d" in all five rows. Where the directory is given twice, the spelling before
    // the command is the one reported, even if the second is "./d/" or the absolute path.
    EXPECT_EQ(p.commandLine->Text("--data-dir"), "d");
    EXPECT_EQ(p.commandLine->import.get<std::vector<std::string>>("--rom"), (std::vector<std::string>{"a.z64", "b.z64"}));
  }

  Parsed e = Parse({"export-pak", "notes.mpk"});
  ASSERT_TRUE(e.ok) << e.err;
  EXPECT_EQ(e.commandLine->exportPak.get<std::string>("--release"), "usa");
  EXPECT_EQ(e.commandLine->exportPak.get<std::string>("file"), "notes.mpk");

  // Without an argument the script is "-", the same value that a user can type to name standard
  // input. RunScriptFailuresEndWithOneLoggedLine checks both forms through the binary.
  Parsed r = Parse({"run-script"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.commandLine->runScript.get<std::string>("script"), "-");

  Parsed m = Parse({"migrate-portable", "--copy"});
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_TRUE(m.commandLine->migratePortable.get<bool>("--copy"));
  // A directory that was left out arrives as an empty string and not as a missing value, so code
  // that reads it has to test for empty.
  EXPECT_EQ(m.commandLine->migratePortable.get<std::string>("directory"), "");
}

TEST(CommandLineParse, ChoiceValueAction) {
  auto region = RequiredChoiceValue("--region", {"usa", "eur", "jpn"});
  EXPECT_EQ(region("jpn"), "jpn");
  EXPECT_EQ(region("u"), "usa");
  // The empty string is a prefix of all three choices, so plain prefix matching would call it
  // ambiguous. It has a message of its own instead. FAIL() is reached only if the call returns
  // without throwing.
  auto gpu = RequiredChoiceValue("--gpu", {"auto", "high-performance", "low-power"});
  try {
    gpu("");
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "--gpu requires a value.");
  }
  // An exact choice wins over being the prefix of another.
  auto overlapping = RequiredChoiceValue("--x", {"lo", "low"});
  EXPECT_EQ(overlapping("lo"), "lo");
  // "l" begins both "lo" and "low" and equals neither, so it is refused and no choice is picked
  // for the user.
  EXPECT_THROW(overlapping("l"), std::invalid_argument);
}

// ---- End to end through the binary --------------------------------------

struct RunResult {
  // Stays -1 unless the child ended by exiting. An exit status is between 0 and 255, so a program
  // that was killed by a signal, or never started, cannot match a status that a test expects.
  int status = -1;
  std::string out;
  std::string err;
};

// The environment variable lets the same tests run against a binary in another folder. When it is
// unset or empty, the path fixed at compile time is used.
fs::path BinaryPath() {
  if (const char* dir = std::getenv("BRACKWIND_BINARY_DIR"); dir != nullptr && *dir != '\0') {
    return fs::path(dir) / "brackwind";
  }
  return BRACKWIND_PROGRAM_PATH;
}

// Runs `program` with exactly `environment`, `input` on standard input and
// `cwd` as the current directory.
RunResult Run(const fs::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment, const std::string& input, const fs::path& cwd) {
  // The three streams are files and not pipes. The child can then write any amount while the
  // parent only waits, whereas a full pipe would block both. The folder has to live until the
  // output has been read at the end of this function.
  TempDir io("io");
  const fs::path inPath = io / "in";
  const fs::path outPath = io / "out";
  const fs::path errPath = io / "err";
  WriteFile(inPath, input);

  // All strings are stored before the first pointer is taken. Adding to the vector later could
  // move them, and a short string keeps its characters inside the object, so pointers taken
  // earlier would dangle. The same order is kept for the environment below.
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) {
    argv.push_back(s.data());
  }
  // execve finds the end of the argument list by this null pointer, and likewise the end of the
  // environment list.
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment) {
    envStrings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& s : envStrings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);

  // Everything that allocates memory is finished before the fork. The child then only opens files,
  // redirects them, changes directory and calls execve or _exit, which is the little that may be
  // relied on in a child if the test process has other threads.
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The stream files are opened before the directory changes, so their paths are still resolved
    // from the test's own directory. Should any step fail, the child ends with 127, which no test
    // here expects, and the failure shows up as a wrong status. _exit is used so that the child
    // does not run the test process's exit handlers or flush its copied output buffers.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    // Takes the program's path as given and does not search PATH. The directory has already
    // changed at this point, so a relative path would be looked up from `cwd`. On success the call
    // does not return.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  // The test for a positive pid comes first because waitpid with -1, the result of a failed fork,
  // would wait for any child of the test process.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// Gives each test a fresh temporary tree with a home folder, a launch folder and four XDG folders,
// and runs the program inside it. Only the home and launch folders are created here. The XDG
// folders are left missing on purpose of the checks, since several tests look at whether the
// program has created them.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }

  // This is the whole environment of the child, so nothing from the tester's own session reaches
  // the program. No display is named in it either, which is why a run that gets as far as starting
  // the game is expected to end with status 1.
  std::map<std::string, std::string> Environment() const {
    return {{"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (root_ / "xdg-config").string()},
            {"XDG_DATA_HOME", (root_ / "xdg-data").string()},
            {"XDG_STATE_HOME", (root_ / "xdg-state").string()},
            {"XDG_CACHE_HOME", (root_ / "xdg-cache").string()},
            {"PATH", "/usr/bin:/bin"}};
  }

  // Hides the free function of the same name inside the fixture. Tests that need another binary or
  // a changed environment therefore have to write brackwind::Run.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const {
    return brackwind::Run(BinaryPath(), args, Environment(), input, cwd_);
  }

  fs::path Config() const { return root_ / "xdg-config" / "Brackwind"; }
  fs::path Data() const { return root_ / "xdg-data" / "Brackwind"; }
  fs::path State() const { return root_ / "xdg-state" / "Brackwind"; }
  fs::path Cache() const { return root_ / "xdg-cache" / "Brackwind"; }

  // A copy of the program in <root>/<folder>/bin, so that its portable
  // candidate is a folder of the test's own.
  fs::path InstallCopy(const std::string& folder) const {
    const fs::path bin = root_ / folder / "bin";
    fs::create_directories(bin);
    fs::copy_file(BinaryPath(), bin / "brackwind");
    return bin / "brackwind";
  }

  // Has to be declared before home_ and cwd_. Members are initialised in the order of their
  // declaration, and both paths are built from this one.
  TempDir root_{"program"};
  fs::path home_ = root_ / "home";
  fs::path cwd_ = root_ / "cwd";
};

TEST_F(ProgramTest, HelpAndVersion) {
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Each text is looked for on its own, so the order and the layout of the help may change without
  // breaking the test, but the wording may not.
  for (const char* text : {"Usage: brackwind", "Hexfield Vavaz and Hale Vavaz in one stand-alone game.",
                           "-P, --portable", "Store assets, settings, cache, and state beside the application.",
                           "--config INI", "--region {usa,eur,jpn}", "--preset {n64,hr,ultra,worst,low-power}",
                           "--gpu {auto,high-performance,low-power}", "Confirm either reset without prompting.",
                           "import", "import-pak", "export-pak", "run-script", "migrate-portable", "make-portable",
                           "--data-dir DIR", "--asset-pack PACK", "--language LANGUAGE", "--width PIXELS",
                           "--height PIXELS", "--antialias SAMPLES", "--aspect-ratio RATIO"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(help.out.find("VAR"), std::string::npos) << "every value has a name of its own";
  RunResult importHelp = Run({"import", "--help"});
  for (const char* text : {"--cd DISC", "--rom ROM", "--depfile FILE", "--depfile-target TARGET"}) {
    EXPECT_NE(importHelp.out.find(text), std::string::npos) << text;
  }
  RunResult subHelp = Run({"export-pak", "--help"});
  EXPECT_EQ(subHelp.status, 0);
  EXPECT_NE(subHelp.out.find("Usage: brackwind export-pak"), std::string::npos) << subHelp.out;
  EXPECT_NE(subHelp.out.find("--release {usa,eur,jpn}"), std::string::npos) << subHelp.out;

  RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(ProgramVersion()) + "\n");
  // Nothing of the installation is touched by either.
  EXPECT_FALSE(Exists(root_ / "xdg-config"));
  EXPECT_FALSE(Exists(root_ / "xdg-state"));
}

TEST_F(ProgramTest, ArgumentErrorsPrintTheMessageAndTheHelpConcerned) {
  // `usage` is the command whose help must follow the message. An error in a subcommand's
  // arguments shows that subcommand's help, and any other error shows the help of the program.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  // Numbers have to be used up whole: "640px" has characters left over, " 480" starts with a
  // blank, and 99999999999 does not fit in 32 bits. In the last row "one/.." is the parent of
  // "one" and so a second directory, while SubcommandArgumentsAndDefaults accepts "d" together
  // with "./d/".
  const std::vector<Case> cases = {
      {{"--preset", "x"}, "Invalid value 'x' for --preset. Expected n64, hr, ultra, worst, low-power.", "brackwind"},
      {{"--region", "x"}, "Invalid value 'x' for --region. Expected usa, eur, jpn.", "brackwind"},
      {{"--width", "0"}, "--width must be from 1 to 16384.", "brackwind"},
      {{"--height", "16385"}, "--height must be from 1 to 16384.", "brackwind"},
      {{"--antialias", "3"}, "--antialias must be 1, 2, 4, or 8.", "brackwind"},
      // Values that are no whole number get the same sentences.
      {{"--width", "abc"}, "--width must be from 1 to 16384.", "brackwind"},
      {{"--height", "99999999999"}, "--height must be from 1 to 16384.", "brackwind"},
      {{"--width", "640px"}, "--width must be from 1 to 16384.", "brackwind"},
      {{"--height", " 480"}, "--height must be from 1 to 16384.", "brackwind"},
      {{"--antialias", "four"}, "--antialias must be 1, 2, 4, or 8.", "brackwind"},
      {{"--aspect-ratio", "4:0"}, "--aspect-ratio requires auto or a positive finite ratio.", "brackwind"},
      {{"--data-dir", ""}, "--data-dir requires a value.", "brackwind"},
      {{"--data-dir="}, "--data-dir requires a value.", "brackwind"},
      {{"export-pak", "--release", "x", "f.mpk"}, "Invalid value 'x' for --release. Expected usa, eur, jpn.",
       "brackwind export-pak"},
      {{"import", "--cd", "d.cue"}, "import requires --cd and at least one --rom.", "brackwind import"},
      {{"import", "--rom", "a.z64"}, "import requires --cd and at least one --rom.", "brackwind import"},
      {{"import", "--cd", "d.cue", "--rom", "a.z64", "--depfile", "f.d"},
       "import requires --depfile and --depfile-target together.", "brackwind import"},
      {{"import", "--cd", "d.cue", "--rom", "a.z64", "--data-dir", ""}, "--data-dir requires a value.",
       "brackwind import"},
      {{"--data-dir", "one", "import", "--cd", "d.cue", "--rom", "a.z64", "--data-dir", "two"},
       "--data-dir names two directories.", "brackwind import"},
      {{"--data-dir", "one", "import", "--cd", "d.cue", "--rom", "a.z64", "--data-dir", "one/.."},
       "--data-dir names two directories.", "brackwind import"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    ASSERT_TRUE(r.err.starts_with(c.message + "\nUsage: " + c.usage + " ")) << r.err;
  }
  // The library's own errors take the same path.
  RunResult unknown = Run({"--no-such-option"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("\nUsage: brackwind "), std::string::npos);
  EXPECT_FALSE(Exists(root_ / "xdg-config"));
}

TEST_F(ProgramTest, ImportIntoANamedDirectoryTouchesNothingElse) {
  // The directory named before the command or after it.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--data-dir", "named", "import", "--cd", "d.cue", "--rom", "a.z64"},
           {"import", "--cd", "d.cue", "--rom", "a.z64", "--data-dir", "after"}}) {
    // The first argument tells which of the two rows is running, and so which folder name to
    // expect below the launch folder.
    const fs::path named = cwd_ / (args[0] == "import" ? "after" : "named");
    RunResult r = Run(args);
    // The import runs and refuses the missing image before it writes anything.
    EXPECT_EQ(r.status, 1) << named;
    EXPECT_NE(r.err.find("a.z64 cannot be read.\n"), std::string::npos) << r.err;
    // The directory itself is created before the images are read, so after the refusal it exists
    // and is empty. With no state folder there is no log either, and the message can be checked
    // only on standard error.
    ASSERT_TRUE(fs::is_directory(named));
    EXPECT_TRUE(fs::is_empty(named));
    for (const char* dir : {"xdg-config", "xdg-data", "xdg-state", "xdg-cache"}) {
      EXPECT_FALSE(Exists(root_ / dir)) << dir;
    }
  }
  // With a reset the installation is resolved, the reset asked about, and
  // the import goes to the named directory afterwards.
  WriteFile(Cache() / "asset-search" / "x", "x");
  RunResult withReset = Run({"--data-dir", "named", "--reset", "import", "--cd", "d.cue", "--rom", "a.z64"}, "y\n");
  EXPECT_EQ(withReset.status, 1);
  EXPECT_TRUE(withReset.out.ends_with("Reset imported assets and start Brackwind? [y/n] ")) << withReset.out;
  // The relative name "named" is shown to the user as a full path below the launch folder, so the
  // question says exactly which assets would go.
  EXPECT_NE(withReset.out.find("  " + (cwd_ / "named" / "assets").string() + "\n"), std::string::npos);
  EXPECT_FALSE(Exists(Cache() / "asset-search"));
  // Unlike the runs above, this one has resolved the installation, so the same failure is now
  // written to the log in the state folder.
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(), "[error] a.z64 cannot be read.");

  // A plain file in the place of the parent folder makes it impossible to create "blocked/sub",
  // whatever rights the test runs with.
  WriteFile(cwd_ / "blocked", "file");
  RunResult blocked = Run({"--data-dir", "blocked/sub", "import", "--cd", "d.cue", "--rom", "a.z64"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "The import data directory cannot be created.\n");
}

// The environment is completely empty, so the XDG variables are missing as well as HOME, and there
// is nothing left from which a folder could be derived.
TEST_F(ProgramTest, WithoutAHomeDirectoryTheGameCannotFindItsFiles) {
  RunResult r = brackwind::Run(BinaryPath(), {}, {}, "", cwd_);  // as env -i
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The home directory is not known, and the game cannot find its files.\n");
}

TEST_F(ProgramTest, APlainRunCreatesTheDirectoriesAndLogsWithTheHomeScrubbed) {
  RunResult r = Run({"--region", "e"});
  EXPECT_EQ(r.status, 1);  // without a display SDL cannot start
  // All four folders must be there although the game did not start, which shows that they are
  // created before SDL is.
  for (const fs::path& dir : {Config(), Data(), State(), Cache()}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  // Logged paths under HOME appear as "~".
  auto env = Environment();
  // Moves only the configuration below HOME. The data, state and cache folders stay outside it, so
  // one log shows both cases: "~/cfg/Brackwind" shortened and the other three paths in full.
  env["XDG_CONFIG_HOME"] = (home_ / "cfg").string();
  RunResult scrubbed = brackwind::Run(BinaryPath(), {}, env, "", cwd_);
  EXPECT_EQ(scrubbed.status, 1);
  const std::vector<std::string> log = LogMessages(ReadFile(State() / "game.log"));
  // One line about the build, five about the paths and one about SDL make seven. Both runs above
  // use the same state folder, so the count also shows that the log holds the latest run only.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_TRUE(log[0].starts_with("[info] Brackwind v")) << log[0];
  const size_t built = log[0].find("), built ");
  ASSERT_NE(built, std::string::npos) << log[0];
  // The text "), built " is nine characters long, so this starts at the first digit of the year.
  // The size of 21 is made up of 20 characters of time and the full stop.
  const std::string buildTime = log[0].substr(built + 9);
  EXPECT_EQ(buildTime.size(), 21u) << buildTime;  // 2026-01-02T03:04:05Z.
  EXPECT_EQ(buildTime[10], 'T');
  EXPECT_TRUE(buildTime.ends_with("Z.")) << buildTime;
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end() - 1),
            (std::vector<std::string>{
                "[info] Using configuration directory ~/cfg/Brackwind.",
                "[info] Reading settings from ~/cfg/Brackwind/HaleRally.ini.",
                "[info] Using data directory " + Data().string() + ".",
                "[info] Using state directory " + State().string() + ".",
                "[info] Using cache directory " + Cache().string() + ".",
            }));
  // The game starts: no display here, so SDL cannot start; the settings are
  // saved with their defaults all the same.
  EXPECT_TRUE(log.back().starts_with("[critical] Cannot start SDL: ")) << log.back();
  EXPECT_NE(ReadFile(home_ / "cfg" / "Brackwind" / "HaleRally.ini").find("[Video]"), std::string::npos);
}

TEST_F(ProgramTest, PortableVariable) {
  auto env = Environment();
  env["BRACKWIND_PORTABLE"] = "2";
  RunResult invalid = brackwind::Run(BinaryPath(), {}, env, "", cwd_);
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "Invalid BRACKWIND_PORTABLE value. Use 1 or 0.\n");

  // "Yes" requests portable mode: everything goes beside the program.
  const fs::path program = InstallCopy("yes");
  env["BRACKWIND_PORTABLE"] = "Yes";
  RunResult yes = brackwind::Run(program, {}, env, "", cwd_);
  EXPECT_EQ(yes.status, 1);
  EXPECT_TRUE(fs::is_directory(root_ / "yes" / "assets"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "yes" / "HaleRally.ini"));
  EXPECT_NE(ReadFile(root_ / "yes" / "state" / "game.log").find("Using configuration directory " + (root_ / "yes").string() + "."),
            std::string::npos);
  // Covers the refused run above as well: neither it nor the portable run may have created the
  // platform's configuration folder.
  EXPECT_FALSE(Exists(root_ / "xdg-config"));

  // --portable wins over an invalid variable.
  const fs::path flagged = InstallCopy("flagged");
  env["BRACKWIND_PORTABLE"] = "2";
  RunResult flag = brackwind::Run(flagged, {"--portable"}, env, "", cwd_);
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err.find("BRACKWIND_PORTABLE"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(root_ / "flagged" / "HaleRally.ini"));

  // "off" ignores a portable installation in the launch directory.
  WriteFile(cwd_ / "assets" / "default" / "pack.json", "{}");
  env["BRACKWIND_PORTABLE"] = "off";
  EXPECT_EQ(brackwind::Run(BinaryPath(), {}, env, "", cwd_).status, 1);
  EXPECT_FALSE(Exists(cwd_ / "state"));
  EXPECT_TRUE(fs::is_directory(State()));
  env.erase("BRACKWIND_PORTABLE");
  EXPECT_EQ(brackwind::Run(BinaryPath(), {}, env, "", cwd_).status, 1);
  EXPECT_TRUE(Exists(cwd_ / "state" / "game.log"));  // found without the variable

  // A settings "file" that is a directory cannot be prepared.
  const fs::path broken = InstallCopy("broken");
  // The folder takes the very name that the settings file would have in this copy's portable root,
  // so the file can be neither read nor created there.
  fs::create_directories(root_ / "broken" / "HaleRally.ini");
  RunResult notFile = brackwind::Run(broken, {"-P"}, env, "", cwd_);
  EXPECT_EQ(notFile.status, 1);
  EXPECT_EQ(notFile.err, "Cannot initialize portable settings.\n");
}

TEST_F(ProgramTest, ResetPromptRepeatsUntilAnsweredAndCancelsAtEndOfInput) {
  WriteFile(Data() / "assets" / "default" / "pack.json", "{}");
  // The exact text is shared by the three runs below. Only the assets and the cache are listed, as
  // these are the only places from which this reset deletes.
  const std::string listing = "Reset removes generated asset packs and asset caches from the following directories:\n  " +
                              (Data() / "assets").string() + "\n  " + Cache().string() +
                              "\nSaves, decals, settings, and custom asset packs are preserved.\n";
  const std::string prompt = "Reset imported assets and start Brackwind? [y/n] ";

  // "maybe" is no answer, so the question is asked a second time, and the capital "N" counts as
  // no. The input comes from a file and is not echoed, so the two prompts stand directly one after
  // the other. Cancelling is not an error and gives status 0.
  RunResult no = Run({"--reset"}, "maybe\nN\n");
  EXPECT_EQ(no.status, 0);
  EXPECT_EQ(no.out, listing + prompt + prompt + "Reset cancelled.\n");
  // With no input at all the question is asked once and then taken as refused. Without that rule,
  // a run with closed input would ask forever or delete without consent.
  RunResult eof = Run({"--reset"}, "");
  EXPECT_EQ(eof.status, 0);
  EXPECT_EQ(eof.out, listing + prompt + "Reset cancelled.\n");
  EXPECT_TRUE(Exists(Data() / "assets" / "default" / "pack.json"));

  // A pack under a name other than "default" stands for one the user added. It must survive the
  // same reset that removes the default pack and the cached sources.
  WriteFile(Data() / "assets" / "mymod" / "pack.json", "{}");
  WriteFile(Cache() / "asset-sources" / "x", "x");
  RunResult yes = Run({"--reset"}, "y\n");
  EXPECT_EQ(yes.status, 1);  // goes on to start the game, which has no display here
  EXPECT_EQ(yes.out, listing + prompt);
  EXPECT_FALSE(Exists(Data() / "assets" / "default"));
  EXPECT_FALSE(Exists(Cache() / "asset-sources"));
  EXPECT_TRUE(Exists(Data() / "assets" / "mymod" / "pack.json"));
}

TEST_F(ProgramTest, FactoryResetWithNamedDirectoryAndSettingsFileDeletesOnlyTheProgramsEntries) {
  // The named data directory is a folder the user also keeps other things in. The program's
  // entries, `assets` and `controller-pak`, lie next to a photo and a text file that must still be
  // there at the end.
  const fs::path games = home_ / "Games";
  WriteFile(games / "assets" / "default" / "pack.json", "{}");
  WriteFile(games / "controller-pak" / "SEASON 1", "note");
  WriteFile(games / "family-photos" / "a.jpg", "photo");
  WriteFile(games / "todo.txt", "mine");
  WriteFile(home_ / "my.ini", "[Game]\r\n");
  WriteFile(home_ / "beside-ini.txt", "mine");
  WriteFile(Config() / "HaleRally.ini", "");

  // Both kinds of reset are asked for at once. The factory reset takes precedence, as the question
  // below shows.
  const std::vector<std::string> args{"--data-dir", games.string(), "--config", (home_ / "my.ini").string(),
                                      "--reset", "--factory-reset"};
  RunResult asked = Run(args, "n\n");
  EXPECT_EQ(asked.status, 0);
  // The named directory replaces the default data folder in this list, while the default
  // configuration folder stays in it although another settings file is named. That file is listed
  // by itself and marked, because the folder around it is not deleted.
  EXPECT_EQ(asked.out,
            "Factory reset deletes all Brackwind configuration, imported assets, mods, saved games, decals, state, and "
            "cache in the following locations:\n  " +
                Config().string() + "\n  " + games.string() + "\n  " + State().string() + "\n  " + Cache().string() +
                "\n  " + (home_ / "my.ini").string() +
                " (INI file)\nDelete all game data and start Brackwind? [y/n] Reset cancelled.\n");

  // The copy of the arguments gains "-y", which answers the question in advance. Nothing is asked,
  // so standard output has to be empty.
  RunResult done = Run([&] {
    auto a = args;
    a.push_back("-y");
    return a;
  }());
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_FALSE(Exists(games / "assets"));
  EXPECT_FALSE(Exists(games / "controller-pak"));
  // The named settings file was deleted; the game that started afterwards
  // (and found no display) saved a fresh one with the defaults.
  EXPECT_NE(ReadFile(home_ / "my.ini").find("[Video]"), std::string::npos);
  EXPECT_FALSE(Exists(Config() / "HaleRally.ini"));
  EXPECT_EQ(ReadFile(games / "todo.txt"), "mine");
  EXPECT_EQ(ReadFile(games / "family-photos" / "a.jpg"), "photo");
  EXPECT_EQ(ReadFile(home_ / "beside-ini.txt"), "mine");

  // A directory named as the settings file is not ours to delete.
  RunResult refused = Run({"--config", games.string(), "--factory-reset", "-y"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Cannot delete " + games.string() + ". Is a directory\n");
  EXPECT_EQ(ReadFile(games / "todo.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(Config()));  // refused before anything was deleted
}

// Started in a folder that happens to hold an "assets" directory of its own
// (a web site's), the program leaves that folder alone: it is adopted as
// portable data only when its "assets" holds a pack of the program's.
TEST_F(ProgramTest, ALaunchFolderWithSomeoneElsesAssetsIsNotAdopted) {
  WriteFile(cwd_ / "assets" / "css" / "site.css", "css");
  // The folder has the name that the program would use for its own state, with a file of the
  // user's inside. Had the launch folder been adopted, the log would appear here and a factory
  // reset would reach this file.
  WriteFile(cwd_ / "state" / "todo.txt", "mine");
  RunResult first = Run({});
  EXPECT_EQ(first.status, 1);  // without a display SDL cannot start
  EXPECT_FALSE(Exists(cwd_ / "state" / "game.log"));
  EXPECT_FALSE(Exists(cwd_ / "cache"));
  EXPECT_TRUE(Exists(State() / "game.log"));

  RunResult reset = Run({"--factory-reset", "-y"});
  EXPECT_EQ(reset.status, 1) << reset.err;
  // The lines of the log also go to standard error, which is how the test learns which data
  // directory the reset worked on.
  EXPECT_NE(reset.err.find("Using data directory " + Data().string() + ".\n"), std::string::npos) << reset.err;
  EXPECT_EQ(ReadFile(cwd_ / "assets" / "css" / "site.css"), "css");
  EXPECT_EQ(ReadFile(cwd_ / "state" / "todo.txt"), "mine");

  // With a pack of the program's in it, the folder is a portable data root.
  WriteFile(cwd_ / "assets" / "default" / "pack.json", "{}");
  EXPECT_EQ(Run({}).status, 1);
  EXPECT_TRUE(Exists(cwd_ / "state" / "game.log"));
}

TEST_F(ProgramTest, MakePortableBuildsADistributionFromAnInstalledCopy) {
  const fs::path program = InstallCopy("installed");
  // A file next to `bin` belongs to the installation and has to be carried into the distribution,
  // as the check on "out" shows.
  WriteFile(root_ / "installed" / "README.md", "readme");
  WriteFile(Config() / "HaleRally.ini", "[Game]\r\n");
  WriteFile(Data() / "assets" / "default" / "pack.json", "{}");

  RunResult refused = brackwind::Run(program, {"--data-dir", "x", "make-portable"}, Environment(), "", cwd_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Portable export requires default platform paths.\n");

  // Copying comes before moving because the move takes the platform data away. The relative "out"
  // is resolved from the launch folder, and the settings must remain in their old place.
  RunResult copied = brackwind::Run(program, {"make-portable", "--copy", "out"}, Environment(), "", cwd_);
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out, "Copied platform data to " + (cwd_ / "out").string() + ".\n");
  EXPECT_TRUE(fs::is_regular_file(cwd_ / "out" / "bin" / "brackwind"));
  EXPECT_EQ(ReadFile(cwd_ / "out" / "README.md"), "readme");
  EXPECT_TRUE(fs::is_regular_file(cwd_ / "out" / "HaleRally.ini"));
  EXPECT_TRUE(Exists(Config() / "HaleRally.ini"));

  // Without a directory the distribution goes to "BrackwindPortable" in the launch folder, and
  // without "--copy" the assets leave the data folder.
  RunResult moved = brackwind::Run(program, {"make-portable"}, Environment(), "", cwd_);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "Moved platform data to " + (cwd_ / "BrackwindPortable").string() + ".\n");
  EXPECT_TRUE(Exists(cwd_ / "BrackwindPortable" / "assets" / "default" / "pack.json"));
  EXPECT_FALSE(Exists(Data() / "assets"));

  // The same command again now finds its destination in place and refuses, so an existing
  // distribution is not overwritten or merged into.
  RunResult again = brackwind::Run(program, {"make-portable"}, Environment(), "", cwd_);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Portable distribution destination must be a new absolute directory.\n");

  // The distribution runs as a portable installation.
  RunResult run = brackwind::Run(cwd_ / "BrackwindPortable" / "bin" / "brackwind", {}, Environment(), "", cwd_);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Exists(cwd_ / "BrackwindPortable" / "state" / "game.log"));
}

TEST_F(ProgramTest, MigratePortableMovesAPortableInstallationIntoThePlatformFolders) {
  // The command is given the folder that contains "BrackwindData", not that folder itself, and has
  // to find the installation one level down.
  const fs::path parent = root_ / "usb";
  WriteFile(parent / "BrackwindData" / "HaleRally.ini", "[Game]\r\n");
  WriteFile(parent / "BrackwindData" / "assets" / "default" / "pack.json", "{}");

  RunResult refused = Run({"--config", "x.ini", "migrate-portable", parent.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Migration requires portable support and default platform paths.\n");

  RunResult copied = Run({"migrate-portable", "--copy", parent.string()});
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out,
            "Copied portable data to platform directories.\nUse BRACKWIND_PORTABLE=0 to select platform storage on the "
            "next launch.\n");
  EXPECT_TRUE(Exists(Config() / "HaleRally.ini"));
  EXPECT_TRUE(Exists(Data() / "assets" / "default" / "pack.json"));
  EXPECT_TRUE(Exists(parent / "BrackwindData" / "HaleRally.ini"));

  // The copy above has left a settings file in the platform folder. A second migration stops there
  // and names the file, so settings already in use are not replaced.
  RunResult conflict = Run({"migrate-portable", parent.string()});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_EQ(conflict.err, "Migration destination " + (Config() / "HaleRally.ini").string() + " already exists.\n");

  RunResult nothing = Run({"migrate-portable", (root_ / "empty").string()});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "No portable installation found.\n");
}

TEST_F(ProgramTest, RunScriptFailuresEndWithOneLoggedLine) {
  WriteFile(cwd_ / "script.txt", "# demo\n5 press a 0\n");
  RunResult bad = Run({"run-script", "script.txt"});
  EXPECT_EQ(bad.status, 1);
  const std::vector<std::string> log = LogMessages(ReadFile(State() / "game.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[error] script.txt:2: 0 is not a number of frames above 0.");

  // No file is named, so the script is read from standard input, and the message calls it <stdin>
  // in the place where a file name would stand.
  RunResult fromStdin = Run({"run-script"}, "1 key NoSuchKey\n");
  EXPECT_EQ(fromStdin.status, 1);
  EXPECT_NE(ReadFile(State() / "game.log").find("[error] <stdin>:1: Invalid SDL key NoSuchKey.\n"), std::string::npos);

  RunResult missing = Run({"run-script", "missing.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(ReadFile(State() / "game.log").find("[error] Cannot read missing.txt.\n"), std::string::npos);

  // A good script gets as far as the game.
  // A good script gets as far as the game, which finds no data and cannot
  // run the setup wizard from a script without keys, text or pointer steps.
  RunResult good = Run({"run-script", "-"}, "autopilot\n10 quit\n");
  EXPECT_EQ(good.status, 1);
  // A plain run without a display ends on the line about SDL. This one ends on the missing game
  // data, which shows that the script itself was accepted.
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(),
            "[error] Missing game data. Use brackwind import --cd DISC --rom ROM.");
}

TEST_F(ProgramTest, PakImagesRoundTripThroughTheCommands) {
  // The test opens the same two folders that the program uses, so it can write notes for the
  // export and read back what the import has stored. Ghost notes are kept in the data folder and
  // the options note in the configuration folder.
  const ControllerPak store(Data() / "controller-pak", Config() / "controller-pak");
  // 300 bytes are chosen because they do not fill whole blocks of 256. In the image the note takes
  // two blocks and returns as 512 bytes, with zeros after the first 300. The ghost fills exactly
  // one block and returns unchanged.
  const std::vector<uint8_t> options(300, 0x5A);
  const std::vector<uint8_t> ghost(256, 0xA5);
  ASSERT_TRUE(store.WriteNote("HEXFIELD OPTIONS", options));
  ASSERT_TRUE(store.WriteNote("GHOST 2", ghost));

  RunResult exported = Run({"export-pak", "--release", "eur", "pak.mpk"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string image = ReadFile(cwd_ / "pak.mpk");
  ASSERT_EQ(image.size(), 32768u);
  EXPECT_EQ(image.substr(0x20 + 28, 4), "\x65\x28\x9A\xCA");
  // The six characters at 0x300 depend on the release: "NQZP7F" for eur here, and "NQXE5D" for usa
  // in the four-pak export below.
  EXPECT_EQ(image.substr(0x300, 6), "NQZP7F");
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(), "[info] Exported 2 notes to pak.mpk.");
  EXPECT_FALSE(Exists(cwd_ / "pak.mpk.lock"));  // nothing of ours beside the user's image

  // Both folders are emptied first, so the notes read back afterwards can only have come from the
  // image.
  fs::remove_all(Data() / "controller-pak");
  fs::remove_all(Config() / "controller-pak");
  RunResult imported = Run({"import-pak", "pak.mpk"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::vector<uint8_t> padded = options;
  padded.resize(512, 0);
  EXPECT_EQ(store.ReadNote("HEXFIELD OPTIONS"), padded);
  EXPECT_EQ(store.ReadNote("GHOST 2"), ghost);
  const std::vector<std::string> log = LogMessages(ReadFile(State() / "game.log"));
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"[info] Imported note GHOST 2, 256 bytes.",
                                      "[info] Imported note HEXFIELD OPTIONS, 512 bytes.",
                                      "[info] Imported 2 notes from pak.mpk."}));

  // A save the import replaces is the player's: a copy is kept beside it,
  // and both the log and the command's output say where.
  const std::vector<uint8_t> changed(256, 0x11);
  ASSERT_TRUE(store.WriteNote("GHOST 2", changed));
  RunResult replacing = Run({"import-pak", "pak.mpk"});
  ASSERT_EQ(replacing.status, 0) << replacing.err;
  EXPECT_EQ(store.ReadNote("GHOST 2"), ghost);
  // The kept copy is a save container like the note it was made from, so it is read through
  // ReadSaveContainer and not compared as raw file contents.
  EXPECT_EQ(ReadSaveContainer(Data() / "controller-pak" / "GHOST 2.1.replaced", kNoteSizeLimit, false), changed);
  const std::string keptLine = "The note GHOST 2 is replaced; the old one was kept as ";
  EXPECT_NE(ReadFile(State() / "game.log").find(keptLine), std::string::npos);
  EXPECT_NE(replacing.err.find(keptLine), std::string::npos) << replacing.err;
  EXPECT_NE(replacing.err.find("GHOST 2.1.replaced."), std::string::npos) << replacing.err;
  // The options note, read back unchanged, leaves no copy.
  EXPECT_FALSE(Exists(Config() / "controller-pak" / "HEXFIELD OPTIONS.1.replaced"));

  // A four-pak image keeps its other paks, and its first one reads back.
  std::string four(131072, '\x33');
  WriteFile(cwd_ / "four.mpk", four);
  RunResult exportedFour = Run({"export-pak", "four.mpk"});  // usa by default
  ASSERT_EQ(exportedFour.status, 0) << exportedFour.err;
  const std::string written = ReadFile(cwd_ / "four.mpk");
  ASSERT_EQ(written.size(), 131072u);
  EXPECT_EQ(written.substr(32768), four.substr(32768));
  EXPECT_EQ(written.substr(0x300, 6), "NQXE5D");
  // From 0x300 on, the right side is taken from `written` itself. The comparison is therefore
  // about the first 0x300 bytes, which have to equal those of the eur export, as the release does
  // not change them.
  EXPECT_EQ(written.substr(0, 32768), image.substr(0, 0x300) + written.substr(0x300, 32768 - 0x300));
  fs::remove_all(Data() / "controller-pak");
  fs::remove_all(Config() / "controller-pak");
  ASSERT_EQ(Run({"import-pak", "four.mpk"}).status, 0);
  EXPECT_EQ(store.ReadNote("HEXFIELD OPTIONS"), padded);
  EXPECT_EQ(store.ReadNote("GHOST 2"), ghost);
}

TEST_F(ProgramTest, PakCommandFailuresAreLoggedWithStatusOne) {
  RunResult missing = Run({"import-pak", "missing.mpk"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(),
            "[error] missing.mpk cannot be read: No such file or directory.");

  const ControllerPak store(Data() / "controller-pak", Config() / "controller-pak");
  // The store itself accepts this name, and only the export refuses it. Such a file can therefore
  // lie in the folder, and the message has to tell the player which one it is and what to do.
  ASSERT_TRUE(store.WriteNote("lower case", std::vector<uint8_t>(5, 1)));
  RunResult badName = Run({"export-pak", "--release", "j", "notes.mpk"});
  EXPECT_EQ(badName.status, 1);
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(),
            "[error] Nothing was exported to notes.mpk, as " + (Data() / "controller-pak" / "lower case").string() +
                " holds a save under a name that no Controller Pak note can have. Move that file out of the folder, "
                "or rename it to a note's name (at most 16 capital letters, digits, blanks and the signs "
                "!\"#'*+,-./:=?@), then export again.");
  EXPECT_FALSE(Exists(cwd_ / "notes.mpk"));

  // A note that cannot be read is named, and nothing is exported without it.
  ASSERT_TRUE(store.DeleteNote("lower case"));
  ASSERT_TRUE(store.WriteNote("GHOST 2", std::vector<uint8_t>(5, 1)));
  // The target is never created, so the link is listed in the folder but cannot be read.
  fs::create_symlink(Data() / "controller-pak" / "nowhere", Data() / "controller-pak" / "LINKED");
  RunResult unreadable = Run({"export-pak", "notes.mpk"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(),
            "[error] Nothing was exported to notes.mpk, as these notes cannot be read: LINKED (it is a link that "
            "leads nowhere). Move them away, or make them readable, then export again.");
  EXPECT_FALSE(Exists(cwd_ / "notes.mpk"));

  // A saves folder that is there but cannot be listed is no empty pak: the
  // player's image stays as it was.
  fs::remove_all(Data() / "controller-pak");
  // A file in the place of the folder makes listing fail on any system and for any user, which
  // taking away access rights would not do for a privileged one.
  WriteFile(Data() / "controller-pak", "a file in the folder's place");
  WriteFile(cwd_ / "notes.mpk", "the player's older image");
  RunResult unlisted = Run({"export-pak", "notes.mpk"});
  EXPECT_EQ(unlisted.status, 1);
  EXPECT_EQ(LogMessages(ReadFile(State() / "game.log")).back(),
            "[error] Nothing was exported to notes.mpk, as " + (Data() / "controller-pak").string() +
                " is no folder: a file is under its name. Move that file away, then export again.");
  EXPECT_EQ(ReadFile(cwd_ / "notes.mpk"), "the player's older image");

  // A missing file name is an error in the arguments, so it is reported on standard error with the
  // help of import-pak.
  RunResult noFile = Run({"import-pak"});
  EXPECT_EQ(noFile.status, 1);
  EXPECT_TRUE(noFile.err.find("Usage: brackwind import-pak") != std::string::npos) << noFile.err;
}

}  // namespace
}  // namespace brackwind
