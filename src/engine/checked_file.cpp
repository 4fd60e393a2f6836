#include "engine/checked_file.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/fatal_error.h"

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
  if (file->stream != nullptr) std::fclose(file->stream);
  std::free(file->name);
  std::free(file);
}

std::filesystem::path engineFileRoot;

}  // namespace

void SetEngineFileRoot(const std::filesystem::path& root) { engineFileRoot = root; }

const std::filesystem::path& EngineFileRoot() { return engineFileRoot; }

std::filesystem::path EngineFilePath(const std::filesystem::path& name) {
  if (engineFileRoot.empty() || name.empty() || name.is_absolute()) return name;
  return engineFileRoot / name;
}

void* CHK_AllocateMemory(std::size_t size, const char* what) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) CheckFailed("CHK_AllocateMemory(): Out of memory: couldn't allocate %s\n", what);
  return memory;
}

CheckedFile* CHK_FReadOpen(const char* name) {
  auto* file = static_cast<CheckedFile*>(CHK_AllocateMemory(sizeof(CheckedFile), "CHK_FReadOpen():pfil"));
  const std::size_t length = std::strlen(name);
  file->name = static_cast<char*>(CHK_AllocateMemory(length + 1, "CHK_FReadOpen():szName"));
  std::memcpy(file->name, name, length + 1);
  file->stream = std::fopen(EngineFilePath(name).c_str(), "rb");
  if (file->stream == nullptr) {
    ReleaseFile(file);
    CheckFailed("CHK_FReadOpen(): error opening file %s.\n", name);
  }
  return file;
}

void* CHK_FRead(void* buffer, std::size_t size, std::size_t count, CheckedFile* file) {
  if (size * count == 0) return buffer;
  const std::size_t got = std::fread(buffer, size, count, file->stream);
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
    const int ch = std::fgetc(file->stream);
    if (ch == EOF) {
      if (n == 0) return nullptr;
      buffer[n] = '\0';
      return buffer;
    }
    if (ch == '\r' || ch == '\n') {
      if (ch == '\r') {
        const int next = std::fgetc(file->stream);
        if (next != '\n' && next != EOF) std::ungetc(next, file->stream);
      }
      buffer[n] = '\n';
      buffer[n + 1] = '\0';
      return buffer;
    }
    buffer[n++] = static_cast<char>(ch);
  }
}

std::uint32_t CHK_FileLength(CheckedFile* file) {
  const long position = std::ftell(file->stream);
  std::fseek(file->stream, 0, SEEK_END);
  const long length = std::ftell(file->stream);
  std::fseek(file->stream, position, SEEK_SET);
  return static_cast<std::uint32_t>(length);
}

void CHK_FClose(CheckedFile* file) {
  const bool closed = std::fclose(file->stream) == 0;
  file->stream = nullptr;
  if (!closed) {
    char name[900];
    std::snprintf(name, sizeof name, "%s", file->name);
    ReleaseFile(file);
    CheckFailed("CHK_FClose(): error closing file %s.\n", name);
  }
  ReleaseFile(file);
}

int CHK_FileExists(const char* name) {
  std::FILE* stream = std::fopen(EngineFilePath(name).c_str(), "rb");
  if (stream == nullptr) return 0;
  std::fclose(stream);
  return 1;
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
