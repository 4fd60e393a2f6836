/*
 * Fills a caller's buffer with either a converted model or an engine file, and ends the game when
 * that fails. Models come through an installed reader and are then prepared in place; files are
 * opened, measured against the buffer, read and closed here.
 */
#include "engine/world_loaders.h"

#include <cstdio>

#include "engine/checked_file.h"
#include "engine/fatal_error.h"
#include "engine/model_loader.h"
#include "engine/model_preparation.h"
#include "engine/offset_anchor.h"

namespace brackwind {

namespace {
ConvertedModelReader convertedModelReader = nullptr;
}  // namespace

void SetConvertedModelReader(ConvertedModelReader reader) { convertedModelReader = reader; }
bool ConvertedModelReaderInstalled() { return convertedModelReader != nullptr; }

std::uint8_t* LoadModelByName(std::uint8_t* buffer, std::size_t capacity, const char* name) {
  // The model's file is the converted-model reader's to find and to refuse:
  // a failure here is not that of the file whose loading asked for it.
  const EngineFileScope reading({});
  // A reader that was never installed ends the game just like a missing model, so hosts that can
  // do without models ask ConvertedModelReaderInstalled first.
  if (convertedModelReader == nullptr || !convertedModelReader(name, buffer, capacity)) {
    PodFatalError("GetNumForName: %s not found!", name);
  }
  // The base is the buffer's own anchor offset, and it must be in place before PrepareModelData
  // works on the model.
  SetRelocationBases(0, buffer == nullptr ? 0 : AnchorOffset(buffer));
  PrepareModelData(buffer);
  return buffer;
}

std::size_t ReadEngineFile(std::span<std::uint8_t> buffer, const char* path, std::int64_t length) {
  char message[640];
  const EngineFileScope reading(path);
  if (CHK_FileExists(path) == 0) {
    // The path is cut at 511 characters so that the words after it still fit the message.
    std::snprintf(message, sizeof message, "File %.511s missing", path);
    FatalError(message);
  }
  CheckedFile* file = CHK_FReadOpen(path);
  // A negative length is replaced before the size check, so a whole-file read is held to the
  // buffer's size too.
  if (length < 0) length = CHK_FileLength(file);
  if (static_cast<std::uint64_t>(length) > buffer.size()) {
    CHK_FClose(file);
    std::snprintf(message, sizeof message, "File %.511s has %lld bytes; its buffer holds %zu.", path,
                  static_cast<long long>(length), buffer.size());
    FatalError(message);
  }
  CHK_FRead(buffer.data(), 1, static_cast<std::size_t>(length), file);
  CHK_FClose(file);
  return static_cast<std::size_t>(length);
}

}  // namespace brackwind
