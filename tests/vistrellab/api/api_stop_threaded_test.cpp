// The library stop against calls on other threads: a stop refuses new calls at
// once, waits for the calls already inside, and only then destroys the
// context; a start that comes meanwhile waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "QXApi.h"
#include "api/QxApiFrame.h"

namespace {

// A call of QXGetInterfaceNumber stops in the hook, inside the library, until
// the test lets it go.
std::mutex gMutex;
std::condition_variable gChanged;
bool gInside = false;
bool gRelease = false;

void holdInterfaceNumber(const char* name) {
    if (std::strcmp(name, "QXGetInterfaceNumber") != 0) return;
    std::unique_lock<std::mutex> lock(gMutex);
    gInside = true;
    gChanged.notify_all();
    gChanged.wait(lock, [] { return gRelease; });
}

class ApiStopThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        gInside = false;
        gRelease = false;
        ASSERT_EQ(QXInitLib(), QX_SUCCESS);
        QXSetLogLevel(7);
        orvantis::api_test::SetCallHook(holdInterfaceNumber);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gRelease = true;
        }
        gChanged.notify_all();
        orvantis::api_test::SetCallHook(nullptr);
        QXDeinitLib();
    }
};

TEST_F(ApiStopThreaded, AStopWaitsForTheCallsInsideAndRefusesNewOnes) {
    uint32_t count = 0;
    std::future<QX_STATUS> inside = std::async(std::launch::async, [&] { return QXGetInterfaceNumber(&count); });
    {
        std::unique_lock<std::mutex> lock(gMutex);
        gChanged.wait(lock, [] { return gInside; });
    }

    std::atomic<bool> stopped{false};
    std::future<QX_STATUS> stop = std::async(std::launch::async, [&] {
        const QX_STATUS st = QXDeinitLib();
        stopped = true;
        return st;
    });
    // The stop has begun once new calls are refused.
    while (QXSetLogLevel(7) != QX_ERR_NOT_INITIALIZED) std::this_thread::yield();
    std::future<QX_STATUS> start = std::async(std::launch::async, [] { return _QXInitLib(); });
    EXPECT_FALSE(stopped.load()) << "the stop did not wait for the call inside";

    {
        std::lock_guard<std::mutex> lock(gMutex);
        gRelease = true;
    }
    gChanged.notify_all();
    // The call inside ran against a whole context.
    EXPECT_EQ(inside.get(), QX_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(stop.get(), QX_SUCCESS);
    // The start that came during the stop ran after it: the library is
    // started again.
    EXPECT_EQ(start.get(), QX_SUCCESS);
    EXPECT_EQ(QXSetLogLevel(7), QX_SUCCESS);
}

}  // namespace
