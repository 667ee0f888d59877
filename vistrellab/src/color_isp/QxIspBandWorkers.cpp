/*
 * Hands numbered tasks to the caller and a set of waiting threads. Run publishes a job under the
 * mutex, wakes the workers and joins in as lane 0; each lane claims the next index until none is
 * left, and Run waits for the count of unfinished tasks to reach zero. One set of run fields
 * serves the whole pool, so a second Run must not start before the first has returned.
 */
#include "color_isp/QxIspBandWorkers.h"

namespace qxisp {

BandWorkers::BandWorkers(int threads) {
    for (int lane = 1; lane < threads; ++lane) m_workers.emplace_back([this, lane] { work(lane); });
}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void BandWorkers::Run(int tasks, const Job& job) {
    if (m_workers.empty() || tasks <= 1) {
        for (int task = 0; task < tasks; ++task) job(task, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job = &job;
        m_tasks = tasks;
        m_next = 0;
        m_unfinished = tasks;
        m_error = nullptr;
        ++m_run;
    }
    m_wake.notify_all();
    drain(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_unfinished == 0; });
        // A worker that wakes late finds no job and goes back to sleep instead of calling one that
        // the caller may already have destroyed.
        m_job = nullptr;
        error = m_error;
    }
    if (error) std::rethrow_exception(error);
}

void BandWorkers::drain(int lane) {
    for (;;) {
        const Job* job = nullptr;
        int task = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_job == nullptr || m_next >= m_tasks) return;
            job = m_job;
            task = m_next++;
        }
        std::exception_ptr error;
        try {
            (*job)(task, lane);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (error && !m_error) m_error = error;
        // Counted down after a throwing job too, otherwise Run would wait forever.
        if (--m_unfinished == 0) m_done.notify_all();
    }
}

void BandWorkers::work(int lane) {
    // A failure of the pool itself ends this worker; the caller then runs
    // the remaining tasks of every run on its own.
    try {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_run != seen; });
                if (m_stop) return;
                seen = m_run;
            }
            drain(lane);
        }
    } catch (...) {
    }
}

}  // namespace qxisp
