// Captures the SDK log lines of a test: while alive, the SDK log writes
// synchronously into a ring buffer that the test reads.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace vxtest {

class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        m_previous = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("vxtest-capture", m_sink);
        logger->set_level(spdlog::level::trace);
        logger->set_pattern("%v");
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() {
        if (m_previous) {
            spdlog::set_default_logger(m_previous);
        }
    }
    std::vector<std::string> lines() { return m_sink->last_formatted(); }
    bool contains(const std::string& text) {
        for (const std::string& l : lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
    std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace vxtest
