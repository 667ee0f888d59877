// Shared helpers of the C API tests: a table that calls every guarded entry
// point and a fixture that starts and stops the library.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QXApi.h"

namespace vxapitest {

// One guarded entry point, called with null pointers and zero values for all
// of its arguments. `name` is the name the call traces itself with.
struct EntryCall {
    const char* name;
    std::function<QX_STATUS()> call;
};

// Every entry point that answers QX_ERR_NOT_INITIALIZED before the library
// start: the log, interface, device and feature calls, ReleaseQXInternalFunc
// and the four operations of the internal-function table (run on `table`).
std::vector<EntryCall> guardedEntryCalls(QXInternalFunc* table);

// Starts the library in SetUp with the console output switched off, and
// stops it (and removes any call hook) in TearDown.
class StartedLibrary : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace vxapitest
