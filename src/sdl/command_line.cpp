/*
 * Declares the program's options and subcommands on argparse parsers, reads the arguments and
 * answers questions about them. Values are checked in two stages: an option's action throws on a
 * malformed value while argparse reads it, and Parse then checks ranges and combinations of the
 * stored values. Both stages report by exception, which Parse turns into a message, the matching
 * help text and false. The getters read what the parsers stored, so they are meant for use after
 * Parse has returned true.
 */
#include "sdl/command_line.h"

#include <charconv>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "sdl/portable.h"
#include "sdl/settings_keys.h"
#include "sdl/version.h"

namespace brackwind {

// Makes an argparse action; what it returns is the value argparse stores. The name is captured by
// value because the action outlives this call.
std::function<std::string(const std::string&)> RequiredArgumentValue(std::string name) {
  return [name = std::move(name)](const std::string& value) -> std::string {
    if (value.empty()) {
      throw std::invalid_argument(name + " requires a value.");
    }
    return value;
  };
}

// Makes an action that accepts a choice by its full name or by a prefix no other choice shares,
// and stores the full name, so readers never see the short form.
std::function<std::string(const std::string&)> RequiredChoiceValue(std::string name, std::vector<std::string> choices) {
  return [name = std::move(name), choices = std::move(choices)](const std::string& value) -> std::string {
    if (value.empty()) {
      throw std::invalid_argument(name + " requires a value.");
    }
    const std::string* selected = nullptr;
    int prefixed = 0;
    for (const std::string& choice : choices) {
      // An exact match wins at once, whatever prefixes were counted before it, so a choice that
      // begins another one can still be picked.
      if (choice == value) {
        return choice;
      }
      if (choice.starts_with(value)) {
        selected = &choice;
        ++prefixed;
      }
    }
    // For --preset, "u" matches only "ultra" and is stored as that. No match and several matches
    // both go on to the error.
    if (prefixed == 1) {
      return *selected;
    }
    std::string expected;
    for (const std::string& choice : choices) {
      expected += (expected.empty() ? "" : ", ") + choice;
    }
    throw std::invalid_argument("Invalid value '" + value + "' for " + name + ". Expected " + expected + ".");
  };
}

namespace {

// Whether two spellings of a directory name one directory: an existing one
// however it is reached, else the same absolute path once "." and ".." are
// resolved (a trailing separator changes nothing).
bool SameDirectory(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // The error code form does not throw when the paths do not exist; the comparison then falls back
  // on the spelling.
  std::error_code error;
  if (fs::equivalent(a, b, error) && !error) {
    return true;
  }
  const auto normal = [](const std::string& text) -> std::optional<fs::path> {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(text, ec), ec);
    if (ec) {
      return std::nullopt;
    }
    // Appending an empty part gives both paths a trailing separator, so "data" and "data/" compare
    // equal.
    return (path / "").lexically_normal();
  };
  const std::optional<fs::path> first = normal(a);
  // The test of the first result matters: two paths that both failed would otherwise be equal as
  // empty optionals.
  return first && first == normal(b);
}

// A whole decimal number; anything else (letters, blanks, a number beyond
// the integer range) gets the option's own range sentence, the same one an
// out-of-range number gets, and an empty value the usual one.
std::function<int(const std::string&)> RequiredIntegerValue(std::string name, std::string rangeSentence) {
  return [name = std::move(name), rangeSentence = std::move(rangeSentence)](const std::string& value) -> int {
    if (value.empty()) {
      throw std::invalid_argument(name + " requires a value.");
    }
    int number = 0;
    const char* end = value.data() + value.size();
    // from_chars accepts a leading minus but no plus sign or blanks, and reports a number beyond
    // int as an error. It stops at the first foreign character, so "640px" is caught by the end
    // test. "-5" passes here and is left to the range check in Parse.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || stop != end) {
      throw std::invalid_argument(rangeSentence);
    }
    return number;
  };
}

// Shared by the option's action and by Parse, so both refuse a value with the same words.
std::string SizeRangeSentence(const char* name) { return std::string(name) + " must be from 1 to 16384."; }
constexpr const char* kAntialiasSentence = "--antialias must be 1, 2, 4, or 8.";

// Returns the argument so that the caller can chain more settings onto it, as --rom does with
// append.
argparse::Argument& TextOption(argparse::ArgumentParser& parser, const char* name, const char* help,
                               const char* valueName) {
  return parser.add_argument(name).help(help).metavar(valueName).action(RequiredArgumentValue(name));
}

argparse::Argument& ChoiceOption(argparse::ArgumentParser& parser, const char* name, std::vector<std::string> choices,
                                 const char* help) {
  // Builds the value's name for the help text, such as "{usa,eur,jpn}". A size above 1 means a
  // choice already follows the brace, so a comma is due. This has to be done before the list is
  // moved into the action below.
  std::string shown = "{";
  for (const std::string& choice : choices) {
    shown += (shown.size() > 1 ? "," : "") + choice;
  }
  shown += "}";
  return parser.add_argument(name).help(help).metavar(shown).action(RequiredChoiceValue(name, std::move(choices)));
}

}  // namespace

// The subcommands are built with the help option alone; the version option belongs to the main
// parser.
CommandLine::CommandLine()
    : main("brackwind", std::string(ProgramVersion())),
      import("import", "", argparse::default_arguments::help),
      importPak("import-pak", "", argparse::default_arguments::help),
      exportPak("export-pak", "", argparse::default_arguments::help),
      runScript("run-script", "", argparse::default_arguments::help),
      migratePortable("migrate-portable", "", argparse::default_arguments::help),
      makePortable("make-portable", "", argparse::default_arguments::help) {
  main.add_description("Hexfield Vavaz and Hale Vavaz in one stand-alone game.");
  // Where portable mode is not supported the option is not registered at all: giving it is an
  // error like any unknown option, and asking Flag for it would throw.
  if (PortableModeSupported()) {
    main.add_argument("-P", "--portable").flag().help("Store assets, settings, cache, and state beside the application.");
  }
  main.add_argument("--reset").flag().help(
      "Reset imported assets and asset caches; preserve saves, decals, settings, and mods.");
  main.add_argument("--factory-reset").flag().help(
      "Delete all configuration, data, saved games, decals, mods, state, and cache.");
  main.add_argument("-y", "--yes-really").flag().help("Confirm either reset without prompting.");
  TextOption(main, "--data-dir", "read the game data from this directory", "DIR");
  TextOption(main, "--config", "Read and save settings in the specified INI file.", "INI");
  TextOption(main, "--asset-pack",
             "asset pack for this run, not saved: default, hale for the images of the PC release in place of the "
             "branded images of the cartridges, or the name of a mod pack under assets of the data directory, read "
             "over the default pack",
             "PACK");
  TextOption(main, "--language",
             "language of the text for this run, not saved: en-us for the text of the USA cartridge, en-gb for the "
             "font and the text of the European cartridge, or ja for the font and the Japanese text of the Japanese "
             "cartridge, the strings of strings/LANGUAGE.json",
             "LANGUAGE");
  ChoiceOption(main, "--region", {"usa", "eur", "jpn"},
               "Select cartridge region for models, images, music, and intro, independent of language. Override the "
               "saved title-screen choice for this run.");
  // The action stores any whole number; the limits of 1 and 16384 are applied in Parse, as are the
  // allowed sample counts of --antialias.
  main.add_argument("--width")
      .help("width of the window in pixels")
      .metavar("PIXELS")
      .action(RequiredIntegerValue("--width", SizeRangeSentence("--width")));
  main.add_argument("--height")
      .help("height of the window in pixels")
      .metavar("PIXELS")
      .action(RequiredIntegerValue("--height", SizeRangeSentence("--height")));
  main.add_argument("--fullscreen").flag().help("cover the display");
  main.add_argument("--windowed").flag().help("draw in a window");
  main.add_argument("--antialias")
      .help("samples of each pixel for anti-aliasing: 1 for none, or 2, 4, or 8")
      .metavar("SAMPLES")
      .action(RequiredIntegerValue("--antialias", kAntialiasSentence));
  main.add_argument("--no-vsync").flag().help("present frames without waiting");
  TextOption(main, "--aspect-ratio",
             "shape of the frame for this run, in a window and in the full screen, with bars around it: auto for the "
             "shape of the window, a ratio such as 4:3, or a number such as 1.6; replaces AspectRatio of the "
             "settings",
             "RATIO");
  ChoiceOption(main, "--preset", {"n64", "hr", "ultra", "worst", "low-power"},
               "Graphics preset for this run, not saved. n64 selects console graphics and Consumer CRT; hr selects PC "
               "graphics and PC CRT. ultra selects maximum quality and full screen; worst disables filters at minimum "
               "quality; low-power requests a lower-power GPU with moderate settings. Unique prefixes are accepted. "
               "Explicit display arguments still apply.");
  ChoiceOption(main, "--gpu", {"auto", "high-performance", "low-power"},
               "Select a GPU preference for this run; auto uses SDL's default selection.");
  main.add_argument("--debug-gpu").flag().help(
      "check the use of the GPU, with the validation layers of Vulkan when they are installed, and log what they "
      "find; slower");
  main.add_argument("--debug").flag().help("log the debug messages of every category of SDL and of the game");

  import.add_description(
      "Import a Hale Vavaz disc source and every supplied Hexfield Vavaz ROM image as one batch, replacing generated "
      "packs and preserving mod packs. Both --cd and at least one --rom are required.");
  TextOption(import, "--cd",
             "copy Hale Vavaz data from a disc image, PDI, unencrypted ISZ, or mounted disc directory; BIN, CUE, "
             "CloneCD, CDI, MDS, NRG, and BlindWrite images can also provide CD music",
             "DISC");
  // With append each --rom adds to a list, so the stored value is read as a list of strings, not
  // as one.
  TextOption(import, "--rom", "copy a Hexfield Vavaz cartridge image, checked by SHA-1; repeat for each release", "ROM")
      .append();
  // The data directory is the whole program's option; after the command it
  // means the same, as the import's own list of options offers it.
  TextOption(import, "--data-dir", "import into this data directory (the same as --data-dir before import)", "DIR");
  TextOption(import, "--depfile",
             "Write GCC-style source dependencies after a successful import; requires --depfile-target.", "FILE");
  TextOption(import, "--depfile-target", "Build output for --depfile; requires --depfile.", "TARGET");

  importPak.add_description("Copy the notes of any release of Hexfield Vavaz from a Controller Pak image, and exit.");
  importPak.add_argument("file").help("Controller Pak image (.mpk)").action(RequiredArgumentValue("file"));

  exportPak.add_description(
      "Write the saved notes to a Controller Pak image, and exit. The first pak of an image of four paks of "
      "mupen64plus is replaced, and the other paks are retained.");
  // Left out, the release is "usa". A given value passes through the choice action, so "e" is
  // stored as "eur".
  ChoiceOption(exportPak, "--release", {"usa", "eur", "jpn"},
               "release of the cartridge that reads the notes: usa, eur, or jpn")
      .default_value(std::string("usa"))
      .nargs(1);
  exportPak.add_argument("file").help("Controller Pak image (.mpk)").action(RequiredArgumentValue("file"));

  runScript.add_description(
      "Start the game driven by the input of a script, and save its frames to screenshots in the data directory. "
      "Each line of the script is a command, with # starting a comment, and a line that starts with a frame number "
      "acts at that frame. The commands are autopilot, screenshot-every N, FRAME press BUTTON [FRAMES [PORT]], FRAME "
      "key KEY [FRAMES], FRAME type TEXT, FRAME mouse X Y [BUTTON [FRAMES]], FRAME screenshot, and FRAME quit.");
  // Zero or one value: left out, the result is "-", the same as when standard input is asked for
  // by name, so the reader has one case to handle.
  runScript.add_argument("script")
      .help("Read a script file, or standard input when omitted or '-'. Wait for EOF before starting.")
      .default_value(std::string("-"))
      .nargs(0, 1)
      .action(RequiredArgumentValue("script"));

  migratePortable.add_description(
      "Move portable assets, settings, saves, and state to normal platform directories. Existing destination "
      "entries are never overwritten. Cache is regenerated.");
  migratePortable.add_argument("--copy").flag().help("Copy data and preserve the portable installation.");
  // The action refuses an empty value that is typed, so an empty result means that the directory
  // was left out. The same holds for make-portable below.
  migratePortable.add_argument("directory")
      .help("BrackwindData or its parent directory; omit to search beside the app and in the launch directory.")
      .default_value(std::string())
      .nargs(0, 1)
      .action(RequiredArgumentValue("directory"));

  makePortable.add_description(
      "Export installed program files and normal platform data as a complete portable distribution. Source program "
      "files are preserved.");
  makePortable.add_argument("--copy").flag().help("Copy data and preserve the non-portable installation.");
  makePortable.add_argument("directory")
      .help("Destination directory; defaults to BrackwindPortable in the launch directory.")
      .default_value(std::string())
      .nargs(0, 1)
      .action(RequiredArgumentValue("directory"));

  // argparse keeps references to these parsers, not copies, so they have to stay at the same
  // address for as long as main is used.
  main.add_subparser(import);
  main.add_subparser(importPak);
  main.add_subparser(exportPak);
  main.add_subparser(runScript);
  main.add_subparser(migratePortable);
  main.add_subparser(makePortable);
}

// Gives the subcommand named on the command line, or null when there is none. Parse uses it to
// choose the help text. A new subcommand has to be added to this list as well as registered in the
// constructor.
const argparse::ArgumentParser* CommandLine::GivenSubcommand() const {
  for (const argparse::ArgumentParser* sub : {&import, &importPak, &exportPak, &runScript, &migratePortable, &makePortable}) {
    if (main.is_subcommand_used(*sub)) {
      return sub;
    }
  }
  return nullptr;
}

// The first element has to be the program's name, as in argv, since argparse skips it. For the
// help and version options argparse prints its text and ends the process, so those calls do not
// return.
bool CommandLine::Parse(const std::vector<std::string>& arguments, std::ostream& err) {
  try {
    main.parse_args(arguments);
    for (const char* name : {"--width", "--height"}) {
      // An option that was not given has no value and is skipped. 16384 is accepted, 0 and 16385
      // are not.
      if (std::optional<int> value = Integer(name); value && (*value < 1 || *value > 16384)) {
        throw std::invalid_argument(SizeRangeSentence(name));
      }
    }
    if (std::optional<int> samples = Integer("--antialias");
        samples && *samples != 1 && *samples != 2 && *samples != 4 && *samples != 8) {
      throw std::invalid_argument(kAntialiasSentence);
    }
    // Parsed here only as a check; the text itself stays the stored value.
    if (std::optional<std::string> aspect = Text("--aspect-ratio"); aspect && !ParseAspectRatio(*aspect)) {
      throw std::invalid_argument("--aspect-ratio requires auto or a positive finite ratio.");
    }
    if (main.is_subcommand_used(import)) {
      const auto before = main.present<std::string>("--data-dir");
      const auto after = import.present<std::string>("--data-dir");
      // Giving the directory both before and after the command is fine as long as both mean the
      // same one, such as "data" and "./data/".
      if (before && after && !SameDirectory(*before, *after)) {
        throw std::invalid_argument("--data-dir names two directories.");
      }
    }
  } catch (const std::exception& error) {
    err << error.what() << '\n';
    // A mistake after a subcommand shows that subcommand's own help rather than the long main one.
    const argparse::ArgumentParser* sub = GivenSubcommand();
    err << (sub != nullptr ? *sub : main);
    err.flush();
    return false;
  }
  return true;
}

// For options declared with flag(), which read as false when not given. A name that was never
// registered makes argparse throw.
bool CommandLine::Flag(std::string_view name) const { return main.get<bool>(name); }

// Reads options of the main parser that hold a string and have no default value: argparse throws
// when asked whether an option with a default is present.
std::optional<std::string> CommandLine::Text(std::string_view name) const {
  std::optional<std::string> value = main.present<std::string>(name);
  // A --data-dir after "import" is stored in that subcommand's parser, so it is looked up there
  // when the main one has none. When both were given, Parse has checked that they name the same
  // directory, and the main spelling is used.
  if (!value && name == "--data-dir" && main.is_subcommand_used(import)) {
    value = import.present<std::string>(name);
  }
  return value;
}

// Only for options whose action returns an int; argparse throws when the stored type is another.
std::optional<int> CommandLine::Integer(std::string_view name) const { return main.present<int>(name); }

}  // namespace brackwind
