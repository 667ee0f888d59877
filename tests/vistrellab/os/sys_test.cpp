// Clock, sleep, exit, serial ports, lock and thread slots of the OS layer.
#include "os/hal_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the clock, sleep, exit, serial, lock and thread calls of the OS layer against the real
// system, with a pseudo-terminal in place of a serial line. The lock and thread tests fill their
// tables and check which handle comes out next, so they depend on slots being given back by
// whatever ran before them in the process. Thread tests share a small struct of atomics with the
// threads they start: the test polls it with a bounded wait, and the struct sits on the test's
// stack, so a thread has to be done with it before the test returns.
constexpr int kTableSlots = 64;

// Waits (bounded) until pred() holds.
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs = 10000) {
    // The limit counts requested sleep, not elapsed time: 10000 allows 5000 polls, which take at
    // least ten seconds. The predicate is tried once more after the last sleep.
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

uint32_t WallMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

TEST(OsClock, FollowsTheWallClockInMilliseconds) {
    // The 32-bit millisecond count wraps about every 49.7 days, so readings are compared by
    // unsigned difference. With before = 0xFFFFFFFE and now = 1 the difference is 3, while a plain
    // comparison would fail.
    const uint32_t before = WallMs();
    const uint32_t now = TIMER_GetNow();
    const uint32_t after = WallMs();
    // Counted modulo 2^32, the value lies between the two readings.
    EXPECT_LE(static_cast<uint32_t>(now - before), static_cast<uint32_t>(after - before) + 1u);

    const uint32_t t1 = TIMER_GetNow();
    EXPECT_EQ(UTIL_Sleep(25), 0);
    const uint32_t t2 = TIMER_GetNow();
    EXPECT_GE(static_cast<uint32_t>(t2 - t1), 24u);
    // A step back of 5 ms gives 0xFFFFFFFB, which passes the lower bound above; only this upper
    // bound catches it.
    EXPECT_LT(static_cast<uint32_t>(t2 - t1), 0x80000000u) << "the clock went backwards";

    EXPECT_EQ(UTIL_Sleep(0), 0);
    EXPECT_EQ(UTIL_Sleep(-100), 0);
    EXPECT_EQ(UTIL_Sleep(INT_MIN), 0);
}

TEST(OsExitDeathTest, EndsTheProcessWithStatusOne) {
    // This style runs the binary again for the child process instead of only forking, which
    // matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(UTIL_Exit(), testing::ExitedWithCode(1), "");
}

// A pseudo-terminal pair standing in for a serial line.
class UartTest : public ::testing::Test {
protected:
    // The other end of the pair can be opened only after grantpt and unlockpt. A failed assertion
    // here skips the test body but still runs TearDown, which is why both members start at -1 and
    // are checked there.
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        const char* name = ::ptsname(master_);
        ASSERT_NE(name, nullptr);
        port_ = UART_Init(name);
        ASSERT_GE(port_, 0);
    }
    void TearDown() override {
        if (port_ >= 0) {
            EXPECT_EQ(UART_Close(port_), 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Polls the port handle directly, so it relies on UART_Init returning the file descriptor
    // itself.
    bool PortReadable(int timeoutMs = 5000) {
        pollfd p{static_cast<int>(port_), POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

    int master_ = -1;
    long port_ = -1;
};

TEST_F(UartTest, RawTransferBothWaysWithReadsCutTo4096) {
    char buf[10000];
    EXPECT_EQ(UART_Read(port_, buf, sizeof buf), 0u) << "nothing waiting";

    // Raw output: no newline translation.
    const char out[] = "a\nb\r";
    // The length 4 leaves out the terminating zero. With newline translation the master would
    // receive 5 bytes, because \n would become \r\n.
    EXPECT_EQ(UART_Write(port_, out, 4), 4u);
    pollfd p{master_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char echo[16] = {};
    ASSERT_EQ(::read(master_, echo, sizeof echo), 4);
    EXPECT_EQ(std::string(echo, 4), std::string(out, 4));

    // Raw input, and no read hands out more than 4096 bytes.
    const std::string sent(6000, 'q');
    // The data holds no newline, so a terminal still in line mode would not hand it over.
    ASSERT_EQ(::write(master_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    while (got.size() < sent.size() && PortReadable()) {
        // The buffer asks for 10000 bytes, so the cap and not the request limits each read; 6000
        // bytes need at least two reads.
        const unsigned n = UART_Read(port_, buf, sizeof buf);
        EXPECT_LE(n, 4096u);
        if (n == 0) break;
        got.append(buf, n);
    }
    EXPECT_EQ(got, sent);

    EXPECT_EQ(UART_Write(port_, out, 0), 0u);
    EXPECT_EQ(UART_Read(port_, nullptr, 10), 0u);
}

TEST_F(UartTest, ModemLinesOnlyForLineZero) {
    // 7 is neither 0 nor 1, so a stored line state can be told from an untouched variable.
    unsigned char line = 7;
    EXPECT_EQ(UART_GetIO(port_, 1, &line), 0);
    EXPECT_EQ(UART_GetIO(port_, -1, &line), 0);
    EXPECT_EQ(line, 7) << "nothing is stored for other lines";
    // A pseudo-terminal has no modem lines: refused rather than made up.
    const int rc = UART_GetIO(port_, 0, &line);
    if (rc == 1) {
        EXPECT_TRUE(line == 0 || line == 1);
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(line, 7);
    }
}

TEST(UartOpen, FailuresAreReportedAndGiveMinusOne) {
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"/nonexistent/serial-port", "unable to open comport"},
        {"/dev/null", "unable to adjust portsettings "},  // not a terminal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(UART_Init(c.path), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.text), std::string::npos);
    }
    EXPECT_EQ(UART_Read(-1, nullptr, 0), 0u);
    EXPECT_EQ(UART_Write(-1, "x", 1), 0u);
}

TEST(OsLocks, TableOf64WithReuseAndRefusedHandles) {
    std::vector<long> locks;
    for (int i = 0; i < kTableSlots; ++i) {
        const long h = UTIL_CreateLock();
        ASSERT_EQ(h, i);
        locks.push_back(h);
    }
    EXPECT_EQ(UTIL_CreateLock(), -1);
    // The starting 5 must be overwritten: a full table is reported as -1 in 64 unsigned bits.
    uint64_t full = 5;
    InitializeCriticalSection(&full);
    EXPECT_EQ(full, UINT64_MAX);

    // Slot 17 is now the only free one, so getting it back through the other interface shows that
    // both draw on one table.
    UTIL_DeleteLock(17);
    uint64_t reused = 0;
    InitializeCriticalSection(&reused);
    EXPECT_EQ(reused, 17u);

    // Out-of-range and freed handles are ignored.
    UTIL_DeleteLock(40);
    const long bad[] = {-1, 64, 1000, LONG_MIN, 40};
    for (long h : bad) {
        UTIL_Lock(h);
        UTIL_Unlock(h);
        UTIL_DeleteLock(h);
    }
    EnterCriticalSection(&full);
    LeaveCriticalSection(&full);
    DeleteCriticalSection(&full);
    EnterCriticalSection(nullptr);
    InitializeCriticalSection(nullptr);
    // Getting 40 shows that none of the refused deletes freed a lower slot.
    EXPECT_EQ(UTIL_CreateLock(), 40);

    // Slots 17 and 40 were taken again under their old numbers, so this list still covers the
    // whole table.
    for (long h : locks) UTIL_DeleteLock(h);
    EXPECT_EQ(UTIL_CreateLock(), 0);
    UTIL_DeleteLock(0);
}

TEST(OsLocks, RecursiveAndMutuallyExclusive) {
    uint64_t cs = UINT64_MAX;
    InitializeCriticalSection(&cs);
    ASSERT_LT(cs, static_cast<uint64_t>(kTableSlots));

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);  // the same thread may take it again
                // A plain long on purpose: if the inner leave already released the lock,
                // increments could be lost and the total would fall short of 80000.
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 20000);
    DeleteCriticalSection(&cs);
}

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> finished{0};
};

void* WaitAtGate(void* p) {
    auto* g = static_cast<Gate*>(p);
    while (!g->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counted before the thread returns, so a full count does not yet mean that the slots read as
    // ended.
    ++g->finished;
    return nullptr;
}

TEST(OsThreads, RunEndAndSlotReuse) {
    Gate gate;
    const long h = THREAD_Create(WaitAtGate, &gate);
    ASSERT_GE(h, 0);
    ASSERT_LT(h, kTableSlots);
    EXPECT_EQ(THREAD_IsExist(h), 1);
    // The gate stays open from here on, so the threads created later run straight through.
    gate.open = true;
    ASSERT_TRUE(WaitFor([&] { return THREAD_IsExist(h) == 0; }));
    EXPECT_EQ(gate.finished.load(), 1);

    // An ended thread keeps its slot until it is terminated.
    const long next = THREAD_Create(WaitAtGate, &gate);
    EXPECT_NE(next, h);
    THREAD_Terminate(h);
    EXPECT_EQ(THREAD_IsExist(h), 0);
    ASSERT_TRUE(WaitFor([&] { return THREAD_IsExist(next) == 0; }));
    THREAD_Terminate(next);
    EXPECT_EQ(THREAD_Create(WaitAtGate, &gate), h);
    ASSERT_TRUE(WaitFor([&] { return THREAD_IsExist(h) == 0; }));
    THREAD_Terminate(h);

    EXPECT_EQ(THREAD_Create(nullptr, nullptr), -1);
    // Indexes above the table answer "exists" and are otherwise ignored.
    EXPECT_EQ(THREAD_IsExist(64), 1);
    // -1 is also what a failed create returns, so waiting for such a handle to end would run into
    // the time limit.
    EXPECT_EQ(THREAD_IsExist(-1), 1);
    THREAD_Terminate(64);
    THREAD_Terminate(-1);
}

TEST(OsThreads, TableOf64) {
    Gate gate;
    std::vector<long> handles;
    for (int i = 0; i < kTableSlots; ++i) {
        const long h = THREAD_Create(WaitAtGate, &gate);
        ASSERT_EQ(h, i);
        handles.push_back(h);
    }
    EXPECT_EQ(THREAD_Create(WaitAtGate, &gate), -1);
    gate.open = true;
    ASSERT_TRUE(WaitFor([&] { return gate.finished.load() == kTableSlots; }));
    for (long h : handles) {
        // Needed besides the count above, since a thread may have counted itself and still be on
        // its way out.
        ASSERT_TRUE(WaitFor([&] { return THREAD_IsExist(h) == 0; }));
        THREAD_Terminate(h);
    }
    EXPECT_EQ(THREAD_Create(WaitAtGate, &gate), 0);
    ASSERT_TRUE(WaitFor([&] { return THREAD_IsExist(0) == 0; }));
    THREAD_Terminate(0);
}

struct Spinner {
    std::atomic<bool> started{false};
    std::atomic<bool> unwound{false};
};

void* SleepForever(void* p) {
    auto* s = static_cast<Spinner*>(p);
    // Cancellation under glibc unwinds the stack, so this destructor runs and tells the test that
    // the thread was really cancelled.
    struct Unwound {
        Spinner* s;
        ~Unwound() { s->unwound = true; }
    } mark{s};
    // Set only once the guard exists; the test waits for it before terminating, so the
    // cancellation cannot come too early to be recorded.
    s->started = true;
    for (;;) ::usleep(1000);  // a cancellation point
    return nullptr;
}

TEST(OsThreads, TerminateCancelsARunningThreadAndFreesItsSlot) {
    Spinner s;
    const long h = THREAD_Create(SleepForever, &s);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(WaitFor([&] { return s.started.load(); }));
    EXPECT_EQ(THREAD_IsExist(h), 1);
    THREAD_Terminate(h);
    EXPECT_EQ(THREAD_IsExist(h), 0);
    // The slot reads as free at once while the thread may still be unwinding. This wait also keeps
    // s alive until the thread's last write to it.
    ASSERT_TRUE(WaitFor([&] { return s.unwound.load(); })) << "the thread was not cancelled";

    // The slot is taken again, and the cancelled thread's end does not touch it.
    Gate gate;
    EXPECT_EQ(THREAD_Create(WaitAtGate, &gate), h);
    // The gate is still closed, so the new thread must be running; a 0 here would mean the old
    // thread's end had marked the reused slot.
    EXPECT_EQ(THREAD_IsExist(h), 1);
    gate.open = true;
    ASSERT_TRUE(WaitFor([&] { return THREAD_IsExist(h) == 0; }));
    THREAD_Terminate(h);
}

}  // namespace
