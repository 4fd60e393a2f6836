#pragma once
// The program's command line (one main parser and six subcommands) and the
// program's entry, which runs everything that happens before the game
// itself: checks, storage directories, portable subcommands, resets, log
// and run script.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <argparse/argparse.hpp>

namespace brackwind {

// Value action of a value-taking argument: the value unchanged, or an
// invalid-argument error "<name> requires a value." when it is empty.
std::function<std::string(const std::string&)> RequiredArgumentValue(std::string name);

// Value action of an option with choices: an exact choice, or the one choice
// that begins with the value; else "Invalid value '<v>' for <name>. Expected
// <choices>.".
std::function<std::string(const std::string&)> RequiredChoiceValue(std::string name, std::vector<std::string> choices);

// The parsed command line, kept for the whole run.
class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  argparse::ArgumentParser main;
  argparse::ArgumentParser import;
  argparse::ArgumentParser importPak;
  argparse::ArgumentParser exportPak;
  argparse::ArgumentParser runScript;
  argparse::ArgumentParser migratePortable;
  argparse::ArgumentParser makePortable;

  // Parses and applies the checks the parser cannot make. On an error
  // writes its text and the help of the subcommand concerned to `err`
  // and gives false.
  bool Parse(const std::vector<std::string>& arguments, std::ostream& err);

  // The first subcommand given, in the order of the list, or nothing.
  const argparse::ArgumentParser* GivenSubcommand() const;

  // Main-parser options; --data-dir is also read after the import command.
  bool Flag(std::string_view name) const;
  std::optional<std::string> Text(std::string_view name) const;
  std::optional<int> Integer(std::string_view name) const;
};

// The entry of the program: returns the process's exit status.
int ProgramMain(int argc, char** argv);

}  // namespace brackwind
