// A TCP log server that stops reading or goes away costs its own lines only:
// the other outputs and the log worker go on, the output counts what it lost
// and reaches the server again once it reads or a new one listens.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "log/QxSpdLog.h"
#include "log/QxTcpLogSink.h"
#include "support/LogTestSupport.h"

using namespace vxlogtest;

namespace {

// A server's receive buffer this small makes it full after a few lines.
constexpr int kSmallReceiveBuffer = 4096;
// Flood well beyond what the socket buffers and the output's queue hold.
constexpr int kFloodBatches = 8;
constexpr int kFloodBatchLines = 1000;  // far below the log queue's size
constexpr std::size_t kFloodPadding = 1000;
// How long one read of the resumed server lasts before the next line is printed.
constexpr std::chrono::milliseconds kReadSlice{50};

// A clock that moves only when the test moves it.
std::atomic<int64_t> g_fakeMs{0};
std::chrono::steady_clock::time_point fakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_fakeMs.load()));
}
void advanceClock(std::chrono::milliseconds by) { g_fakeMs += by.count(); }

// What a server received, line by line; the lines that tell of lost lines
// carry the count.
struct Received {
    std::string message;
    unsigned long long dropped = 0;  // > 0 for a report of lost lines
};

std::vector<Received> receivedLines(const std::string& data) {
    static const std::regex report(R"(^tcp log server: (\d+) lines were dropped while the server did not take them$)");
    std::vector<Received> out;
    for (const auto& line : parsedLines(data)) {
        std::smatch m;
        if (std::regex_match(line.message, m, report)) {
            EXPECT_EQ(line.level, "warning");
            out.push_back(Received{line.message, std::stoull(m[1].str())});
        } else {
            out.push_back(Received{line.message, 0});
        }
    }
    return out;
}

// Walks what the server received against what was printed: every printed
// line either arrived whole and in order or is counted by a report that
// arrives before the next line that got through. Returns the lines reported
// lost, or fails the test.
unsigned long long accountFor(const std::vector<Received>& got, const std::vector<std::string>& printed) {
    std::size_t next = 0;
    unsigned long long lost = 0;
    for (const auto& r : got) {
        if (r.dropped > 0) {
            next += r.dropped;
            lost += r.dropped;
            continue;
        }
        EXPECT_LT(next, printed.size()) << "more lines arrived than were printed: " << r.message;
        if (next >= printed.size()) return lost;
        EXPECT_EQ(r.message, printed[next]) << "a line was lost without a report, or came out of order";
        if (r.message != printed[next]) return lost;
        ++next;
    }
    return lost;
}

// Outputs after the server output in the list: once a line is in one of
// them, the server output has had its turn with it. `other` takes every line,
// `drain` only the critical markers that end each batch of a flood.
class TcpLogServerThreaded : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        g_fakeMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(1)).count();
        QxSpdLogSetClock(fakeNow);
    }
    void TearDown() override {
        LogFixture::TearDown();  // closes the outputs first
        QxSpdLogSetClock(nullptr);
    }

    void addLaterOutputs() {
        ASSERT_EQ(QxSpdLogAddFileSink(m_other.c_str()), 0);
        ASSERT_EQ(QxSpdLogAddFileSink(m_drain.c_str()), 0);
        QxSpdLogSetFileSinkLogLevel(m_drain.c_str(), 6);
    }

    // Prints far more than a server that does not read can take, in batches
    // the log queue holds, and waits after each batch until the worker has
    // written it. Returns the lines printed, markers included.
    std::vector<std::string> flood(const char* tag) {
        std::vector<std::string> printed;
        const std::string pad(kFloodPadding, 'f');
        for (int batch = 0; batch < kFloodBatches; ++batch) {
            for (int i = 0; i < kFloodBatchLines; ++i) {
                char head[32];
                std::snprintf(head, sizeof(head), "%s-%05d ", tag, batch * kFloodBatchLines + i);
                printed.push_back(head + pad);
                QxSpdLogPrint(3, "%s", printed.back().c_str());
            }
            printed.push_back(std::string(tag) + "-batch-" + std::to_string(batch));
            QxSpdLogPrint(6, "%s", printed.back().c_str());
            if (!waitForFileText(m_drain, printed.back() + "\n")) {
                ADD_FAILURE() << "the worker is held by the server output";
                break;
            }
        }
        return printed;
    }

    const std::string m_other = m_dir.file("other.log");
    const std::string m_drain = m_dir.file("drain.log");
};

bool pendingConnection(const TcpListener& server) {
    pollfd p{server.listenFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

TEST_F(TcpLogServerThreaded, ServerThatStopsReadingCostsOnlyItsOwnLines) {
    TcpListener server(4, 0, kSmallReceiveBuffer);
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(QxSpdLogAddTcpSink("127.0.0.1", server.port()), 0);
    QxSpdLogSetTcpSinkLogLevel("127.0.0.1", server.port(), 3);
    ASSERT_TRUE(server.accept());
    addLaterOutputs();

    // The server accepted and reads nothing.
    std::vector<std::string> printed = flood("flood");
    ASSERT_FALSE(HasFailure());
    // The other output has every line, in order.
    auto fileLines = parsedLines(readFile(m_other));
    ASSERT_EQ(fileLines.size(), printed.size());
    for (std::size_t i = 0; i < printed.size(); ++i) ASSERT_EQ(fileLines[i].message, printed[i]) << i;

    // The server reads again: lines reach it again.
    std::string data;
    for (int i = 0; data.find("resume-") == std::string::npos; ++i) {
        ASSERT_LT(i, static_cast<int>(kWait / kReadSlice)) << "no line reached the server after it read again";
        printed.push_back("resume-" + std::to_string(i));
        QxSpdLogPrint(3, "%s", printed.back().c_str());
        data = server.readUntil("resume-", kReadSlice);
    }
    printed.push_back("final");
    QxSpdLogPrint(3, "final");
    data = server.readUntil("final\n");
    const auto got = receivedLines(data);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back().message, "final") << data.substr(data.size() > 300 ? data.size() - 300 : 0);
    const unsigned long long lost = accountFor(got, printed);
    EXPECT_GT(lost, 0u) << "the flood never filled the connection; the test proves nothing";
    EXPECT_EQ(parsedLines(readFile(m_other)).size(), printed.size());
}

// The server goes away; a new one on the same port is reached once the
// reconnect delay passed on the output's clock, and not before. A failed
// round doubles the delay.
TEST_F(TcpLogServerThreaded, NewServerIsReachedAfterTheReconnectDelay) {
    auto first = std::make_unique<TcpListener>();
    ASSERT_TRUE(first->ok());
    const uint16_t port = first->port();
    ASSERT_EQ(QxSpdLogAddTcpSink("127.0.0.1", port), 0);
    ASSERT_TRUE(first->accept());
    addLaterOutputs();
    QxSpdLogPrint(3, "to-first");
    ASSERT_NE(first->readUntil("to-first\n").find("to-first\n"), std::string::npos);
    first.reset();  // connection and listener closed

    int printedSinceClose = 0;
    auto print = [&](const std::string& text) {
        QxSpdLogPrint(3, "%s", text.c_str());
        ++printedSinceClose;
        ASSERT_TRUE(waitForFileText(m_other, text + "\n"));
    };
    for (int i = 0; i < 5; ++i) print("gone-" + std::to_string(i));
    // First round: nothing listens, the round fails and the delay doubles.
    advanceClock(orvantis::kTcpLogReconnectFirstDelay);
    print("round-refused");

    TcpListener second(4, port);
    ASSERT_TRUE(second.ok());
    advanceClock(orvantis::kTcpLogReconnectFirstDelay);
    print("before-delay");
    EXPECT_FALSE(pendingConnection(second)) << "connected again before the doubled delay passed";

    advanceClock(orvantis::kTcpLogReconnectFirstDelay);
    QxSpdLogPrint(3, "to-second");
    ASSERT_TRUE(second.accept());
    const std::string data = second.readUntil("to-second\n");
    const auto got = receivedLines(data);
    ASSERT_EQ(got.size(), 2u) << data;
    // The line handed to the old connection before its end was seen may be
    // gone without a count; every later one is counted.
    EXPECT_GE(got[0].dropped, static_cast<unsigned long long>(printedSinceClose - 1)) << data;
    EXPECT_LE(got[0].dropped, static_cast<unsigned long long>(printedSinceClose)) << data;
    EXPECT_EQ(got[1].message, "to-second");
    QxSpdLogPrint(3, "steady");
    EXPECT_NE(second.readUntil("steady\n").find("steady\n"), std::string::npos);
    ASSERT_TRUE(waitForFileText(m_other, "steady\n"));
    EXPECT_EQ(parsedLines(readFile(m_other)).size(), static_cast<std::size_t>(printedSinceClose + 3));
}

// Removing a server output whose server reads nothing does not wait for it.
TEST_F(TcpLogServerThreaded, StalledServerOutputIsRemoved) {
    TcpListener server(4, 0, kSmallReceiveBuffer);
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(QxSpdLogAddTcpSink("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.accept());
    addLaterOutputs();
    const auto printed = flood("stall");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(QxSpdLogRemoveTcpSink("127.0.0.1", server.port()), 0);
    QxSpdLogPrint(3, "after-removal");
    ASSERT_TRUE(waitForFileText(m_other, "after-removal\n"));
    EXPECT_EQ(parsedLines(readFile(m_other)).size(), printed.size() + 1);
}

}  // namespace
