// The handle of one of the viewer's worker threads. create starts the
// thread; destroy joins it, exactly once per successful create. An exception
// that escapes the thread function is caught and logged: nothing escapes a
// worker thread.
#pragma once

#include <thread>

class QXThread {
public:
    // The function a worker thread runs; its result is ignored.
    using ThreadFn = void* (*)(void*);

    QXThread() = default;
    // A thread still running here was never handed to destroy: an owner's
    // fault, reported in the log, and the thread is joined then.
    ~QXThread();
    QXThread(const QXThread&) = delete;
    QXThread& operator=(const QXThread&) = delete;

    // Starts a thread running fn(arg). 0 when it started, else the system
    // error number (and no thread). A thread of an earlier create that was
    // never destroyed is joined first.
    int create(ThreadFn fn, void* arg);
    // Waits for the thread to end; 0. Without a started thread it returns
    // 0 at once.
    int destroy();

private:
    std::thread thread_;
};
