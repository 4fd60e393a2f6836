// Functions named for one call (each makes the read path's entry of a tree
// it was handed), each of which gains a read of another kind: a name
// covers the call it names, never the whole function.
#include <SDL3/SDL.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "pack_entry.h"

namespace brackwind {

// Each loader turns request.base into an entry through PackTreeRoot, which only wraps the path, so
// no file is touched until the second call. That call goes through stdio, ReadAnyFile, a
// filesystem or SDL copy, SDL storage, libpng or libavformat. The functions share no state, and
// handles they open are closed before they return.
std::vector<char> ReadAnyFile(const std::string& path);

struct TitleRequest {
  std::filesystem::path base;
};

bool LoadTitleScreen(const TitleRequest& request) {
  const PackEntry tree = PackTreeRoot(request.base);
  std::FILE* file = std::fopen((tree.root / "title.png").c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

size_t ReadCartridgeRegion(const TitleRequest& request) {
  const PackEntry tree = PackTreeRoot(request.base);
  // ReadAnyFile gives an empty vector when the open fails, so 0 means a missing file as well as an
  // empty one.
  return ReadAnyFile((tree.root / "segment.bin").string()).size();
}

bool LinkTree(const TitleRequest& request, const std::filesystem::path& cache) {
  const PackEntry tree = PackTreeRoot(request.base);
  // With no copy options, an existing car.glb in the cache makes this throw instead of returning
  // false.
  return std::filesystem::copy_file(tree.root / "car.glb", cache / "car.glb");
}

bool CopyAside(const TitleRequest& request) {
  const PackEntry tree = PackTreeRoot(request.base);
  return SDL_CopyFile((tree.root / "a").c_str(), (tree.root / "b").c_str());
}

bool OpenStorage(const TitleRequest& request) {
  const PackEntry tree = PackTreeRoot(request.base);
  SDL_Storage* storage = SDL_OpenFileStorage(tree.root.c_str());
  if (storage == nullptr) return false;
  return SDL_CloseStorage(storage);
}

bool LoadPicture(const TitleRequest& request) {
  const PackEntry tree = PackTreeRoot(request.base);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const bool read = png_image_begin_read_from_file(&image, (tree.root / "sky.png").c_str()) != 0;
  png_image_free(&image);
  return read;
}

bool ProbeMovie(const TitleRequest& request) {
  const PackEntry tree = PackTreeRoot(request.base);
  AVFormatContext* format = nullptr;
  // A failed open frees the context itself, so the early return has nothing to close.
  if (avformat_open_input(&format, (tree.root / "intro.mp4").c_str(), nullptr, nullptr) < 0) return false;
  avformat_close_input(&format);
  return true;
}

}  // namespace brackwind
