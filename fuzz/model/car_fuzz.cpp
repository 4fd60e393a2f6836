// The car converter on damaged car files (model image at the file start):
// it must fail with a text or convert to a document that reads back to the
// input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/car_model.h"
#include "model/vertex_readback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const auto model = brackwind::ConvertCarModelFile(file, 0, "car.bin");
  if (!model) return 0;
  const auto rebuilt = brackwind::ReadBackConsoleVertices(model->document, model->buffer);
  if (!rebuilt || !std::ranges::equal(*rebuilt, file)) __builtin_trap();
  return 0;
}
