#pragma once
// What the player reads of a refusal, beside the one place that decides
// its way (refusal_way.h). Each sentence is built from its parts: the
// place of the file, the pack, the reader's reason, never by replacing
// words inside a reason, whose own words may be those of the file's name.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/front_end.h"
#include "app/message_box.h"
#include "sdl/file_system.h"

namespace brackwind {

// The most characters a place takes in the player's box: two of its lines.
// The box breaks a place between its folders, so a place a little longer
// than a line is shown whole, each folder where the player can find it.
inline constexpr size_t kPlaceColumns = 2 * kMessageBoxColumns;

// `place` as the player's box shows it: a place longer than `columns`
// characters (UTF-8 code points) keeps its start and its end, where the
// file's name is, around "…", cut between folders where it can be; no
// character is cut in two.
std::string ShortPlace(std::string_view place, size_t columns = kPlaceColumns);

// A reader's reason as the end of a sentence: its sentences joined by
// colons, no closing stop, and a first word in lower case where it is an
// ordinary word ("A buffer"), never a name ("TYPE ES", "Readme.txt", a path).
std::string SentenceEnd(std::string_view why);

// A mod left out for `refusal`: its own file, another file that cannot be
// used with it, or the screen that could not be built with it.
std::string LeftOutNotice(const std::string& mod, const FrontEndRefusal& refusal);

// A mod left out because the last start with it did not finish.
std::string UnfinishedStartNotice(const std::string& mod);

// An imported file (or a screen) that a new import this run did not mend.
std::string UnmendedNotice(const FrontEndRefusal& refusal);

// The setup wizard's first screen when a new import is asked for: the
// imported file a reader refused (by its place in the data folder, whole:
// the wizard's lines are its own), or the screen the imported packs could
// not show (`screen`).
std::string ReimportMessage(const std::string& shown, bool screen);

// The setup wizard's first screen for an imported file that is not there.
std::string MissingImportedFileMessage(const std::string& shown);

// Why this process cannot read `file` (an imported file, found below the
// data folder `top`): the folder on its way it cannot list or open, or the
// file itself, with the errno's words, its owner and its permissions;
// nothing when it can be read (or is not there: that is missing, not
// unreadable). Told by what the file system answers, not guessed.
std::optional<std::string> UnreadableWhy(const std::filesystem::path& file, const std::filesystem::path& top);

// An imported file this user cannot read (`why` from UnreadableWhy): no
// damage, and no new import of this user's may replace it, so the words
// say what stands in the way.
std::string UnreadableImportedFileMessage(const std::string& shown, std::string_view why);

// The player's own file that cannot be used.
std::string YourFileNotice(const FrontEndRefusal& refusal);

// A call on the cache failed, where it failed (the folder, and why in the
// player's words, with what to do about it): no import, and no pack, would
// mend that. `waiting` names the pack chosen, which waits while the
// imported default pack runs; empty when the game cannot run at all.
std::string CacheFaultNotice(const FolderFault& fault, std::string_view waiting);

// The chosen pack could not be prepared for another cause than its files
// or the cache (a pack that is gone, a name no pack has): the start runs
// the default pack and says so.
std::string UnpreparedPackNotice(std::string_view pack, std::string_view why);

// The mark of a mod's start cannot be taken away (its folder is read-only).
std::string StuckMarkNotice(const std::filesystem::path& mark);

}  // namespace brackwind
