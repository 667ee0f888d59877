// A small colour-ISP calibration blob ("QISP", version 1, little-endian)
// that the emulator serves in the storage component's ISP block: a 3 x 3
// shading table and its centre, two defect pixels, and the black-level
// column offsets and gains of a two-column sensor.
#pragma once

#include <cstdint>
#include <vector>

namespace gevemu {

// Entry ids of the blob.
constexpr uint32_t kIspEntryDefectPixels = 64;
constexpr uint32_t kIspEntryBlackLevelColumns = 80;
constexpr uint32_t kIspEntryBlackLevelGainColumns = 96;
constexpr uint32_t kIspEntryShading = 128;
constexpr uint32_t kIspEntryShadingCentre = 144;

// Where the blob lives: feature 0x600B of the storage component.
constexpr uint32_t kStorageComponent = 0x02000000;
constexpr uint32_t kIspBlockFeature = 0x600B;

std::vector<uint8_t> ispCalibrationBlob();

}  // namespace gevemu
