#include "engine/checked_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/fatal_error.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace {

// Formats into the engine's 1024-byte message text (longer texts are cut)
// and raises it as the engine's fatal error.
[[noreturn]] __attribute__((format(printf, 1, 2))) void CheckFailed(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  FatalError(text);
}

// A handle whose file failed is let go before the error unwinds past the
// caller, which never sees it again.
void ReleaseFile(CheckedFile* file) {
  std::free(file->name);
  delete file;
}

// The next byte of the file for the line reader, or EOF.
int NextByte(CheckedFile* file) {
  if (file->position < file->windowStart || file->position >= file->windowStart + file->windowLength) {
    const std::optional<std::size_t> got = file->file.ReadAt(file->position, file->window.data(), file->window.size());
    file->windowStart = file->position;
    file->windowLength = got.value_or(0);
    if (file->windowLength == 0) return EOF;
  }
  const char byte = file->window[static_cast<std::size_t>(file->position - file->windowStart)];
  ++file->position;
  return static_cast<unsigned char>(byte);
}

PackEntry engineFileRoot;

// Whether something stands under the refused file's name: a file the read
// path looked at, or one it could not open (a name too long to open has
// nothing under it and stays the engine's failed open).
bool StandsThere(const PackReadRefusal& refusal) {
  // A name that leaves the tree names none of the pack's files: the
  // engine's own failed open, as for a file that is not there.
  if (refusal.fault == PackReadFault::kMissing || refusal.fault == PackReadFault::kOutside) return false;
  if (refusal.fault != PackReadFault::kOpen) return true;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(refusal.file, error));
}

}  // namespace

void SetEngineFileRoot(const PackEntry& root) { engineFileRoot = root; }

const PackEntry& EngineFileRoot() { return engineFileRoot; }

PackEntry EngineFileEntry(const std::filesystem::path& name) { return engineFileRoot / name.generic_string(); }

std::filesystem::path EngineFilePath(const std::filesystem::path& name) {
  if (!engineFileRoot.Inside() || name.empty() || name.is_absolute()) return name;
  return std::filesystem::path(engineFileRoot.Name()) / name;
}

void* CHK_AllocateMemory(std::size_t size, const char* what) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) CheckFailed("CHK_AllocateMemory(): Out of memory: couldn't allocate %s\n", what);
  return memory;
}

CheckedFile* CHK_FReadOpen(const char* name) {
  auto* file = new (std::nothrow) CheckedFile();
  if (file == nullptr) CheckFailed("CHK_AllocateMemory(): Out of memory: couldn't allocate %s\n", "CHK_FReadOpen():pfil");
  const std::size_t length = std::strlen(name);
  file->name = static_cast<char*>(std::malloc(length + 1));
  if (file->name == nullptr) {
    ReleaseFile(file);
    CheckFailed("CHK_AllocateMemory(): Out of memory: couldn't allocate %s\n", "CHK_FReadOpen():szName");
  }
  std::memcpy(file->name, name, length + 1);
  auto opened = OpenPackFile(EngineFileEntry(name), PackFileKind::kEngineData, PackHold::Whole());
  if (!opened) {
    ReleaseFile(file);
    if (StandsThere(opened.error())) {
      // The file is there but the read path refused it (a named pipe, past
      // what a race file may hold, over the budget): the refusal names that
      // file with the read path's words, not the engine's failed open, even
      // while the engine is reading another file that names it.
      NoteRefusedFile(opened.error().file, opened.error().reason);
      throw EngineError(PackReadRefusalText(opened.error()), opened.error().file, opened.error().reason);
    }
    CheckFailed("CHK_FReadOpen(): error opening file %s.\n", name);
  }
  file->file = std::move(*opened);
  return file;
}

void* CHK_FRead(void* buffer, std::size_t size, std::size_t count, CheckedFile* file) {
  if (size * count == 0) return buffer;
  // Whole elements only, as a stream's read counts them.
  const std::optional<std::size_t> read = file->file.ReadAt(file->position, buffer, size * count);
  const std::size_t got = read.value_or(0) / size;
  file->position += got * size;
  if (got == count) return buffer;
  ReleaseFile(file);
  if (got == 0) {
    CheckFailed("CHK_FRead(): trying to read %u bytes, but got EOF.\n", static_cast<unsigned>(size * count));
  }
  CheckFailed("FCHK_FRead(): trying to read %d bytes, but got only %d bytes.\n",
              static_cast<int>(static_cast<std::uint32_t>(size * count)),
              static_cast<int>(static_cast<std::uint32_t>(size * got)));
}

char* CHK_FReadLine(char* buffer, int size, CheckedFile* file) {
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    return nullptr;
  }
  int n = 0;
  for (;;) {
    if (n >= size - 1) {
      // Full: the rest of the line stays in the file for the next call.
      buffer[n] = '\0';
      return buffer;
    }
    const int ch = NextByte(file);
    if (ch == EOF) {
      if (n == 0) return nullptr;
      buffer[n] = '\0';
      return buffer;
    }
    if (ch == '\r' || ch == '\n') {
      if (ch == '\r') {
        const int next = NextByte(file);
        if (next != '\n' && next != EOF) --file->position;
      }
      buffer[n] = '\n';
      buffer[n + 1] = '\0';
      return buffer;
    }
    buffer[n++] = static_cast<char>(ch);
  }
}

std::uint32_t CHK_FileLength(CheckedFile* file) { return static_cast<std::uint32_t>(file->file.size()); }

// A file opened only for reading has nothing left to write back when it is
// closed: the close cannot fail in a way the engine could act on.
void CHK_FClose(CheckedFile* file) { ReleaseFile(file); }

int CHK_FileExists(const char* name) {
  return OpenPackFile(EngineFileEntry(name), PackFileKind::kEngineData, PackHold::Window(0)).has_value() ? 1 : 0;
}

void PodFatalError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  FatalError(text);
}

void* FillBytes(void* buffer, std::size_t length, int value) { return std::memset(buffer, value, length); }

}  // namespace brackwind
