// Captures the SDK log's lines for a test, with their levels, while it
// lives. Two ways in:
// - Replace (the default): the capture stands in for the SDK logger, so
//   every line reaches it synchronously and none reaches the log's outputs.
//   Works whether or not the log was started.
// - Join: the capture becomes one more output of the started SDK log (the
//   library is started), next to the console and files; lines arrive through
//   the log's worker, so read them with drain().
#pragma once

#include <spdlog/common.h>

#include <memory>
#include <string>
#include <vector>

namespace vxtest {

// One captured line: its spdlog level and its message text (no pattern).
struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    enum class Mode { Replace, Join };

    explicit LogCapture(Mode mode = Mode::Replace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines captured so far (the newest kMaxLines), oldest first.
    std::vector<LogLine> records() const;
    // Their texts.
    std::vector<std::string> lines() const;
    // Every text followed by a newline, as a "%v" pattern writes them.
    std::string text() const;
    // How many lines hold `text`.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    // Whether some line at `level` reads exactly `text`.
    bool has(spdlog::level::level_enum level, const std::string& text) const;
    // Position of the first line holding the text; -1 when none does.
    int indexOf(const std::string& text) const;

    // Writes a marker line through the SDK log and waits (bounded) until it
    // arrives; everything logged before it has arrived too. Returns the lines
    // up to the marker and forgets them. Fails the test on a time-out.
    std::vector<LogLine> drain();

    // The most lines kept; older ones are dropped.
    static constexpr size_t kMaxLines = 16384;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace vxtest
