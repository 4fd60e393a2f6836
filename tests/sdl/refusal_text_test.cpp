// The reason a refused file is noted with, as the player reads it: the JSON
// library's own messages, made by parsing damaged documents, come out plain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdl/refusal_text.h"
#include "sdl/refused_files.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// What the library says of `text`, as a reader passes it on.
std::string LibraryMessage(const std::string& text) {
  try {
    const nlohmann::json parsed = nlohmann::json::parse(text);
    ADD_FAILURE() << "parsed: " << text << " as " << parsed.dump();
  } catch (const nlohmann::json::exception& error) {
    return error.what();
  }
  return {};
}

TEST(RefusalText, GivesTheLineAndWhatWasExpectedInValidUtf8) {
  const test::TempDir root("refusal-text");
  const std::filesystem::path file = root / "lights.json";
  test::WriteFile(file, "{}");
  struct Case {
    std::string reason;
    std::string plain;
  } cases[] = {
      // A byte of the damaged file that is not UTF-8, after lines of it.
      {LibraryMessage("{\"menu\": {\"ambient\": [100,\n 100\n ]\n },\n \xdf"),
       "not valid JSON at line 5, column 2: it holds a word that is no JSON where a text in quotes belongs"},
      // The bytes read hold a quote, and the library's own words.
      {LibraryMessage("[1, tru'e]"), "not valid JSON at line 1, column 8: it holds a word that is no JSON"},
      {LibraryMessage("[\"a'; expected ','\t\"]"),
       "not valid JSON at line 1, column 19: invalid string: control character U+0009 (HT) must be escaped to "
       "\\u0009 or \\t"},
      {LibraryMessage("{\"a\" 1}"), "not valid JSON at line 1, column 6: it holds a number where a colon belongs"},
      {LibraryMessage("\"\t\""), "not valid JSON at line 1, column 2: invalid string: control character U+0009 "
                                 "(HT) must be escaped to \\u0009 or \\t"},
      {LibraryMessage(""),
       "not valid JSON at line 1, column 1: the file ends there, cut short before its JSON is complete"},
      // A document cut short after its start.
      {LibraryMessage("{\"menu\": [1,\n 2"),
       "not valid JSON at line 2, column 3: the file ends there, cut short before its JSON is complete"},
      {LibraryMessage("[\"open"), "not valid JSON at line 1, column 7: it holds a text in quotes without its closing quote"},
      {LibraryMessage("{\"a\": 1]"), "not valid JSON at line 1, column 8: it holds a ] where a } belongs"},
      // A reader's words around the library's.
      {"menus.json: " + LibraryMessage("[1,,2]"),
       "menus.json: not valid JSON at line 1, column 4: it holds a comma where a value belongs"},
      {"[json.exception.type_error.302] type must be number, but is string", "type must be number, but is string"},
      {"car TYPE ES has drive type 3 of 3", "car TYPE ES has drive type 3 of 3"},
      // Other text that is not UTF-8 (a lone continuation byte, a lead
      // byte cut short, an overlong form) keeps its place, marked.
      {"name \x80 \xC3 x \xC0\xAF é", "name \xEF\xBF\xBD \xEF\xBF\xBD x \xEF\xBF\xBD\xEF\xBF\xBD é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A reader notes the file with its own words; the player gets them plain.
    NoteRefusedFile(file, c.reason);
    TakeRefusedFiles();
    EXPECT_EQ(RefusalReason(file), c.plain);
    EXPECT_EQ(PlainRefusalReason(c.plain), c.plain) << "plain already";
  }
  TakeRefusedFiles();
}

}  // namespace
}  // namespace brackwind
