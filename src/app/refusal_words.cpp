#include "app/refusal_words.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sdl/file_system.h"

namespace brackwind {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

bool IsFollowingByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t PlacePoints(std::string_view text) {
  return static_cast<size_t>(std::ranges::count_if(text, [](char c) { return !IsFollowingByte(c); }));
}

// The bytes of the first `count` code points of `text`.
size_t FirstPointsBytes(std::string_view text, size_t count) {
  size_t points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsFollowingByte(text[i])) continue;
    if (points == count) return i;
    ++points;
  }
  return text.size();
}

// The first byte of the last `count` code points of `text`.
size_t LastPointsStart(std::string_view text, size_t count) {
  size_t points = 0;
  for (size_t i = text.size(); i > 0; --i) {
    if (IsFollowingByte(text[i - 1])) continue;
    if (++points == count) return i - 1;
  }
  return 0;
}

// Whether the word at `at` is an ordinary word written as a sentence's
// start: a capital, then small letters only. A name in capitals, a file's
// name (a dot, a digit, a slash) and a single letter stay as they are.
bool OrdinaryCapitalWord(std::string_view text, size_t at) {
  const size_t end = std::min(text.find_first_of(" :,", at), text.size());
  if (end - at < 2 || !std::isupper(static_cast<unsigned char>(text[at]))) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1, text.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

void LowerOrdinaryWord(std::string& text, size_t at) {
  if (OrdinaryCapitalWord(text, at)) text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
}

// The reader's reason as one sentence without its closing stop: where it
// is two ("M is not a glTF document. F holds ..."), the second is the
// first's cause, after a colon.
std::string OneSentence(std::string_view reason) {
  std::string why(reason);
  while (!why.empty() && (why.back() == '.' || why.back() == ' ' || why.back() == '\n')) why.pop_back();
  for (size_t stop = why.find(". "); stop != std::string::npos; stop = why.find(". ", stop + 2)) {
    why.replace(stop, 2, ": ");
    LowerOrdinaryWord(why, stop + 2);
  }
  std::ranges::replace(why, '\n', ' ');
  return why;
}

// "its file F cannot be used: R", or, when the reader began its reason
// with the file ("F is not a glTF document"), "its file F is not ...": the
// sentence is put together from the file's place and the reason, and the
// reason's own words are never searched for the file's name.
std::string FileAndReason(const FrontEndRefusal& refusal) {
  const std::string place = ShortPlace(refusal.shown);
  const std::string its = "its " + std::string(refusal.entry) + " ";
  if (refusal.fileFirst > 0 && refusal.fileFirst < refusal.reason.size()) {
    return its + place + OneSentence(std::string_view(refusal.reason).substr(refusal.fileFirst));
  }
  const std::string why = SentenceEnd(refusal.reason);
  return its + place + " cannot be used" + (why.empty() ? "" : ": " + why);
}

}  // namespace

std::string ShortPlace(std::string_view place, size_t columns) {
  if (PlacePoints(place) <= columns || columns < 3) return std::string(place);
  // The end names the file, the start where it lies: the start keeps a
  // third of the line, up to its last folder when one ends there, and the
  // end what is left, from a folder's start when one begins there.
  std::string_view head = place.substr(0, FirstPointsBytes(place, (columns - 1) / 3));
  if (const size_t slash = head.rfind('/'); slash != std::string_view::npos && slash > 0) {
    head = head.substr(0, slash + 1);
  }
  // The box draws "…" as three dots.
  std::string_view tail = place.substr(LastPointsStart(place, columns - 3 - PlacePoints(head)));
  if (const size_t slash = tail.find('/'); slash != std::string_view::npos && slash + 1 < tail.size()) {
    tail.remove_prefix(slash + 1);
  }
  return std::string(head) + std::string(kEllipsis) + std::string(tail);
}

std::string SentenceEnd(std::string_view why) {
  std::string end = OneSentence(why);
  LowerOrdinaryWord(end, 0);
  return end;
}

std::string LeftOutNotice(const std::string& mod, const FrontEndRefusal& refusal) {
  if (refusal.shown.empty()) {
    return fmt::format("Asset pack {} is left out: the game cannot show {} with it. Mend the pack, then choose it "
                       "again in Options.",
                       mod, refusal.screen.empty() ? std::string("its screens") : refusal.screen);
  }
  if (refusal.pack == mod && refusal.entry == "pack") {
    // The mod as a whole: no one of its files is at fault.
    return fmt::format("Asset pack {} is left out: {}. Mend the pack, then choose it again in Options.", mod,
                       SentenceEnd(refusal.reason));
  }
  if (refusal.pack == mod) {
    return fmt::format("Asset pack {} is left out: {}. Mend the {}, then choose the pack again in Options.", mod,
                       FileAndReason(refusal), refusal.entry);
  }
  const std::string why = SentenceEnd(refusal.reason);
  return fmt::format("Asset pack {} is left out: {} {} cannot be used with it{}{}. Choose the pack again in Options "
                     "once the file is mended.",
                     mod, refusal.pack.empty() ? "your file" : "the imported file", ShortPlace(refusal.shown),
                     why.empty() ? "" : ": ", why);
}

std::string UnfinishedStartNotice(const std::string& mod) {
  return fmt::format("Asset pack {} is left out: the last start with it did not finish. Choose it again in Options "
                     "to try it once more.",
                     mod);
}

std::string UnmendedNotice(const FrontEndRefusal& refusal) {
  const std::string why = SentenceEnd(refusal.reason);
  const std::string what = refusal.shown.empty()
                               ? "The imported files still cannot show " + refusal.screen
                               : "The imported file " + ShortPlace(refusal.shown) + " is still damaged";
  return fmt::format("{} after a new import{}{}. The game files you import from may be damaged: import undamaged "
                     "copies with brackwind import --cd DISC --rom ROM.",
                     what, why.empty() ? "" : ": ", why);
}

std::string ReimportMessage(const std::string& shown, bool screen) {
  if (screen) {
    return "Your imported game files cannot show " + shown +
           ": they are damaged. A new import of your game files mends them: import them again to continue.";
  }
  return "Your imported game file " + shown +
         " is damaged. A new import of your game files mends it: import them again to continue.";
}

std::string MissingImportedFileMessage(const std::string& shown) {
  return "Your imported game file " + shown +
         " is missing. A new import of your game files brings it back: import them again to continue.";
}

namespace {

// "rwxr-x---", as a listing shows a file's permissions.
std::string PermissionText(mode_t mode) {
  std::string text = "---------";
  constexpr std::array<mode_t, 9> kBits = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                           S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
  for (size_t i = 0; i < kBits.size(); ++i) {
    if ((mode & kBits[i]) != 0) text[i] = "rwx"[i % 3];
  }
  return text;
}

// Whose the entry is and what its permissions let: "it belongs to root,
// whose permissions (rwx------) do not let you list it".
std::string OwnerWords(const struct stat& info, std::string_view verb) {
  std::string owner = "user " + std::to_string(info.st_uid);
  std::array<char, 1024> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    owner = found->pw_name;
  }
  const std::string permissions = PermissionText(info.st_mode);
  if (info.st_uid == ::geteuid()) {
    return fmt::format("it is yours, but its permissions ({}) do not let you {} it", permissions, verb);
  }
  return fmt::format("it belongs to {}, whose permissions ({}) do not let you {} it", owner, permissions, verb);
}

bool Denied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

std::optional<std::string> UnreadableWhy(const std::filesystem::path& file, const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  const fs::path relative = file.lexically_relative(top);
  const bool below = !relative.empty() && *relative.begin() != "..";
  const auto shownOf = [&](const fs::path& at) {
    return below ? PathToGenericUtf8(at.lexically_relative(top.parent_path())) : PathToGenericUtf8(at);
  };
  // Each folder from the data folder down: the first one this process
  // cannot open (list) or look into is where the read stops.
  fs::path at = below ? top : file.parent_path();
  std::vector<fs::path> steps;
  if (below) {
    for (const fs::path& part : relative.parent_path()) steps.push_back(part);
  }
  for (size_t i = 0;; ++i) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0) return std::nullopt;  // missing, or its parent was told
    const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (!Denied(errno)) return std::nullopt;
      return fmt::format("its folder {} cannot be listed: {}", shownOf(at), OwnerWords(info, "list"));
    }
    ::close(fd);
    const fs::path next = i < steps.size() ? at / steps[i] : file;
    struct stat nextInfo {};
    if (::stat(next.c_str(), &nextInfo) != 0) {
      if (!Denied(errno)) return std::nullopt;
      return fmt::format("its folder {} cannot be opened: {}", shownOf(at), OwnerWords(info, "open"));
    }
    if (i >= steps.size()) break;
    at = next;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);  // not a pack read: a check
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  const int error = errno;
  struct stat info {};
  if (!Denied(error) || ::stat(file.c_str(), &info) != 0) return std::nullopt;
  return OwnerWords(info, "read");
}

std::string UnreadableImportedFileMessage(const std::string& shown, std::string_view why) {
  return fmt::format("Your imported game file {} cannot be read: {}. It is not damaged: let your user read it, then "
                     "start the game again.",
                     shown, why);
}

std::string YourFileNotice(const FrontEndRefusal& refusal) {
  const std::string why = SentenceEnd(refusal.reason);
  return fmt::format("Your file {} cannot be used{}{}.", ShortPlace(refusal.shown), why.empty() ? "" : ": ", why);
}

// The player's own folders are named whole (the box wraps them): a folder
// shortened in the middle could not be found to be mended.
std::string CacheFaultNotice(const FolderFault& fault, std::string_view waiting) {
  const std::string meanwhile =
      waiting.empty() ? std::string()
                      : fmt::format("Until then the game runs the imported default pack; asset pack {} stays chosen. ",
                                    waiting);
  return fmt::format("The game cannot write its cache folder {}: {}. {}{}, then start the game again.",
                     fault.folder.string(), FolderFaultCause(fault), meanwhile, FolderFaultAdvice(fault));
}

std::string UnpreparedPackNotice(std::string_view pack, std::string_view why) {
  return fmt::format("Asset pack {} cannot be used{}{}. The game runs the imported default pack; choose the pack again "
                     "in Options once it is there.",
                     pack, why.empty() ? "" : ": ", SentenceEnd(why));
}

std::string StuckMarkNotice(const std::filesystem::path& mark) {
  return fmt::format("The game cannot remove {}, which marks a start with a mod: its folder {} cannot be written. The "
                     "mod it names is not left out again; let the folder be written to have the game watch mods' "
                     "starts.",
                     mark.filename().string(), mark.parent_path().string());
}

}  // namespace brackwind
