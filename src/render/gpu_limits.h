#pragma once
// What the renderer never asks of the GPU device.
#include <cstdint>

namespace brackwind {

// The largest texture asked of the device. The software device refuses
// larger ones, and SDL 3.2's error path for a texture it cannot create frees
// it twice: GpuWindow::CreateGpuTexture refuses them itself, with an error,
// and the scene renderer takes fewer samples before it gets there.
inline constexpr uint64_t kGpuTextureByteLimit = uint64_t{1} << 30;

}  // namespace brackwind
