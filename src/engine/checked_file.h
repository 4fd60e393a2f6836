#pragma once
// Checked file and memory helpers of the race engine. They open, read and
// close the engine's data files (tracks, cars, paint images, handle tables)
// and raise the engine's fatal error (EngineError) as soon as anything goes
// wrong, so that the engine's loaders never handle a failure themselves; a
// handle whose read or close failed is freed before the error leaves.
// Each message names the routine it comes from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "sdl/pack_file.h"

namespace brackwind {

// The folder that the engine's relative file names (tracks, cars, handle
// tables, recordings, sounds, models) start from: the pass's asset
// tree, set when the engine is connected. Without one, no name is there.
void SetEngineFileRoot(const PackEntry& root);
const PackEntry& EngineFileRoot();
// The entry a relative name of the engine's gives: under the root, and
// refused at every read when it leaves it.
PackEntry EngineFileEntry(const std::filesystem::path& name);
// The file `name` is, as the notes of refused files and the engine's
// errors name it: under the root when it is relative, else `name`.
std::filesystem::path EngineFilePath(const std::filesystem::path& name);

// An open file and a copy of its name; made by CHK_FReadOpen, freed by
// CHK_FClose. The file is a pack's (a race file): it is opened through the
// pack read path, charged whole to the race's budget (the engine reads
// each of its files into its own memory), and read at `position`; lines
// are read through a small window of the file.
struct CheckedFile {
  PackFile file;
  char* name = nullptr;
  std::uint64_t position = 0;
  std::array<char, 4096> window{};
  std::uint64_t windowStart = 0;
  std::size_t windowLength = 0;
};

// Allocates size bytes; on failure logs "CHK_AllocateMemory(): Out of
// memory: couldn't allocate <what>" and raises the fatal error.
void* CHK_AllocateMemory(std::size_t size, const char* what);

// Opens a file for reading (binary); never returns on failure. A file the
// read path refuses (a named pipe, a folder, past what a race file may
// hold) is noted as refused before the error is raised.
CheckedFile* CHK_FReadOpen(const char* name);
// Reads count elements of size bytes into buffer and returns it; a short read
// or the end of the file is a fatal error. size x count = 0 reads nothing.
void* CHK_FRead(void* buffer, std::size_t size, std::size_t count, CheckedFile* file);
// Reads one line (ended by CR, LF or CR LF, stored as one LF) into buffer;
// the text, its LF and the terminating zero stay within size bytes, and a
// longer line is returned in pieces. Null at the end of the file (and for a
// buffer too small to make progress, size < 2).
char* CHK_FReadLine(char* buffer, int size, CheckedFile* file);
// Length of the file in bytes; the read position is kept.
std::uint32_t CHK_FileLength(CheckedFile* file);
// Closes and frees the handle.
void CHK_FClose(CheckedFile* file);
// 1 when the file can be opened for reading through the read path, else 0.
int CHK_FileExists(const char* name);

// Formats a message (printf rules, at most 1023 characters) and raises it
// through FatalError.
[[noreturn]] void PodFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets length bytes of buffer to value; returns buffer.
void* FillBytes(void* buffer, std::size_t length, int value);

}  // namespace brackwind
