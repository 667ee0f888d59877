// Moved to tests/support/DpbCamFixture.h; the old names for the C API test
// that still includes this path.
#pragma once

#include "../../../support/DpbCamFixture.h"

namespace dpbcamtest {
using vxtest::DpbCamFixture;
using vxtest::kColor;
using vxtest::kDepth;
}  // namespace dpbcamtest
