#pragma once
// Files that exist but whose content a reader refused (a damaged file, as
// opposed to a missing one). The readers note them so that the player is
// told which file was at fault and why; whether a load is refused, and
// the way that puts it right, follow from what the load could build, not
// from this list.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

// Notes `file` when anything stands under its name (a file, a folder in its
// place, a link); a file that is not there is missing, not refused, and is
// not noted. `reason` says what is wrong with
// it in the reader's words, for the player who must mend it (empty when the
// reader has nothing to add to the file's name). It is kept as the
// player reads it (PlainRefusalReason). A file already in the list keeps
// its place and its first reason: what a later reader finds wrong with it
// follows from the first refusal.
void NoteRefusedFile(const std::filesystem::path& file, std::string_view reason = {});

// The files noted since the last call, each once, in the order they were
// first noted; the list is then empty.
std::vector<std::filesystem::path> TakeRefusedFiles();

// Why `file` was refused: the first reason given since it last entered
// the list; empty when it never was noted, or when no reader gave a
// reason. Kept after the file is taken, until it is noted again.
std::string RefusalReason(const std::filesystem::path& file);

}  // namespace brackwind
