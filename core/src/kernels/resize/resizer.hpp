// The image resizer: interleaved 8-bit rasters of one or three bytes per pixel.
// One instance lives in each Workspace so that its coefficient tables and row
// buffers are reused across calls.
#pragma once

namespace augment {

class Resizer {
public:
    Resizer() = default;
};

}  // namespace augment
