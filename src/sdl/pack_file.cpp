#include "sdl/pack_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdl/decode_budget.h"
#include "sdl/file_system.h"
#include "sdl/json_integer.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace fs = std::filesystem;

// The read path's own view of an entry: where it lies on the disk.
class PackEntryAccess {
 public:
  static fs::path Path(const PackEntry& entry) {
    if (!entry.made_) return {};
    return entry.place_.empty() ? entry.root_ : entry.root_ / entry.place_;
  }
  static std::expected<PackFile, PackReadRefusal> Open(const PackEntry& entry, PackFileKind kind);
  static void Adopt(PackFile& file, int fd, uint64_t size, fs::path path) {
    file.fd_ = fd;
    file.size_ = size;
    file.path_ = std::move(path);
  }
};

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// What each kind may hold: well above what any imported file of the kind
// holds, and below what a player's machine can hold for a screen or a race
// that reads many of them. A model's own decoded arrays are bounded again
// where they are decoded.
constexpr std::array<PackFileLimit, 11> kLimits{{
    {PackFileKind::kDocument, 32 * kMiB, "a document"},
    {PackFileKind::kModel, 256 * kMiB, "a model"},
    {PackFileKind::kBuffer, 256 * kMiB, "a model's buffer"},
    {PackFileKind::kPicture, 64 * kMiB, "a picture"},
    {PackFileKind::kSound, 64 * kMiB, "a sound"},
    {PackFileKind::kMusic, 256 * kMiB, "a piece of music"},
    {PackFileKind::kEngineData, 64 * kMiB, "a race file"},
    {PackFileKind::kMovie, 4096 * kMiB, "a movie"},
    // A cartridge holds at most 64 MiB, and its main segment is part of it.
    {PackFileKind::kCartridgeSegment, 64 * kMiB, "the cartridge's main segment"},
    // A handful of settings and at most 64 intro items: a few kilobytes.
    // Every start parses it at the door and each pass once more, and at
    // this bound the worst document (millions of small members) still
    // takes a fraction of a second on the plain build, where the
    // document's bound would hold the start for half a minute.
    {PackFileKind::kPackDescription, 1 * kMiB, "a pack's description"},
    // A few faces' glyph tables: the Japanese one, the largest, holds a few
    // thousand code points. Every member is read into the start's tables;
    // at this bound (some 300,000 of them) the menus still come within a
    // second or two on the plain build.
    {PackFileKind::kFontLayout, 4 * kMiB, "a font layout"},
}};

const char* NotAFileReason(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "it is a folder, not a file";
    case S_IFIFO: return "it is a named pipe, not a file";
    case S_IFSOCK: return "it is a socket, not a file";
    case S_IFCHR:
    case S_IFBLK: return "it is a device, not a file";
    default: return "it is not a regular file";
  }
}

PackReadRefusal Refusal(const fs::path& path, PackReadFault fault, std::string reason) {
  return PackReadRefusal{path, fault, std::move(reason)};
}

std::string TooLargeReason(uint64_t size, uint64_t limit, const char* what) {
  return "it holds " + SizeText(size) + ", more than " + what + " may hold (" + SizeText(limit) + ")";
}

// Builds a document that keeps each object's members in the order the text
// gives them. The library's own builder finds a member's key by a search of
// every member before it, so that one object of n members costs n * n / 2
// key comparisons: a layout with 100,000 extra keys took a minute, one at
// the document bound hours. Here each object being built past a few members
// keeps an index of its keys, and the whole parse costs time in proportion
// to the text. A key given twice keeps its first place and takes its last
// value, as the library's builder does.
class OrderedDocumentBuilder {
 public:
  using Json = nlohmann::ordered_json;

  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool value) { return Put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return Put(Json(value)); }
  bool string(Json::string_t& value) { return Put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return Put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    Put(Json::object());
    open_.emplace_back().value = placed_;
    return true;
  }
  bool key(Json::string_t& name) {
    Open& object = open_.back();
    // A small object is searched; a larger one is indexed once and then
    // kept indexed as it grows. The members lie in a deque, whose elements
    // never move, so the index can name their keys in place.
    constexpr size_t kSearched = 16;
    if (object.members.size() >= kSearched && object.index.empty()) {
      object.index.reserve(object.members.size() * 2);
      for (size_t i = 0; i < object.members.size(); ++i) object.index.emplace(object.members[i].first, i);
    }
    if (object.index.empty()) {
      for (auto& member : object.members) {
        if (member.first == name) {
          object.member = &member.second;
          return true;
        }
      }
    } else if (const auto found = object.index.find(name); found != object.index.end()) {
      object.member = &object.members[found->second].second;
      return true;
    }
    object.members.emplace_back(std::move(name), nullptr);
    if (!object.index.empty()) object.index.emplace(object.members.back().first, object.members.size() - 1);
    object.member = &object.members.back().second;
    return true;
  }
  bool end_object() {
    Open done = std::move(open_.back());
    open_.pop_back();
    // Moved into the document's map in one pass: the map's own inserts
    // search every member before them.
    auto& members = static_cast<Json::object_t::Container&>(done.value->get_ref<Json::object_t&>());
    members.reserve(done.members.size());
    for (auto& [name, value] : done.members) members.emplace_back(std::move(name), std::move(value));
    return true;
  }
  bool start_array(std::size_t) {
    Put(Json::array());
    open_.emplace_back().value = placed_;
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  Json& document() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // An array or object still open: for an object, its members so far and
  // the one its last key named.
  struct Open {
    Json* value = nullptr;
    std::deque<std::pair<std::string, Json>> members;
    std::unordered_map<std::string_view, size_t> index;
    Json* member = nullptr;
  };

  // Places a value where the text put it: the document itself, an open
  // array's next element or the member its object's last key named. A
  // container placed here is the next one opened.
  bool Put(Json&& value) {
    Json* at = &root_;
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Open& top = open_.back(); top.value->is_array()) {
      Json::array_t& elements = top.value->get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      at = &elements.back();
    } else {
      *top.member = std::move(value);
      at = top.member;
    }
    placed_ = at;
    return true;
  }

  Json root_;
  // A deque, so that an open object's members (which the open values
  // below it point into) never move as more are opened.
  std::deque<Open> open_;
  Json* placed_ = nullptr;
  std::string error_;
};

std::expected<void, std::string> DepthWithin(std::string_view text) {
  if (!JsonDepthWithin(text, kPackJsonDepth)) {
    return std::unexpected("it nests arrays and objects more than " + std::to_string(kPackJsonDepth) + " deep");
  }
  return {};
}

template <class Json>
std::expected<Json, std::string> Parse(std::string_view text) {
  if (auto within = DepthWithin(text); !within) return std::unexpected(std::move(within.error()));
  if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
    OrderedDocumentBuilder builder;
    if (!nlohmann::ordered_json::sax_parse(text, &builder)) return std::unexpected(builder.error());
    return std::move(builder.document());
  } else {
    try {
      return Json::parse(text);
    } catch (const typename Json::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  }
}

template <class Json>
std::expected<Json, PackReadRefusal> ReadJson(const PackEntry& entry, PackFileKind kind) {
  auto bytes = ReadPackFile(entry, kind);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto parsed = Parse<Json>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed) {
    return std::unexpected(Refusal(PackEntryAccess::Path(entry), PackReadFault::kJson, std::move(parsed.error())));
  }
  return std::move(*parsed);
}

// SDL's stream interface over a pack file's descriptor, for the decoders
// that read a stream.
struct StreamState {
  PackFile file;
  uint64_t position = 0;
};

Sint64 StreamSize(void* data) { return static_cast<Sint64>(static_cast<StreamState*>(data)->file.size()); }

Sint64 StreamSeek(void* data, Sint64 offset, SDL_IOWhence whence) {
  auto* state = static_cast<StreamState*>(data);
  Sint64 base = 0;
  if (whence == SDL_IO_SEEK_CUR) base = static_cast<Sint64>(state->position);
  if (whence == SDL_IO_SEEK_END) base = static_cast<Sint64>(state->file.size());
  const Sint64 target = base + offset;
  if (target < 0) {
    SDL_SetError("Seek before the start of %s", state->file.name().c_str());
    return -1;
  }
  state->position = static_cast<uint64_t>(target);
  return target;
}

size_t StreamRead(void* data, void* ptr, size_t size, SDL_IOStatus* status) {
  auto* state = static_cast<StreamState*>(data);
  const std::optional<size_t> got = state->file.ReadAt(state->position, ptr, size);
  if (!got) {
    *status = SDL_IO_STATUS_ERROR;
    SDL_SetError("Cannot read %s", state->file.name().c_str());
    return 0;
  }
  if (*got < size) *status = SDL_IO_STATUS_EOF;
  state->position += *got;
  return *got;
}

bool StreamClose(void* data) {
  delete static_cast<StreamState*>(data);
  return true;
}

}  // namespace

const PackFileLimit& PackFileLimitOf(PackFileKind kind) {
  for (const PackFileLimit& limit : kLimits) {
    if (limit.kind == kind) return limit;
  }
  return kLimits.front();
}

PackFile::~PackFile() {
  if (fd_ >= 0) ::close(fd_);
}

PackFile::PackFile(PackFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

PackFile& PackFile::operator=(PackFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

std::optional<size_t> PackFile::ReadAt(uint64_t offset, void* data, size_t size) const {
  size_t done = 0;
  auto* out = static_cast<char*>(data);
  while (done < size) {
    const ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

SDL_IOStream* PackFile::IntoStream() && {
  SDL_IOStreamInterface interface;
  SDL_INIT_INTERFACE(&interface);
  interface.size = StreamSize;
  interface.seek = StreamSeek;
  interface.read = StreamRead;
  interface.close = StreamClose;
  auto* state = new StreamState{std::move(*this), 0};
  SDL_IOStream* stream = SDL_OpenIO(&interface, state);
  if (stream == nullptr) delete state;
  return stream;
}

std::expected<PackFile, PackReadRefusal> PackEntryAccess::Open(const PackEntry& entry, PackFileKind kind) {
  const fs::path path = Path(entry);
  if (!entry.outside_.empty()) {
    return std::unexpected(Refusal(path, PackReadFault::kOutside,
                                   "it names \"" + entry.outside_ + "\", a place outside its pack"));
  }
  if (!entry.made_) return std::unexpected(Refusal(path, PackReadFault::kMissing, "it is not there"));
  // Without blocking: opening a named pipe for reading would otherwise wait
  // for a writer that never comes. What was opened is then checked, not
  // the name, which may have changed since anyone last looked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return std::unexpected(Refusal(path, PackReadFault::kMissing, "it is not there"));
    }
    if (error == ELOOP) return std::unexpected(Refusal(path, PackReadFault::kOpen, "it is a link that loops"));
    // A socket cannot be opened at all: say what stands there.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return std::unexpected(Refusal(path, PackReadFault::kNotRegular, NotAFileReason(status.st_mode)));
    }
    return std::unexpected(Refusal(path, PackReadFault::kOpen, std::string("it cannot be opened: ") + std::strerror(error)));
  }
  PackFile file;
  Adopt(file, fd, 0, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::unexpected(Refusal(path, PackReadFault::kRead, std::string("it cannot be read: ") + std::strerror(errno)));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(Refusal(path, PackReadFault::kNotRegular, NotAFileReason(status.st_mode)));
  }
  // A regular file reads the same with or without the flag; cleared so
  // that a descriptor handed to a decoder behaves as any file's.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.size_ = static_cast<uint64_t>(status.st_size);
  const PackFileLimit& limit = PackFileLimitOf(kind);
  if (file.size_ > limit.bytes) {
    return std::unexpected(Refusal(path, PackReadFault::kTooLarge, TooLargeReason(file.size_, limit.bytes, limit.what)));
  }
  return file;
}

std::expected<PackFile, PackReadRefusal> OpenPackFile(const PackEntry& entry, PackFileKind kind, PackHold hold) {
  auto file = PackEntryAccess::Open(entry, kind);
  if (!file) return file;
  // What the reader holds of the file counts against the load's budget,
  // as a whole read does: a sample read whole is its size, a decoder's
  // window over a stream only the window.
  const uint64_t held = std::min(hold.bytes, file->size());
  if (held > 0) {
    const fs::path path = PackEntryAccess::Path(entry);
    if (std::optional<std::string> refused = ChargeDecodeBudget(held, path)) {
      return std::unexpected(Refusal(path, PackReadFault::kBudget, std::move(*refused)));
    }
  }
  return file;
}

std::expected<SDL_IOStream*, PackReadRefusal> OpenPackStream(const PackEntry& entry, PackFileKind kind,
                                                             PackHold hold) {
  auto file = OpenPackFile(entry, kind, hold);
  if (!file) return std::unexpected(std::move(file.error()));
  SDL_IOStream* stream = std::move(*file).IntoStream();
  if (stream == nullptr) {
    return std::unexpected(
        Refusal(PackEntryAccess::Path(entry), PackReadFault::kOpen, std::string("it cannot be opened: ") + SDL_GetError()));
  }
  return stream;
}

std::expected<std::vector<uint8_t>, PackReadRefusal> ReadPackFile(const PackEntry& entry, PackFileKind kind,
                                                                  std::optional<uint64_t> declared) {
  const fs::path path = PackEntryAccess::Path(entry);
  auto file = PackEntryAccess::Open(entry, kind);
  if (!file) return std::unexpected(std::move(file.error()));
  if (declared) {
    const uint64_t limit = PackFileLimitOf(kind).bytes;
    // A buffer may be padded to four bytes after its declared length, as
    // a binary container pads its chunks; anything past that is not the
    // model's, and would be read and held for nothing.
    const uint64_t padded = *declared > limit - 3 ? limit : (*declared + 3) / 4 * 4;
    if (file->size() > padded) {
      return std::unexpected(Refusal(path, PackReadFault::kTooLarge,
                                     "it holds " + SizeText(file->size()) + ", more than the " +
                                         SizeText(*declared) + " its model declares"));
    }
  }
  if (std::optional<std::string> refused = ChargeDecodeBudget(file->size(), path)) {
    return std::unexpected(Refusal(path, PackReadFault::kBudget, std::move(*refused)));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file->size()));
  const std::optional<size_t> got = file->ReadAt(0, bytes.data(), bytes.size());
  if (!got) {
    return std::unexpected(Refusal(path, PackReadFault::kRead, std::string("it cannot be read: ") + std::strerror(errno)));
  }
  // A file that shrank or grew since it was opened was being rewritten
  // while it was read: what was read is no whole version of it. One byte
  // past the size it had tells whether it grew, and a file still growing is
  // refused rather than read without end.
  uint8_t more = 0;
  const std::optional<size_t> extra = *got == bytes.size() ? file->ReadAt(bytes.size(), &more, 1) : std::nullopt;
  if (*got < bytes.size() || (extra && *extra > 0)) {
    return std::unexpected(Refusal(path, PackReadFault::kRead, "it changed while it was read"));
  }
  return bytes;
}

std::expected<nlohmann::json, PackReadRefusal> ReadPackJson(const PackEntry& entry, PackFileKind kind) {
  return ReadJson<nlohmann::json>(entry, kind);
}

std::expected<nlohmann::ordered_json, PackReadRefusal> ReadPackOrderedJson(const PackEntry& entry, PackFileKind kind) {
  return ReadJson<nlohmann::ordered_json>(entry, kind);
}

void NoteRefusedEntry(const PackEntry& entry, std::string_view reason) {
  NoteRefusedFile(PackEntryAccess::Path(entry), reason);
}

// --- entries ------------------------------------------------------------------

// Kept out of line: the read check finds the code that turns a folder into
// a pack's entry by its call to this function, in every build.
[[gnu::noinline]] PackEntry PackTreeRoot(const fs::path& tree) {
  PackEntry entry;
  entry.root_ = tree;
  entry.made_ = !tree.empty();
  return entry;
}

PackEntry PackEntry::operator/(std::string_view relative) const {
  PackEntry out = *this;
  if (!made_ || !outside_.empty()) return out;
  const fs::path name = PathFromUtf8(relative);
  // A name is taken only when it stays below the tree: no root or drive,
  // nothing that climbs past the top, no NUL that would cut it short.
  const fs::path joined = (place_ / name).lexically_normal();
  const bool climbs = !joined.empty() && *joined.begin() == "..";
  if (relative.empty() || relative.find('\0') != std::string_view::npos || name.has_root_path() ||
      name.has_root_name() || climbs) {
    out.outside_ = std::string(relative);
    if (out.outside_.empty()) out.outside_ = "(no name)";
    return out;
  }
  out.place_ = joined == "." ? fs::path() : joined;
  // A trailing separator leaves an empty last element in normal form.
  if (!out.place_.empty() && !out.place_.has_filename()) out.place_ = out.place_.parent_path();
  return out;
}

PackEntry PackEntry::operator/(const fs::path& relative) const { return *this / PathToGenericUtf8(relative); }

PackEntry PackEntry::Folder() const {
  PackEntry out = *this;
  if (!outside_.empty()) return out;
  out.place_ = place_.parent_path();
  return out;
}

PackEntry PackEntry::Sibling(std::string_view relative) const { return Folder() / relative; }

PackEntry PackEntry::WithExtension(std::string_view extension) const {
  PackEntry out = *this;
  if (!Inside() || place_.empty()) return out;
  out.place_.replace_extension(PathFromUtf8(extension));
  return out;
}

bool PackEntry::IsFile() const {
  std::error_code error;
  return Inside() && fs::is_regular_file(PackEntryAccess::Path(*this), error);
}

bool PackEntry::Exists() const {
  std::error_code error;
  return Inside() && fs::exists(fs::symlink_status(PackEntryAccess::Path(*this), error));
}

bool PackEntry::IsFolder() const {
  std::error_code error;
  return Inside() && fs::is_directory(PackEntryAccess::Path(*this), error);
}

std::vector<std::string> PackEntry::List() const {
  std::vector<std::string> names;
  if (!Inside()) return names;
  std::error_code error;
  for (fs::directory_iterator it(PackEntryAccess::Path(*this), error), end; !error && it != end; it.increment(error)) {
    names.push_back(PathToGenericUtf8(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string PackEntry::Name() const { return PathToGenericUtf8(PackEntryAccess::Path(*this)); }

// The tree itself is named by its own folder's name.
std::string PackEntry::FileName() const {
  fs::path named = place_.empty() ? root_.lexically_normal() : place_;
  if (!named.has_filename()) named = named.parent_path();
  return PathToGenericUtf8(named.filename());
}

std::string PackEntry::Extension() const { return PathToGenericUtf8(place_.extension()); }

std::string PackEntry::Place() const { return PathToGenericUtf8(place_); }

std::string PackFile::name() const { return PathToGenericUtf8(path_); }

std::expected<nlohmann::json, std::string> ParsePackJson(std::string_view text) { return Parse<nlohmann::json>(text); }


std::string PackReadRefusalText(const PackReadRefusal& refusal) {
  return PathToGenericUtf8(refusal.file) + ": " + refusal.reason;
}

}  // namespace brackwind
