// Shared helpers of the C API tests: a table that calls every guarded entry
// point, a fixture that starts and stops the library, and an in-memory
// capture of the SDK log's lines.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/common.h>

#include <functional>
#include <memory>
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

// One captured log line: its spdlog level and its message text (no pattern).
struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

// Receives every line of the current SDK log from the moment it is attached
// until it is destroyed. Attach only while the library is started.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Writes a marker line through the SDK log and waits (bounded) until it
    // arrives; everything logged before it has arrived too. Returns the lines
    // up to the marker and forgets them. Fails the test on a time-out.
    std::vector<LogLine> drain();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// Starts the library in SetUp with the console output switched off, and
// stops it (and removes any call hook) in TearDown.
class StartedLibrary : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace vxapitest
