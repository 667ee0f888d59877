// The ToF stage of the post-process chain: turns the four phase images that a
// ToF sensor delivers on the left-IR component into one 16-bit IR (amplitude)
// image, in place over the start of the image's pixels.
//
// A ToF image of width W and height H holds 4 x W x H 16-bit values. The
// result is W x H values, row-major; the values after them keep their old
// contents and the image record keeps its fields.
#pragma once

#include <cstdint>

#include "imgproc/PostProcessStage.h"

namespace orvantis {

// Conversion modes; any other mode up to kTofMaxMode leaves images unchanged.
inline constexpr int32_t kTofModePhase12 = 1;   // four planes of 12-bit phases
inline constexpr int32_t kTofModePhase16 = 3;   // four planes of 16-bit phases
inline constexpr int32_t kTofModeBinning = 10;  // mean of 2x2 blocks
inline constexpr int32_t kTofMaxMode = 256;     // larger modes are refused
// Scale of the amplitude of each phase mode.
inline constexpr uint32_t kTofPhase12Scale = 32;
inline constexpr uint32_t kTofPhase16Scale = 2;

// The 12-bit phase kernel over (width / 2) x (height / 2) pixels: four planes
// of that many values, each value's low 12 bits a two's-complement number;
// the amplitude of planes 0-1 and 2-3 goes over plane 0.
void Fourgroup_U12_Phase2ir(unsigned short* pixels, int width, int height);

class PostTofPhaseToIr : public PostProcessStage {
public:
    PostTofPhaseToIr() = default;

    // Parameters: i32 mode, little-endian. QX_ERR_INVALID_PARAMETER for a
    // mode above kTofMaxMode (negative modes are taken) or fewer than four
    // bytes left.
    int Init(const unsigned char* params, std::size_t available, std::size_t* consumed) override;
    // Converts every valid image of the left-IR component in ToF phase format.
    int Process(QxFrameBuffer* buffer) override;
    PostProcessStageInfo info() const override;

    int32_t mode() const { return m_mode; }

private:
    int32_t m_mode = 0;
};

}  // namespace orvantis
