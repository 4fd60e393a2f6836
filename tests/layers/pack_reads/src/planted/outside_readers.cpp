// The same readers in functions nobody named.
#include <SDL3/SDL.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace brackwind {

// Each function takes its path straight from the caller, with no PackTreeRoot entry made first,
// and hands it to a filesystem, SDL, libpng or ReadAnyFile call.
std::vector<char> ReadAnyFile(const std::string& path);

bool CopyOutside(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::filesystem::copy_file(from, to);
}

bool CopyWithSdl(const char* from, const char* to) { return SDL_CopyFile(from, to); }

size_t ReadThroughStorage(const char* folder, const char* name) {
  SDL_Storage* storage = SDL_OpenFileStorage(folder);
  if (storage == nullptr) return 0;
  // Starts at zero so that a name whose size can't be had returns 0, the same as a storage that
  // didn't open.
  Uint64 size = 0;
  SDL_GetStorageFileSize(storage, name, &size);
  SDL_CloseStorage(storage);
  return static_cast<size_t>(size);
}

bool ReadPictureByName(const char* path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const bool read = png_image_begin_read_from_file(&image, path) != 0;
  // Only the header is read, so the read state is released here.
  png_image_free(&image);
  return read;
}

size_t ReadSegment(const std::filesystem::path& folder) { return ReadAnyFile((folder / "segment.bin").string()).size(); }

}  // namespace brackwind
