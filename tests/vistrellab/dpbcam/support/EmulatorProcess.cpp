#include "EmulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dpbcamtest {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_fileCounter{0};

std::string tempPath(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    std::string base = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    return base + "/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(g_fileCounter++);
}

// A loopback address for the n-th try of this process: 127.a.b.c with a, b, c
// from the process id, so that test processes running side by side in one
// network namespace do not meet.
std::string loopbackAddress(int attempt) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned n = pid * 7u + static_cast<unsigned>(attempt) * 104729u;
    const unsigned a = 1 + (n / (254u * 250u)) % 250u;
    const unsigned b = (n / 254u) % 250u;
    const unsigned c = 1 + n % 254u;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

bool parseLine(const std::string& line, LoggedPacket& out) {
    if (line.rfind("dpb-emu:", 0) != 0) return false;
    LoggedPacket p;
    p.atMs = EmulatorProcess::logTime(line);
    const size_t s = line.find(" ms s");
    if (s != std::string::npos) p.session = std::atoi(line.c_str() + s + 5);
    const size_t t = line.find("type 0x");
    if (t == std::string::npos) return false;
    unsigned type = 0, id = 0, word = 0, len = 0;
    if (std::sscanf(line.c_str() + t, "type 0x%x id %u word 0x%x len %u", &type, &id, &word, &len) != 4) return false;
    p.type = static_cast<uint8_t>(type);
    p.word = word;
    p.length = len;
    const size_t a = line.find(" args ", t);
    if (a != std::string::npos) {
        std::istringstream in(line.substr(a + 6));
        std::string token;
        while (in >> token) p.args.push_back(static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, 16)));
    }
    out = std::move(p);
    return true;
}

}  // namespace

std::string EmulatorProcess::program() { return std::string(VX_TOOLS_BIN_DIR) + "/dpb-camera-emulator"; }

std::string EmulatorProcess::shippedDescriptor() {
    std::ifstream in(std::string(VX_TEST_DATA_DIR) + "/../../tools/dpb-camera-emulator/descriptors/orvantis-d1.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

EmulatorProcess::~EmulatorProcess() {
    stop();
    if (!m_logPath.empty()) ::unlink(m_logPath.c_str());
}

bool EmulatorProcess::start(const std::vector<std::string>& extraArgs, std::string& error) {
    stop();
    for (int attempt = 0; attempt < 16; ++attempt) {
        bool taken = false;
        if (launch(loopbackAddress(attempt), extraArgs, error, taken)) return true;
        if (!taken) return false;
    }
    error = "no free loopback address for the emulator";
    return false;
}

bool EmulatorProcess::launch(const std::string& address, const std::vector<std::string>& extraArgs,
                             std::string& error, bool& addressTaken) {
    addressTaken = false;
    if (!m_logPath.empty()) ::unlink(m_logPath.c_str());
    m_logPath = tempPath("dpbcam-emu-log");
    m_logMark = 0;

    std::vector<std::string> args = {program(), "--bind", address, "--port", "7001", "--log-commands"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!m_process.start(args, m_logPath, error)) return false;

    // The first line tells that it listens.
    const std::string line = m_process.firstLine(5000);
    m_process.closeOutput();
    if (line.find("listening on") != std::string::npos) {
        m_address = address;
        return true;
    }

    // No listening line: it ended (status 1 when it cannot listen) or hangs.
    const int status = m_process.stop(0, 1000);
    if (status < 0) m_process.kill();
    addressTaken = status == 1;
    std::ifstream log(m_logPath);
    std::stringstream ss;
    ss << log.rdbuf();
    error = "emulator did not start on " + address + ": " + ss.str();
    return false;
}

void EmulatorProcess::stop() {
    if (m_process.running() && m_process.stop(SIGTERM, 5000) < 0) m_process.kill();
}

std::vector<LoggedPacket> EmulatorProcess::packets() const {
    std::vector<LoggedPacket> all;
    std::ifstream in(m_logPath);
    std::string line;
    while (std::getline(in, line)) {
        LoggedPacket p;
        if (parseLine(line, p)) all.push_back(std::move(p));
    }
    if (m_logMark >= all.size()) return {};
    return std::vector<LoggedPacket>(all.begin() + static_cast<long>(m_logMark), all.end());
}

std::vector<LoggedPacket> EmulatorProcess::commands(uint32_t word) const {
    std::vector<LoggedPacket> out;
    for (LoggedPacket& p : packets()) {
        if (p.type == 0 && p.word == word) out.push_back(std::move(p));
    }
    return out;
}

bool EmulatorProcess::waitFor(const std::function<bool(const LoggedPacket&)>& match, int timeoutMs,
                              LoggedPacket* out) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<LoggedPacket> all = packets();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (match(*it)) {
                if (out != nullptr) *out = *it;
                return true;
            }
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int64_t EmulatorProcess::logTime(const std::string& line) {
    long long ms = -1;
    if (std::sscanf(line.c_str(), "dpb-emu: %lld ms", &ms) != 1) return -1;
    return ms;
}

std::vector<std::string> EmulatorProcess::logLines(const std::string& text) const {
    std::vector<std::string> found;
    std::ifstream in(m_logPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

bool EmulatorProcess::waitForLogLine(const std::string& text, int timeoutMs, std::string* line) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<std::string> found = logLines(text);
        if (!found.empty()) {
            if (line != nullptr) *line = found.front();
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void EmulatorProcess::markLog() {
    m_logMark = 0;
    const size_t n = packets().size();
    m_logMark = n;
}

TempFile::TempFile(const std::string& text) : m_path(tempPath("dpbcam-desc") + ".xml") {
    std::ofstream out(m_path, std::ios::binary);
    out << text;
}

TempFile::~TempFile() { ::unlink(m_path.c_str()); }

int runProgram(const std::vector<std::string>& args, int timeoutMs, std::string& output) {
    output.clear();
    if (args.empty()) return -1;
    const std::string path = tempPath("dpbcam-run");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    pid_t done = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    output = ss.str();
    ::unlink(path.c_str());
    if (done != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace dpbcamtest
