// The SDK started for the life of a test object, through the viewer's
// forwarders. A device made from a record file creates the SDK's table of
// internal functions, which goes again only through a started SDK; declare
// this before the device. Header-only.
#pragma once

#include <gtest/gtest.h>

#include "QXApiAdapter.h"

namespace vxtest {

class StartedSdk {
public:
    StartedSdk() { EXPECT_EQ(QXAdapterInitLib(), QX_SUCCESS); }
    ~StartedSdk() { QXAdapterDeinitLib(); }
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;
};

}  // namespace vxtest
