#pragma once
// The engine's two loaders: a converted model read by its archive name into
// a buffer and prepared for the engine, and a whole engine file.
#include <cstddef>
#include <cstdint>
#include <span>

namespace brackwind {

// The converters sit above the engine, so the layer that owns them installs
// the routine that reads a converted model by name into a buffer of the
// given capacity; it answers false when the model is missing or too big.
using ConvertedModelReader = bool (*)(const char* name, std::uint8_t* buffer, std::size_t capacity);
void SetConvertedModelReader(ConvertedModelReader reader);
bool ConvertedModelReaderInstalled();
// Reads and prepares the named model; a missing one ends the game with
// "GetNumForName: <name> not found!".
std::uint8_t* LoadModelByName(std::uint8_t* buffer, std::size_t capacity, const char* name);
// Reads length bytes (the whole file when negative) of an engine file into
// the buffer and answers how many it read; a missing file ends the game
// with "File <path> missing", and so does one longer than the buffer,
// before anything is read.
std::size_t ReadEngineFile(std::span<std::uint8_t> buffer, const char* path, std::int64_t length);

}  // namespace brackwind
