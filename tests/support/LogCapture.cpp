/*
 * Keeps log lines in a bounded queue inside a spdlog sink, which is either the only sink of a
 * temporary default logger or an extra output of the SDK log. Logging threads append under the
 * sink's linesMutex; the query methods work on a copy taken under that same lock. drain() instead
 * waits on the sink's condition variable for a marker line of its own and removes what it returns.
 * The destructor undoes whichever installation the constructor completed.
 */
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "log/QxSpdLog.h"

namespace vxtest {

namespace {

constexpr auto kDrainWait = std::chrono::seconds(10);
constexpr int kMarkerLevel = 5;  // SDK level of the marker line: error

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    mutable std::mutex linesMutex;
    std::condition_variable arrived;
    std::deque<LogLine> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
            if (lines.size() > LogCapture::kMaxLines) lines.pop_front();
        }
        arrived.notify_all();
    }
    void flush_() override {}
};

// Shared by all captures in the process, so no two drains wait for the same marker text.
std::atomic<int> g_markerCount{0};

}  // namespace

struct LogCapture::Impl {
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
    std::shared_ptr<spdlog::logger> previous;  // Replace: the logger to put back
    bool joined = false;                       // Join: the capture is an output of the SDK log
};

LogCapture::LogCapture(Mode mode) : m_impl(std::make_shared<Impl>()) {
    if (mode == Mode::Replace) {
        m_impl->previous = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("vxtest-capture", m_impl->sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
        return;
    }
    // The capture joins the SDK log's outputs like any other output, so the
    // log's level check counts it.
    if (QxSpdLogAttachOutput(m_impl->sink) != 0) {
        // joined stays false here, so the destructor does not detach a sink that was never
        // attached.
        ADD_FAILURE() << "the SDK log did not take the capture as an output";
        return;
    }
    m_impl->joined = true;
}

LogCapture::~LogCapture() {
    if (m_impl->previous) spdlog::set_default_logger(m_impl->previous);
    if (m_impl->joined) QxSpdLogDetachOutput(m_impl->sink);
}

std::vector<LogLine> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(m_impl->sink->linesMutex);
    return std::vector<LogLine>(m_impl->sink->lines.begin(), m_impl->sink->lines.end());
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    for (const LogLine& l : records()) out.push_back(l.text);
    return out;
}

std::string LogCapture::text() const {
    std::string out;
    for (const LogLine& l : records()) out += l.text + "\n";
    return out;
}

int LogCapture::count(const std::string& text) const {
    int n = 0;
    // A line counts once, even when it holds the text twice.
    for (const LogLine& l : records()) n += l.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

bool LogCapture::has(spdlog::level::level_enum level, const std::string& text) const {
    for (const LogLine& l : records()) {
        if (l.level == level && l.text == text) return true;
    }
    return false;
}

int LogCapture::indexOf(const std::string& text) const {
    const std::vector<LogLine> all = records();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].text.find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

std::vector<LogLine> LogCapture::drain() {
    const std::string marker = "vxtest-log-marker-" + std::to_string(++g_markerCount);
    // Printed before linesMutex is taken: when the line is delivered on this thread, sink_it_
    // locks that mutex itself and would deadlock.
    QxSpdLogPrint(kMarkerLevel, "%s", marker.c_str());

    CaptureSink& sink = *m_impl->sink;
    std::unique_lock<std::mutex> lock(sink.linesMutex);
    std::vector<LogLine> out;
    // The predicate runs before the first wait, so a marker already delivered is found at once;
    // while waiting, the mutex is released so that sink_it_ can append.
    const bool seen = sink.arrived.wait_for(lock, kDrainWait, [&] {
        for (const LogLine& l : sink.lines) {
            if (l.text == marker) return true;
        }
        return false;
    });
    // On a time-out the captured lines stay in the queue.
    if (!seen) {
        ADD_FAILURE() << "log marker did not arrive";
        return out;
    }
    auto it = sink.lines.begin();
    // Needs no end check, as the lock has been held since the predicate found the marker. With a,
    // b, marker, c queued, a and b are returned and c stays for the next call.
    for (; it->text != marker; ++it) out.push_back(*it);
    sink.lines.erase(sink.lines.begin(), it + 1);
    return out;
}

}  // namespace vxtest
