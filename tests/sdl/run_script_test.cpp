/*
 * Checks the three steps that bring a run script into play. ParseScript turns text into either a
 * Script or a ScriptError carrying a line and a message; ReadRunScript loads a file, parses it and
 * resolves its key names to scancodes, returning nothing and logging one error on failure;
 * ReplayScriptTextInput posts one frame's typed text as SDL events. The file-reading tests share a
 * fixture that diverts SDL's log output into a vector, so the logged sentences can be compared
 * exactly. The replay test starts SDL's video itself, with the dummy driver.
 */
#include <gtest/gtest.h>

#include "sdl/run_script.h"

#include <SDL3/SDL.h>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

// Returns a default Script after recording a failure, so the calling test runs on. The recorded
// failure matters for blank scripts: a refused one would otherwise compare equal to the expected
// Script{}.
Script Parsed(std::string_view text) {
  std::variant<Script, ScriptError> result = ParseScript(text);
  if (const ScriptError* error = std::get_if<ScriptError>(&result)) {
    ADD_FAILURE() << "line " << error->line << ": " << error->message;
    return {};
  }
  return std::get<Script>(result);
}

TEST(ParseScript, EmptyAndCommentOnlyScriptsAreDefault) {
  EXPECT_EQ(Parsed(""), Script{});
  // Also covers a line of nothing but blanks and a carriage return, and a last line without a
  // newline.
  EXPECT_EQ(Parsed("# only a comment\n\n   \t\r\n# another"), Script{});
}

TEST(ParseScript, EveryCommandWithItsDefaults) {
  // The lines are deliberately uneven: CRLF beside LF, comments after arguments, frames out of
  // order, and repeated screenshot and quit lines.
  const Script script = Parsed(
      "autopilot\r\n"
      "screenshot-every 30\n"
      "10 press a            # defaults\n"
      "12 press cr 3 4\n"
      "1 key Ctrl\n"
      "2 key Return 9\n"
      "3 type  hello world  # greeting\n"
      "4 mouse -5 300\n"
      "5 mouse 10 20 right 2\n"
      "6 screenshot\n"
      "6 screenshot\n"
      "50 quit\n"
      "20 quit\n");
  EXPECT_TRUE(script.autopilot);
  EXPECT_EQ(script.screenshotEvery, 30);
  // A press without a count is held for 6 frames on the first controller. Controllers are written
  // from 1 but stored from 0, so the 4 in "cr 3 4" becomes port 3.
  EXPECT_EQ(script.presses, (std::vector<ScriptPress>{{10, 0x8000, 6, 0}, {12, 0x0001, 3, 3}}));
  // The last number is the step's line in the script, counted from 1: "1 key Ctrl" is the fifth
  // line. The name stays text here; ReadRunScript looks it up later.
  EXPECT_EQ(script.keySteps, (std::vector<ScriptKeyStep>{{1, "Ctrl", 6, 5}, {2, "Return", 9, 6}}));
  // The blanks around the text and the trailing comment are dropped, while the space between the
  // words stays.
  EXPECT_EQ(script.textSteps, (std::vector<ScriptTextStep>{{3, "hello world"}}));
  // Without a button the step only places the pointer: button 0 for 1 frame. "right 2" gives
  // button 2 for 2 frames.
  EXPECT_EQ(script.mouseSteps, (std::vector<ScriptMouseStep>{{4, -5, 300, 0, 1}, {5, 10, 20, 2, 2}}));
  // Two requests for the same frame are both kept, whereas the two quit lines leave a single
  // frame.
  EXPECT_EQ(script.screenshotFrames, (std::vector<int32_t>{6, 6}));
  EXPECT_EQ(script.quitFrame, 20);
  EXPECT_TRUE(script.TakesScreenshots());
}

TEST(ParseScript, ButtonNamesMapToTheConsoleBits) {
  const std::pair<const char*, uint16_t> buttons[] = {
      {"a", 0x8000}, {"b", 0x4000},     {"z", 0x2000},    {"start", 0x1000}, {"l", 0x0020},
      {"r", 0x0010}, {"up", 0x0800},    {"down", 0x0400}, {"left", 0x0200},  {"right", 0x0100},
      {"cu", 0x0008}, {"cd", 0x0004},   {"cl", 0x0002},   {"cr", 0x0001},
  };
  for (const auto& [name, bit] : buttons) {
    const Script script = Parsed(std::string("1 press ") + name);
    // Stops the test before presses[0] is read from an empty list.
    ASSERT_EQ(script.presses.size(), 1u) << name;
    EXPECT_EQ(script.presses[0].buttons, bit) << name;
  }
}

TEST(ParseScript, ErrorsNameTheLineAndTheWordAtFault) {
  struct Case {
    const char* text;
    int32_t line;
    const char* message;
  };
  const Case cases[] = {
      {"10 press a 0", 1, "0 is not a number of frames above 0."},
      {"10 press a 3 5", 1, "5 is not a controller from 1 to 4."},
      {"10 press a 3 0", 1, "0 is not a controller from 1 to 4."},
      {"10 press A", 1, "A is not one of a, b, z, start, l, r, up, down, left, right, cu, cd, cl, or cr."},
      {"10 press", 1, "press takes BUTTON [FRAMES [PORT]]."},
      {"10 press a 1 1 1", 1, "press takes BUTTON [FRAMES [PORT]]."},
      {"\npress a", 2, "press needs a frame at the start of the line."},
      {"5 autopilot", 1, "autopilot applies from the start and takes no frame."},
      {"autopilot now", 1, "autopilot takes no arguments."},
      {"5 screenshot-every 2", 1, "screenshot-every applies from the start and takes no frame."},
      {"screenshot-every", 1, "screenshot-every takes a number of frames."},
      {"screenshot-every 0", 1, "0 is not a number of frames above 0."},
      {"+5 quit", 1, "+5 is not a frame number from 1."},
      {"0 quit", 1, "0 is not a frame number from 1."},
      {"-3 quit", 1, "-3 is not a frame number from 1."},
      {"5-1 quit", 1, "5-1 is not a frame number from 1."},
      {"2147483648 quit", 1, "2147483648 is not a frame number from 1."},
      {"7", 1, "The frame has no command."},
      {"7   # a comment", 1, "The frame has no command."},
      {"abc", 1, "abc is not a command."},
      {"1 jump", 1, "jump is not a command."},
      {"1 key", 1, "key takes KEY [FRAMES]."},
      {"1 key Up x", 1, "x is not a number of frames above 0."},
      {"1 type   ", 1, "type takes TEXT."},
      {"4 mouse 10 x", 1, "x is not a place of the screen."},
      {"4 mouse y x", 1, "y is not a place of the screen."},
      {"4 mouse 1 2 middle", 1, "middle is not one of left, right, or none."},
      {"4 mouse 1 2 none 0", 1, "0 is not a number of frames above 0."},
      {"4 mouse 1", 1, "mouse takes X Y [BUTTON [FRAMES]]."},
      {"4 screenshot now", 1, "screenshot takes no arguments."},
      {"1 quit\n4 quit please", 2, "quit takes no arguments."},
  };
  for (const Case& c : cases) {
    std::variant<Script, ScriptError> result = ParseScript(c.text);
    ASSERT_TRUE(std::holds_alternative<ScriptError>(result)) << c.text;
    EXPECT_EQ(std::get<ScriptError>(result), (ScriptError{c.line, c.message})) << c.text;
  }
}

TEST(ParseScript, FrameNumbersSpanThe32BitRangeAndHeldStepsEndWithinIt) {
  // A held step is accepted when its frame plus its number of frames is at most 2147483647. The
  // press at 2147483641 with the default 6 frames reaches exactly that, as does the key at
  // 2147483640 with 7; a press one frame later makes 2147483648 and is refused below. Quit holds
  // nothing, so it may use the last frame itself. Pointer places may run from -1000000 to 1000000,
  // both ends included.
  const Script script = Parsed("2147483647 quit\n2147483646 mouse -1000000 1000000\n2147483641 press a\n"
                               "2147483640 key Up 7");
  ASSERT_EQ(script.mouseSteps.size(), 1u);
  EXPECT_EQ(script.quitFrame, 2147483647);
  EXPECT_EQ(script.mouseSteps[0].frame, 2147483646);
  EXPECT_EQ(script.mouseSteps[0].x, -1000000);
  EXPECT_EQ(script.mouseSteps[0].y, 1000000);
  // Held steps whose frames would run past the last frame number, and
  // pointer places so far off that scaling them would overflow, are refused
  // when the script is read, not met as overflows while it runs.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"2147483647 mouse 0 0", "1 frames from frame 2147483647 run past frame 2147483647."},
      {"2147483642 press a", "6 frames from frame 2147483642 run past frame 2147483647."},
      {"2 press a 2147483646", "2147483646 frames from frame 2 run past frame 2147483647."},
      {"1 key Up 2147483647", "2147483647 frames from frame 1 run past frame 2147483647."},
      {"5 mouse 0 0 left 2147483643", "2147483643 frames from frame 5 run past frame 2147483647."},
      {"1 mouse -2147483649 0", "-2147483649 is not a place of the screen."},
      {"1 mouse -1000001 0", "-1000001 is not a place of the screen."},
      {"1 mouse 0 2147483647", "2147483647 is not a place of the screen."},
  };
  for (const auto& [text, message] : refused) {
    std::variant<Script, ScriptError> result = ParseScript(text);
    ASSERT_TRUE(std::holds_alternative<ScriptError>(result)) << text;
    EXPECT_EQ(std::get<ScriptError>(result).message, message) << text;
  }
}

// Collects what SDL logs during a test. The log function is global to the process, so the earlier
// one is saved before the swap and put back afterwards; left in place, the callback would keep a
// pointer to a destroyed fixture.
class ReadRunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_GetLogOutputFunction(&savedOutput_, &savedUserdata_);
    // SDL takes a plain function pointer, so the lambda can't capture anything and gets the
    // fixture through userdata instead.
    SDL_SetLogOutputFunction(
        [](void* userdata, int, SDL_LogPriority priority, const char* message) {
          auto* self = static_cast<ReadRunScriptTest*>(userdata);
          // The prefix records the priority, so comparing a whole string also proves that the
          // message was logged as an error.
          self->logged_.push_back(std::string(priority == SDL_LOG_PRIORITY_ERROR ? "error: " : "other: ") + message);
        },
        this);
  }
  void TearDown() override { SDL_SetLogOutputFunction(savedOutput_, savedUserdata_); }

  test::TempDir dir_{"script"};
  std::vector<std::string> logged_;
  SDL_LogOutputFunction savedOutput_ = nullptr;
  void* savedUserdata_ = nullptr;
};

// SDL's own names for the modifiers are of the form "Left Ctrl", so the short forms need a
// mapping, which picks the left-hand key. The scancodes come in the order of the key steps.
TEST_F(ReadRunScriptTest, ResolvesKeyNamesWithTheModifierAliases) {
  const std::filesystem::path path = dir_ / "keys.txt";
  test::WriteFile(path, "1 key Ctrl\r\n2 key Alt\n3 key Shift\n4 key Gui\n5 key Return\n6 key Escape\n");
  std::optional<LoadedScript> loaded = ReadRunScript(path.string());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->keyScancodes,
            (std::vector<SDL_Scancode>{SDL_SCANCODE_LCTRL, SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LGUI,
                                       SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ReadRunScriptTest, LogsOneErrorNamingTheScriptForEachKindOfFailure) {
  test::WriteFile(dir_ / "bad-key.txt", "# keys\n1 key Up\n2 key NoSuchKey 3\n");
  test::WriteFile(dir_ / "bad-parse.txt", "1 quit\n\n7\n");
  const std::string missing = (dir_ / "missing.txt").string();
  EXPECT_FALSE(ReadRunScript((dir_ / "bad-key.txt").string()));
  EXPECT_FALSE(ReadRunScript((dir_ / "bad-parse.txt").string()));
  EXPECT_FALSE(ReadRunScript(missing));
  EXPECT_FALSE(ReadRunScript(dir_.path().string()));  // a directory cannot be read as a script
  ASSERT_EQ(logged_.size(), 4u);
  EXPECT_EQ(logged_[0], "error: " + (dir_ / "bad-key.txt").string() + ":3: Invalid SDL key NoSuchKey.");
  EXPECT_EQ(logged_[1], "error: " + (dir_ / "bad-parse.txt").string() + ":3: The frame has no command.");
  EXPECT_EQ(logged_[2], "error: Cannot read " + missing + ".");
  EXPECT_EQ(logged_[3], "error: Cannot read " + dir_.path().string() + ".");
}

// A script's bytes reach the terminal only escaped: a NUL must not cut the
// parser's sentence short, and an escape sequence must not be played.
TEST_F(ReadRunScriptTest, ErrorsShowTheScriptsControlBytesEscaped) {
  test::WriteFile(dir_ / "nul.txt", std::string("1 qu\0it\n", 9));
  test::WriteFile(dir_ / "esc.txt", "1 key \x1b]0;owned\x07\n");
  // The literal is split because a hex escape takes every hex digit that follows, so the 2 would
  // otherwise become part of it.
  test::WriteFile(dir_ / "frame.txt", "1\x7f" "2 quit\n");
  EXPECT_FALSE(ReadRunScript((dir_ / "nul.txt").string()));
  EXPECT_FALSE(ReadRunScript((dir_ / "esc.txt").string()));
  EXPECT_FALSE(ReadRunScript((dir_ / "frame.txt").string()));
  ASSERT_EQ(logged_.size(), 3u);
  EXPECT_EQ(logged_[0], "error: " + (dir_ / "nul.txt").string() + ":1: qu\\x00it is not a command.");
  EXPECT_EQ(logged_[1], "error: " + (dir_ / "esc.txt").string() + ":1: Invalid SDL key \\x1B]0;owned\\x07.");
  // With the control byte inside, the first word is treated as a command rather than as a frame
  // number.
  EXPECT_EQ(logged_[2], "error: " + (dir_ / "frame.txt").string() + ":1: 1\\x7F2 is not a command.");
}

// Each line is about 60 bytes, some 127 kB in total. The count shows that no line was lost or
// split on the way, and the last frame that the end was reached.
TEST_F(ReadRunScriptTest, LongScriptsAreReadWhole) {
  std::string text;
  for (int frame = 1; frame <= 2000; ++frame) {
    text += std::to_string(frame) + " press a 1 1   # keep this line long enough to cross blocks\n";
  }
  test::WriteFile(dir_ / "long.txt", text);
  std::optional<LoadedScript> loaded = ReadRunScript((dir_ / "long.txt").string());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->script.presses.size(), 2000u);
  EXPECT_EQ(loaded->script.presses.back().frame, 2000);
}

TEST_F(ReadRunScriptTest, InputWithoutBoundIsRefusedAtTheSizeLimit) {
  const std::string atLimit = (dir_ / "at-limit.txt").string();
  const std::string overLimit = (dir_ / "over-limit.txt").string();
  // The "# " makes up the other two bytes, so this file has exactly the limit and the next one a
  // single byte more. Being one long comment, the content parses if the size is accepted.
  test::WriteFile(atLimit, "# " + std::string(kRunScriptSizeLimit - 2, 'x'));
  test::WriteFile(overLimit, "# " + std::string(kRunScriptSizeLimit - 1, 'x'));
  EXPECT_TRUE(ReadRunScript(atLimit));
  EXPECT_FALSE(ReadRunScript(overLimit));
  // This device never reaches an end, so the limit has to stop the reading itself.
  EXPECT_FALSE(ReadRunScript("/dev/zero"));
  EXPECT_EQ(logged_, (std::vector<std::string>{
                         "error: " + overLimit + " is larger than 16 MiB, too large for a run script.",
                         "error: /dev/zero is larger than 16 MiB, too large for a run script.",
                     }));
}

TEST(ReplayScriptTextInput, PostsTheFramesTextWhileTextInputIsOn) {
  // The driver hint must be set before SDL_Init, which chooses the video driver.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("script", 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  // Clears whatever startup and window creation queued, so that only replayed events are counted.
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);

  // The step for frame 6 sits between those for frame 5, so steps must be picked by frame, not by
  // stopping at the first later one.
  const std::vector<ScriptTextStep> steps{{5, "ab"}, {5, "<backspace>"}, {6, "later"}, {5, "<enter>"}};
  auto drain = [] {
    std::vector<SDL_Event> events;
    SDL_PumpEvents();
    SDL_Event event;
    // The range from key down to text input also includes key up, so the count of three below
    // shows that no releases are posted. Other event types stay in the queue.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_TEXT_INPUT) == 1) {
      events.push_back(event);
    }
    return events;
  };

  SDL_StopTextInput(window);
  ReplayScriptTextInput(steps, 5, window);
  // With text input off, the frame's key steps are held back along with its text.
  EXPECT_TRUE(drain().empty());

  ASSERT_TRUE(SDL_StartTextInput(window));
  ReplayScriptTextInput(steps, 5, window);
  const std::vector<SDL_Event> events = drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, SDL_EVENT_TEXT_INPUT);
  EXPECT_STREQ(events[0].text.text, "ab");
  EXPECT_EQ(events[0].text.windowID, SDL_GetWindowID(window));
  // The words in angle brackets arrive as key presses, not as typed text, and keep their order
  // after "ab".
  EXPECT_EQ(events[1].type, SDL_EVENT_KEY_DOWN);
  EXPECT_EQ(events[1].key.key, SDLK_BACKSPACE);
  EXPECT_EQ(events[2].type, SDL_EVENT_KEY_DOWN);
  EXPECT_EQ(events[2].key.key, SDLK_RETURN);
  EXPECT_EQ(events[2].key.windowID, SDL_GetWindowID(window));

  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace brackwind
