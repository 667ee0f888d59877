// Counts the viewer log's lines that hold a text while installed, from any
// thread. The viewer log dispatches every enabled line even when no output
// is switched on, so the count needs no log configuration.
#pragma once

#include <easylogging++.h>

#include <mutex>
#include <string>
#include <vector>

#include "liborvantis.h"

namespace vxtest {

class ViewerLogLines {
public:
    ViewerLogLines() { el::Helpers::installLogDispatchCallback<Sink>(kName); }
    ~ViewerLogLines() { el::Helpers::uninstallLogDispatchCallback<Sink>(kName); }
    ViewerLogLines(const ViewerLogLines&) = delete;
    ViewerLogLines& operator=(const ViewerLogLines&) = delete;

    // Lines logged since the capture started (or was cleared) holding `text`.
    static int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(state().mutex);
        int n = 0;
        for (const std::string& line : state().lines) n += line.find(text) != std::string::npos;
        return n;
    }
    // The lines logged since the capture started (or was cleared), oldest
    // first.
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().lines;
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().lines.clear();
    }

private:
    static constexpr const char* kName = "vxtest-viewer-log-lines";

    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    static State& state() {
        static State s;
        return s;
    }

    class Sink : public el::LogDispatchCallback {
    protected:
        void handle(const el::LogDispatchData* data) override {
            const el::LogMessage* m = data->logMessage();
            if (m->logger()->id() != liborvantis::log_name) return;
            std::lock_guard<std::mutex> lock(state().mutex);
            state().lines.push_back(m->message());
        }
    };
};

}  // namespace vxtest
