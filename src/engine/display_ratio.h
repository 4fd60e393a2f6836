#pragma once
// The engine lays out its camera and 2-D drawing for a 640 x 480 screen of
// 4:3; these two functions adapt that layout to any window or viewport.

namespace brackwind {

// Widens the vertical field of view (radians) of a view narrower than 4:3 so
// that it sees the horizontal extent of a 4:3 view; wider views keep theirs.
float AdjustFovForAspect(float fov, float width, float height);

// Size of the virtual frame in which the heads-up display is laid out:
// at most 640 wide for narrow views, at most 480 high (and 2000 wide) else.
void ComputeVirtualFrameSize(int width, int height, int* virtualWidth, int* virtualHeight);

}  // namespace brackwind
