// The component ids the tests name, as the C API defines them. Header-only.
#pragma once

#include <cstdint>

#include "QXApi.h"

namespace vxtest {

inline constexpr uint32_t kDepth = QX_COMPONENT_DEPTH;
inline constexpr uint32_t kColor = QX_COMPONENT_COLOR;
inline constexpr uint32_t kLeftIR = QX_COMPONENT_LEFT_IR;
inline constexpr uint32_t kRightIR = QX_COMPONENT_RIGHT_IR;
inline constexpr uint32_t kDevice = QX_COMPONENT_DEVICE;
inline constexpr uint32_t kLaser = QX_COMPONENT_LASER;
inline constexpr uint32_t kImu = QX_COMPONENT_IMU;
inline constexpr uint32_t kImageComponents = kDepth | kColor | kLeftIR | kRightIR;

}  // namespace vxtest
