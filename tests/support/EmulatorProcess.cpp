/*
 * Runs the emulator as a child whose standard error goes to a temporary log file, and answers
 * questions about its traffic by reading that file again on each query. A start picks a loopback
 * address and a new log; packets() parses the log and drops what came before the mark, and
 * commands() and waitFor() filter its result, so they follow the mark too. The raw line searches
 * ignore the mark. The log outlives stop() and can still be read until the next start or the
 * destructor.
 */
#include "EmulatorProcess.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "WaitUntil.h"

namespace vxtest {

namespace {

constexpr int kAddressAttempts = 16;
constexpr int kStopMs = 5000;
constexpr unsigned kEmulatorSalt = 0;

std::atomic<int> g_fileCounter{0};

// Only builds the name: the process id keeps parallel test processes apart, the counter keeps
// files of one process apart.
std::string tempPath(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    std::string base = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    return base + "/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(g_fileCounter++);
}

// False for log lines that are not packets; `out` is written only once the whole line has parsed.
// Session and arguments are optional and keep their defaults when missing.
bool parseLine(const std::string& line, LoggedPacket& out) {
    if (line.rfind("dpb-emu:", 0) != 0) return false;
    LoggedPacket p;
    p.atMs = EmulatorProcess::logTime(line);
    const size_t s = line.find(" ms s");
    // The 5 skips " ms s", so "120 ms s2" gives session 2.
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

std::string loopbackAddress(unsigned salt, int attempt) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned n = pid * 7u + salt * 7919u + static_cast<unsigned>(attempt) * 104729u;
    const unsigned a = 1 + (n / (254u * 250u)) % 250u;
    const unsigned b = (n / 254u) % 250u;
    const unsigned c = 1 + n % 254u;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::string EmulatorProcess::program() { return std::string(VX_TOOLS_BIN_DIR) + "/dpb-camera-emulator"; }

std::string EmulatorProcess::shippedDescriptor() {
    return readFile(std::string(VX_TEST_DATA_DIR) + "/../../tools/dpb-camera-emulator/descriptors/orvantis-d1.xml");
}

EmulatorProcess::~EmulatorProcess() {
    stop();
    if (!m_logPath.empty()) ::unlink(m_logPath.c_str());
}

bool EmulatorProcess::start(const std::vector<std::string>& extraArgs, std::string& error) {
    stop();
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        const std::string address = loopbackAddress(kEmulatorSalt, attempt);
        if (!m_logPath.empty()) ::unlink(m_logPath.c_str());
        m_logPath = tempPath("vxtest-emu-log");
        m_logMark = 0;
        std::vector<std::string> command = {program(),       "--bind", address, "--port", std::to_string(kCameraPort),
                                            "--log-commands"};
        command.insert(command.end(), extraArgs.begin(), extraArgs.end());
        if (m_child.start(command, m_logPath, error)) {
            m_address = address;
            return true;
        }
        // Only an address that cannot be listened on is worth another try; any other failure ends
        // the start, with the emulator's own output added to the error.
        if (m_child.exitStatus() != EmulatorChild::kCannotListen) {
            error += "\n" + readFile(m_logPath);
            return false;
        }
    }
    error = "no free loopback address for the emulator";
    return false;
}

void EmulatorProcess::stop() {
    // A negative result means the child still runs after the wait.
    if (m_child.running() && m_child.stop(SIGTERM, kStopMs) < 0) m_child.kill();
}

std::vector<LoggedPacket> EmulatorProcess::packets() const {
    std::vector<LoggedPacket> all;
    std::ifstream in(m_logPath);
    std::string line;
    while (std::getline(in, line)) {
        LoggedPacket p;
        if (parseLine(line, p)) all.push_back(std::move(p));
    }
    // The mark counts parsed packets, not lines or bytes; this check also keeps the iterator below
    // within the vector.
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
    return waitUntil(
        [&] {
            const std::vector<LoggedPacket> all = packets();
            // Newest first, so `out` gets the last match. Each poll offers the same packets again,
            // so a predicate that counts its calls would miscount.
            for (auto it = all.rbegin(); it != all.rend(); ++it) {
                if (match(*it)) {
                    if (out != nullptr) *out = *it;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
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
    return waitUntil(
        [&] {
            // Searches from the start of the log, so a line written before the call also satisfies
            // the wait.
            const std::vector<std::string> found = logLines(text);
            if (found.empty()) return false;
            if (line != nullptr) *line = found.front();
            return true;
        },
        timeoutMs);
}

void EmulatorProcess::markLog() {
    // packets() applies the mark, so it is cleared before counting: with a mark of 3 and 5 packets
    // logged, the count would otherwise be 2.
    m_logMark = 0;
    const size_t n = packets().size();
    m_logMark = n;
}

TempFile::TempFile(const std::string& text) : m_path(tempPath("vxtest-desc") + ".xml") {
    std::ofstream out(m_path, std::ios::binary);
    out << text;
}

TempFile::~TempFile() { ::unlink(m_path.c_str()); }

std::string commandArg(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(word));
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps over the inserted text, so replacing "a" with "aa" ends.
        at += to.size();
    }
    return text;
}

}  // namespace vxtest
