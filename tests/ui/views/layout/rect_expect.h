// Readable rectangles in failure messages, and the checks the layout tests
// share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "rect.h"

namespace orvantis {

inline void PrintTo(const rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

}  // namespace orvantis

namespace vxtest {

// Every value within a few units in the last place of the expected one.
inline void expectRectEq(const orvantis::rect& actual, const orvantis::rect& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x) << ::testing::PrintToString(actual);
    EXPECT_FLOAT_EQ(actual.y, expected.y) << ::testing::PrintToString(actual);
    EXPECT_FLOAT_EQ(actual.w, expected.w) << ::testing::PrintToString(actual);
    EXPECT_FLOAT_EQ(actual.h, expected.h) << ::testing::PrintToString(actual);
}

inline bool isFinite(const orvantis::rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

}  // namespace vxtest
