// A program run as a child process of a test (argument vector, no shell),
// its standard output on a pipe the test reads. Header-only and free of
// GoogleTest: tests/support/*.cpp joins every test executable, and the
// benches include it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vxtest {

class ChildProcess {
public:
    // Where the child's standard error goes.
    enum class Stderr {
        Discard,     // /dev/null
        WithOutput,  // the pipe of its standard output
        Inherit,     // the test's own standard error
    };

    ChildProcess() = default;
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] with `args`, its standard error written to `stderrPath`
    // (created or emptied). On failure `error` tells why.
    bool start(const std::vector<std::string>& args, const std::string& stderrPath, std::string& error) {
        return spawn(args, Stderr::Discard, stderrPath, error);
    }
    // The same with standard error as `where` says.
    bool start(const std::vector<std::string>& args, Stderr where, std::string& error) {
        return spawn(args, where, std::string(), error);
    }

    // The first line of its standard output (without the newline), or what
    // of it came within timeoutMs.
    std::string firstLine(int timeoutMs) {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
            char c;
            if (::read(m_out, &c, 1) != 1 || c == '\n') break;
            line.push_back(c);
        }
        return line;
    }

    // Everything it writes to its standard output until it closes it, or
    // what came within timeoutMs.
    std::string output(int timeoutMs) {
        std::string text;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

    // Stops reading its standard output; what it writes later is lost.
    void closeOutput() {
        if (m_out >= 0) ::close(m_out);
        m_out = -1;
    }

    // Sends `signal` (none for 0) and waits at most timeoutMs for the end.
    // Its exit status (128 + the signal number when a signal ended it), or
    // -1 when it still runs.
    int stop(int signal, int timeoutMs) {
        if (m_pid <= 0) return -1;
        if (signal != 0) ::kill(m_pid, signal);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                closeOutput();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // SIGKILL, then waits for the end.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        closeOutput();
    }

    bool running() const { return m_pid > 0; }

private:
    using Clock = std::chrono::steady_clock;

    static int msLeft(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    bool spawn(const std::vector<std::string>& args, Stderr where, const std::string& stderrPath, std::string& error) {
        kill();
        if (args.empty()) {
            error = "no program to start";
            return false;
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (!stderrPath.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        } else if (where == Stderr::WithOutput) {
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        } else if (where == Stderr::Discard) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            m_pid = -1;
            error = "cannot start " + copy[0] + ": " + std::strerror(rc);
            return false;
        }
        m_out = out[0];
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
};

// Runs a program to its end (argument vector, no shell); what it writes to
// its standard output, and to its standard error as `where` says, goes to
// `output`. Its exit status (128 + the signal number when a signal ended
// it), or -1 when it could not be started or did not end within timeoutMs
// (it is killed then).
inline int runProgram(const std::vector<std::string>& args, int timeoutMs, std::string& output,
                      ChildProcess::Stderr where = ChildProcess::Stderr::WithOutput) {
    output.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ChildProcess child;
    std::string error;
    if (!child.start(args, where, error)) {
        output = error;
        return -1;
    }
    output = child.output(timeoutMs);
    // Its output ends a moment before the process does: a short grace even
    // when the time is up.
    constexpr int kGraceMs = 1000;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return child.stop(0, std::max(static_cast<int>(left.count()), kGraceMs));
}

}  // namespace vxtest
