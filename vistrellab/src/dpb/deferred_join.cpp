/*
 * Queues handed-over threads under a mutex for one worker, started on first need, which joins them
 * one after another in the order they came, so a thread slow to end holds up those behind it.
 */
#include "dpb/deferred_join.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

class Joiner {
public:
    ~Joiner() {
        std::deque<std::thread> left;
        {
            // Released before the join below, because the worker needs this mutex to wake and see
            // m_stop.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
        if (m_worker.joinable()) m_worker.join();
        // Without a helper (it could not be started) the threads are joined here.
        left.swap(m_pending);
        for (std::thread& t : left) joinQuietly(t);
    }

    void add(std::thread thread) {
        if (!thread.joinable()) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(thread));
        // After a failed start m_worker stays not joinable, so the thread waits in the queue and
        // the next add tries again.
        if (!m_worker.joinable() && !m_stop) {
            try {
                m_worker = std::thread([this] { run(); });
            } catch (const std::system_error& e) {
                QxSpdLogPrint(5, "cannot start the thread joiner: %s", e.what());
            }
        }
        m_cond.notify_all();
    }

private:
    static void joinQuietly(std::thread& t) {
        // An exception leaving here would end the process, from the worker as from the destructor.
        try {
            if (t.joinable()) t.join();
        } catch (const std::system_error& e) {
            QxSpdLogPrint(5, "joining a handed-over thread failed: %s", e.what());
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cond.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            while (!m_pending.empty()) {
                std::thread t = std::move(m_pending.front());
                m_pending.pop_front();
                // Joining unlocked lets add go on meanwhile, even when called by the thread being
                // joined.
                lock.unlock();
                joinQuietly(t);
                lock.lock();
            }
            // Tested only once the queue is empty, so a stop still joins what was queued.
            if (m_stop) return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::thread> m_pending;  // under m_mutex
    bool m_stop = false;                // under m_mutex
    std::thread m_worker;               // started by add under m_mutex, joined by the destructor
};

Joiner& joiner() {
    static Joiner instance;
    return instance;
}

}  // namespace

void joinOnAnotherThread(std::thread thread) { joiner().add(std::move(thread)); }

}  // namespace orvantis
