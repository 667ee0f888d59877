// Small vector types shared by the image functions, the views and the GL
// wrappers.
#pragma once

namespace orvantis {

struct float2 {
    float x = 0, y = 0;
};
struct float3 {
    float x = 0, y = 0, z = 0;
};
struct int3 {
    int x = 0, y = 0, z = 0;
};

}  // namespace orvantis
