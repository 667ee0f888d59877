// A small fixed pool for the band pipeline: the calling thread and
// threads - 1 workers take the tasks of one Run between them (bands, or
// runs of pixels) and Run returns when every task is done. Workers sleep
// on a condition between runs; they are joined once, by the destructor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qxisp {

class BandWorkers {
public:
    // job(task, lane): lane (0 to threads - 1) names the caller (0) or a
    // worker, so that each lane can keep scratch memory of its own.
    using Job = std::function<void(int task, int lane)>;

    explicit BandWorkers(int threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int threads() const { return static_cast<int>(m_workers.size()) + 1; }
    // Runs job for tasks 0 to tasks - 1; the first exception a job throws is
    // thrown here once every task has ended.
    void Run(int tasks, const Job& job);

private:
    // Takes and runs tasks of the current run until none is left.
    void drain(int lane);
    void work(int lane);

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a run started, or the pool stops
    std::condition_variable m_done;  // the last task of a run ended
    const Job* m_job = nullptr;
    int m_tasks = 0;
    int m_next = 0;
    int m_unfinished = 0;
    uint64_t m_run = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::vector<std::thread> m_workers;
};

}  // namespace qxisp
