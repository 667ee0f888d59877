// Small operating-system layer over POSIX: socket, lock and thread slot
// tables, clock, sleep, exit and serial ports.
#include "os/hal_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

constexpr int kSocketSlots = 4;
constexpr int kListenBacklog = 10;
// A client connect gives up after this long.
constexpr int kConnectTimeoutMs = 3000;
// A write whose socket stays full this long without taking a byte fails.
constexpr int kWriteStallLimitMs = 5000;
// Pause after a failed accept that a retry at once would not cure.
constexpr int kAcceptRetryPauseMs = 100;
// Consecutive such accept failures before the server open gives up.
constexpr int kAcceptMaxFailures = 30;

struct SocketRecord {
    int32_t open;      // 1 while the slot holds a usable connection
    int32_t server;    // 1 when opened as a server (address 0)
    sockaddr_in addr;  // peer (client) or wildcard with the port (server)
    int32_t listenFd;  // listening socket of a server, -1 when none
    int32_t connFd;    // connected or accepted socket, -1 when none
};

std::mutex g_socketTabLock;  // guards both socket tables
SocketRecord g_tSocketHandleTab[kSocketSlots];
uint8_t g_tSocketAllocTab[kSocketSlots];
bool g_bSocketTabInited = false;

using Clock = std::chrono::steady_clock;

const char* ErrText(int err, char* buf, size_t len) {
    // GNU strerror_r returns the text (possibly a static one).
    return strerror_r(err, buf, len);
}

void PrintSockError(const char* what, int err) {
    char buf[128];
    std::printf("%s socket error: %s (errno: %d) \n", what, ErrText(err, buf, sizeof buf), err);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool ValidSocketHandle(long handle) {
    return static_cast<unsigned long>(handle) < static_cast<unsigned long>(kSocketSlots);
}

// The connection descriptor of an open slot, or -1.
int ConnFdOf(long handle) {
    if (!ValidSocketHandle(handle)) return -1;
    std::lock_guard<std::mutex> lock(g_socketTabLock);
    const SocketRecord& rec = g_tSocketHandleTab[handle];
    if (!g_tSocketAllocTab[handle] || rec.open != 1 || rec.connFd < 0) return -1;
    return rec.connFd;
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    if (left > INT_MAX) return INT_MAX;
    return static_cast<int>(left);
}

// Connects fd (non-blocking) to addr within kConnectTimeoutMs.
// Returns 0, or the error number of the failure.
int ConnectBounded(int fd, const sockaddr_in& addr) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, RemainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (rc == 0) return ETIMEDOUT;
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
        return soErr;
    }
}

// Waits for one client on listenFd. Failures that a retry at once cannot cure
// are retried after a pause and give up after kAcceptMaxFailures in a row;
// failures that concern the listening socket itself end the wait at once.
// Returns the accepted descriptor, or -1.
int AcceptOne(int listenFd) {
    int failures = 0;
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        const int err = errno;
        if (err == EINTR) continue;
        PrintSockError("accept", err);
        switch (err) {
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EOPNOTSUPP:
        case EFAULT:
            return -1;
        // The pending connection failed on its own; the next one may be fine.
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EAGAIN:
            break;
        default:  // out of descriptors or memory, and the like
            if (++failures >= kAcceptMaxFailures) return -1;
            UTIL_Sleep(kAcceptRetryPauseMs);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

constexpr int kLockSlots = 64;

std::mutex g_mutexTabLock;  // guards taking and freeing lock slots
pthread_mutex_t g_tMutexHandleTab[kLockSlots];
std::atomic<uint8_t> g_tMutexAllocTab[kLockSlots];
bool g_bMutexTabInited = false;

long CreateLockSlot() {
    std::lock_guard<std::mutex> lock(g_mutexTabLock);
    if (!g_bMutexTabInited) {
        std::memset(static_cast<void*>(g_tMutexHandleTab), 0, sizeof g_tMutexHandleTab);
        for (auto& mark : g_tMutexAllocTab) mark.store(0);
        g_bMutexTabInited = true;
    }
    for (int i = 0; i < kLockSlots; ++i) {
        if (g_tMutexAllocTab[i].load() != 0) continue;
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0) return -1;
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        const int rc = pthread_mutex_init(&g_tMutexHandleTab[i], &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) return -1;
        g_tMutexAllocTab[i].store(1);
        return i;
    }
    return -1;
}

// The slot's mutex when the handle names a lock in use, else null.
pthread_mutex_t* LockOf(uint64_t handle) {
    if (handle >= static_cast<uint64_t>(kLockSlots)) return nullptr;
    if (g_tMutexAllocTab[handle].load() == 0) return nullptr;
    return &g_tMutexHandleTab[handle];
}

void DeleteLockSlot(uint64_t handle) {
    if (handle >= static_cast<uint64_t>(kLockSlots)) return;
    std::lock_guard<std::mutex> lock(g_mutexTabLock);
    if (g_tMutexAllocTab[handle].load() == 0) return;
    pthread_mutex_destroy(&g_tMutexHandleTab[handle]);
    std::memset(static_cast<void*>(&g_tMutexHandleTab[handle]), 0, sizeof g_tMutexHandleTab[handle]);
    g_tMutexAllocTab[handle].store(0);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

constexpr int kThreadSlots = 64;
constexpr size_t kThreadStackSize = 12288000;

// Changed only under g_threadTabLock. Atomic as well, because a thread that is
// cancelled marks its end while it unwinds, where race checkers lose track of
// the lock it holds.
struct ThreadSlot {
    std::atomic<bool> running;         // the thread has not yet left its start routine
    std::atomic<uint32_t> generation;  // bumped whenever the slot is taken or freed
};

std::mutex g_threadTabLock;  // guards the thread tables
pthread_t g_tThreadHandleTab[kThreadSlots];
uint8_t g_tThreadAllocTab[kThreadSlots];
ThreadSlot g_threadState[kThreadSlots];
bool g_bThreadTabInited = false;

struct ThreadStart {
    void* (*start)(void*);
    void* arg;
    int slot;
    uint32_t generation;
};

// Marks the slot's thread as ended when the start routine returns or the
// thread is cancelled, unless the slot has been freed (and maybe taken again)
// in the meantime.
class ThreadEndMark {
public:
    ThreadEndMark(int slot, uint32_t generation) : slot_(slot), generation_(generation) {}
    ~ThreadEndMark() {
        std::lock_guard<std::mutex> lock(g_threadTabLock);
        if (g_threadState[slot_].generation == generation_) g_threadState[slot_].running = false;
    }
    ThreadEndMark(const ThreadEndMark&) = delete;
    ThreadEndMark& operator=(const ThreadEndMark&) = delete;

private:
    int slot_;
    uint32_t generation_;
};

extern "C" void* ThreadTrampoline(void* p) {
    ThreadStart s = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    ThreadEndMark mark(s.slot, s.generation);
    return s.start(s.arg);
}

}  // namespace

// ---------------------------------------------------------------------------
// Socket functions
// ---------------------------------------------------------------------------

long SOCK_Open(uint32_t ip, uint16_t port) {
    long slot = -1;
    sockaddr_in addr{};
    {
        std::lock_guard<std::mutex> lock(g_socketTabLock);
        if (!g_bSocketTabInited) {
            std::memset(g_tSocketAllocTab, 0, sizeof g_tSocketAllocTab);
            std::memset(static_cast<void*>(g_tSocketHandleTab), 0, sizeof g_tSocketHandleTab);
            for (auto& rec : g_tSocketHandleTab) rec.listenFd = rec.connFd = -1;
            g_bSocketTabInited = true;
        }
        for (int i = 0; i < kSocketSlots; ++i) {
            if (g_tSocketAllocTab[i] == 0) {
                slot = i;
                break;
            }
        }
        if (slot < 0) return -1;
        g_tSocketAllocTab[slot] = 1;
        SocketRecord& rec = g_tSocketHandleTab[slot];
        rec.open = 0;
        rec.server = ip == 0 ? 1 : 0;
        rec.addr = sockaddr_in{};
        rec.addr.sin_family = AF_INET;
        rec.addr.sin_port = htons(port);
        rec.addr.sin_addr.s_addr = htonl(ip);
        rec.listenFd = -1;
        rec.connFd = -1;
        addr = rec.addr;
    }

    // The slot is taken but not open: nobody else touches it until it is
    // published below, so the slow part runs without the table lock.
    int listenFd = -1;
    int connFd = -1;
    bool ok = false;
    if (ip != 0) {
        connFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connFd < 0) {
            PrintSockError("create", errno);
        } else if (::fcntl(connFd, F_SETFL, O_NONBLOCK) != 0) {
            PrintSockError("connect", errno);
        } else if (int err = ConnectBounded(connFd, addr); err != 0) {
            PrintSockError("connect", err);
        } else {
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
            std::printf("Connected sock to <%s : %d>!\n", text, static_cast<int>(port));
            ok = true;
        }
    } else {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0) {
            PrintSockError("create", errno);
        } else {
            int one = 1;
            ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                PrintSockError("bind", errno);
            } else if (::listen(listenFd, kListenBacklog) != 0) {
                PrintSockError("listen", errno);
            } else {
                std::printf("SOCK_SVR: listening on port (%d) ...\n", static_cast<int>(port));
                std::fflush(stdout);
                connFd = AcceptOne(listenFd);
                if (connFd >= 0) {
                    if (::fcntl(connFd, F_SETFL, O_NONBLOCK) != 0) {
                        PrintSockError("accept", errno);
                    } else {
                        ok = true;
                    }
                }
            }
        }
    }

    std::lock_guard<std::mutex> lock(g_socketTabLock);
    SocketRecord& rec = g_tSocketHandleTab[slot];
    if (!ok) {
        CloseFd(connFd);
        CloseFd(listenFd);
        rec.open = 0;
        rec.listenFd = -1;
        rec.connFd = -1;
        g_tSocketAllocTab[slot] = 0;
        return -1;
    }
    // Commands are small request/answer exchanges: without this, Nagle's
    // algorithm holds each short write until the peer's delayed ACK (about
    // 40 ms per command).
    int noDelay = 1;
    ::setsockopt(connFd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    rec.listenFd = listenFd;
    rec.connFd = connFd;
    rec.open = 1;
    return slot;
}

int SOCK_Read(long handle, char* buffer, int size, unsigned int ms) {
    const int fd = ConnFdOf(handle);
    if (fd < 0 || size < 0 || (size > 0 && buffer == nullptr)) return -2;
    if (size == 0) return 0;

    const bool forever = ms == 0xFFFFFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, forever ? -1 : RemainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return -2;
        }
        if (rc == 0) {
            // A wait longer than poll can take in one call goes on.
            if (!forever && Clock::now() < deadline) continue;
            return 0;
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return -2;
        const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return -1;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // Woken without data after all: wait for what is left of the time.
            if (forever || Clock::now() < deadline) continue;
            return 0;
        }
        return -2;
    }
}

int SOCK_Write(long handle, const char* data, int length) {
    const int fd = ConnFdOf(handle);
    if (fd < 0) return -2;
    if (length <= 0) return length;
    if (data == nullptr) return -2;

    size_t sent = 0;
    const size_t total = static_cast<size_t>(length);
    auto stallDeadline = Clock::now() + std::chrono::milliseconds(kWriteStallLimitMs);
    while (sent < total) {
        const ssize_t n = ::send(fd, data + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            stallDeadline = Clock::now() + std::chrono::milliseconds(kWriteStallLimitMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int left = RemainingMs(stallDeadline);
            if (left <= 0) return -2;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR) return -2;
            continue;
        }
        return -2;
    }
    return length;
}

void SOCK_Close(long handle) {
    if (!ValidSocketHandle(handle)) return;
    std::lock_guard<std::mutex> lock(g_socketTabLock);
    SocketRecord& rec = g_tSocketHandleTab[handle];
    // A slot still being opened has not been handed out yet; leave it alone.
    if (!g_tSocketAllocTab[handle] || rec.open != 1) return;
    int connFd = rec.connFd;
    int listenFd = rec.listenFd;
    CloseFd(connFd);
    CloseFd(listenFd);
    rec.connFd = -1;
    rec.listenFd = -1;
    rec.open = 0;
    g_tSocketAllocTab[handle] = 0;
}

int SOCK_GetRxBufLen(long handle) {
    const int fd = ConnFdOf(handle);
    if (fd < 0) return -2;
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) return -2;
    return count;
}

// ---------------------------------------------------------------------------
// Clock, sleep, exit
// ---------------------------------------------------------------------------

unsigned int TIMER_GetNow(void) {
    timeval tv{};
    if (::gettimeofday(&tv, nullptr) != 0) return 0;
    const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<unsigned int>(ms);
}

int UTIL_Sleep(int ms) {
    if (ms <= 0) return 0;
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return ::nanosleep(&ts, nullptr) == 0 ? 0 : -1;
}

void UTIL_Exit(void) { std::exit(1); }

// ---------------------------------------------------------------------------
// Serial ports
// ---------------------------------------------------------------------------

namespace {
constexpr unsigned int kUartMaxRead = 4096;

bool ValidFd(long fd) { return fd >= 0 && fd <= INT_MAX; }
}  // namespace

long UART_Init(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        std::perror("unable to open comport\n");
        return -1;
    }
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("unable to open comport\n");
        return -1;
    }
    termios tio;
    std::memset(&tio, 0, sizeof tio);
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    tio.c_cflag = B115200 | CS8 | CLOCAL | CREAD;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        std::perror("unable to adjust portsettings ");
        return -1;
    }
    return fd;
}

int UART_Close(long fd) {
    if (!ValidFd(fd)) {
        errno = EBADF;
        return -1;
    }
    return ::close(static_cast<int>(fd));
}

unsigned int UART_Read(long fd, char* buffer, unsigned int size) {
    if (!ValidFd(fd) || buffer == nullptr || size == 0) return 0;
    if (size > kUartMaxRead) size = kUartMaxRead;
    const ssize_t n = ::read(static_cast<int>(fd), buffer, size);
    return n > 0 ? static_cast<unsigned int>(n) : 0;
}

unsigned int UART_Write(long fd, const char* data, unsigned int length) {
    if (!ValidFd(fd) || data == nullptr || length == 0) return 0;
    const ssize_t n = ::write(static_cast<int>(fd), data, length);
    return n > 0 ? static_cast<unsigned int>(n) : 0;
}

int UART_GetIO(long fd, int line, unsigned char* out) {
    if (line != 0 || out == nullptr || !ValidFd(fd)) return 0;
    int status = 0;
    if (::ioctl(static_cast<int>(fd), TIOCMGET, &status) != 0) return 0;
    *out = (status & TIOCM_CTS) ? 1 : 0;
    return 1;
}

void UART_FlushTX(long fd) {
    if (ValidFd(fd)) ::tcflush(static_cast<int>(fd), TCOFLUSH);
}

void UART_FlushRX(long fd) {
    if (ValidFd(fd)) ::tcflush(static_cast<int>(fd), TCIFLUSH);
}

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

void InitializeCriticalSection(uint64_t* handle) {
    if (handle == nullptr) return;
    const long slot = CreateLockSlot();
    *handle = slot < 0 ? UINT64_MAX : static_cast<uint64_t>(slot);
}

void EnterCriticalSection(uint64_t* handle) {
    if (handle == nullptr) return;
    if (pthread_mutex_t* m = LockOf(*handle)) pthread_mutex_lock(m);
}

void LeaveCriticalSection(uint64_t* handle) {
    if (handle == nullptr) return;
    if (pthread_mutex_t* m = LockOf(*handle)) pthread_mutex_unlock(m);
}

void DeleteCriticalSection(uint64_t* handle) {
    if (handle == nullptr) return;
    DeleteLockSlot(*handle);
}

long UTIL_CreateLock(void) { return CreateLockSlot(); }

void UTIL_Lock(long handle) {
    if (pthread_mutex_t* m = LockOf(static_cast<uint64_t>(handle))) pthread_mutex_lock(m);
}

void UTIL_Unlock(long handle) {
    if (pthread_mutex_t* m = LockOf(static_cast<uint64_t>(handle))) pthread_mutex_unlock(m);
}

void UTIL_DeleteLock(long handle) { DeleteLockSlot(static_cast<uint64_t>(handle)); }

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

long THREAD_Create(void* (*start)(void*), void* arg) {
    if (start == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_threadTabLock);
    if (!g_bThreadTabInited) {
        std::memset(static_cast<void*>(g_tThreadHandleTab), 0, sizeof g_tThreadHandleTab);
        std::memset(g_tThreadAllocTab, 0, sizeof g_tThreadAllocTab);
        g_bThreadTabInited = true;
    }
    int slot = -1;
    for (int i = 0; i < kThreadSlots; ++i) {
        if (g_tThreadAllocTab[i] == 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return -1;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setstacksize(&attr, kThreadStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

    ThreadSlot& state = g_threadState[slot];
    ++state.generation;
    auto* startInfo = new ThreadStart{start, arg, slot, state.generation.load()};
    // The new thread marks its end under the table lock, which is held here,
    // so the slot is fully set up before that can happen.
    pthread_t tid{};
    const int rc = pthread_create(&tid, &attr, ThreadTrampoline, startInfo);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete startInfo;
        return -1;
    }
    g_tThreadHandleTab[slot] = tid;
    g_tThreadAllocTab[slot] = 1;
    state.running = true;
    return slot;
}

int THREAD_IsExist(long handle) {
    if (static_cast<unsigned long>(handle) >= static_cast<unsigned long>(kThreadSlots)) return 1;
    std::lock_guard<std::mutex> lock(g_threadTabLock);
    return (g_tThreadAllocTab[handle] != 0 && g_threadState[handle].running) ? 1 : 0;
}

void THREAD_Terminate(long handle) {
    if (static_cast<unsigned long>(handle) >= static_cast<unsigned long>(kThreadSlots)) return;
    std::lock_guard<std::mutex> lock(g_threadTabLock);
    if (g_tThreadAllocTab[handle] == 0) return;
    ThreadSlot& state = g_threadState[handle];
    // While running is set the thread has not passed its end mark (which needs
    // this lock), so its id is still valid.
    if (state.running) pthread_cancel(g_tThreadHandleTab[handle]);
    state.running = false;
    ++state.generation;
    g_tThreadHandleTab[handle] = pthread_t{};
    g_tThreadAllocTab[handle] = 0;
}
