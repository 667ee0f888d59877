// Worker threads: started on a function and its argument, joined once.
#include "QXThread.h"

#include <exception>
#include <system_error>

#include "liborvantis.h"

namespace {

// An exception leaving a std::thread's function would end the whole process, so both handlers stop
// it here.
void run_guarded(QXThread::ThreadFn fn, void* arg) {
    try {
        fn(arg);
    } catch (const std::exception& e) {
        LOG_ERROR("worker thread exception: " << e.what());
    } catch (...) {
        LOG_ERROR("worker thread exception");
    }
}

}  // namespace

QXThread::~QXThread() {
    // Destroying a std::thread that is still joinable terminates the process.
    if (thread_.joinable()) {
        LOG_ERROR("worker thread left running by its owner; joining it");
        thread_.join();
    }
}

int QXThread::create(ThreadFn fn, void* arg) {
    // Assigning to a joinable std::thread would terminate the process too.
    if (thread_.joinable()) destroy();
    try {
        thread_ = std::thread(run_guarded, fn, arg);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

int QXThread::destroy() {
    // After the join the handle is no longer joinable, so a second destroy returns at once.
    if (thread_.joinable()) thread_.join();
    return 0;
}
