// Point-cloud export threads.
#include "point_cloud_export.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

#include "ImgProc.h"
#include "notifications.h"

namespace orvantis {

namespace {

// Toasts of an export: severity 1, category 4.
constexpr int kExportSeverity = 1;
constexpr int kExportCategory = 4;
constexpr const char* kFinished = "Finished saving 3D view to ";
constexpr const char* kFailed = "Failed to save 3D view to ";
constexpr const char* kEmptyPly = "p is empty!";

using writer = bool (*)(const std::string&, QX_IMAGE_CACHE, int, int);

// Whole microseconds since the clock's epoch; the integer division drops the rest, so 1999 ns
// counts as 1.
double wall_microseconds() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 1000);
}

// The body of one export thread; owns its copies of the frame and path.
void run_export(writer write, bool announce_empty, const std::string& path, notifications_model& notifications,
                QX_IMAGE_CACHE& frame, bool notify, int width, int height) {
    // An empty frame ends the export before the writer runs, and without a toast even when notify
    // is set.
    if (frame.size <= 0) {
        if (announce_empty) std::cout << kEmptyPly << std::endl;
        return;
    }
    bool written = false;
    try {
        // The writer takes the frame by value, so moving it avoids another copy; the frame must
        // not be read after this call.
        written = write(path, std::move(frame), width, height);
    } catch (const std::exception&) {
        // An exception from the writer counts as a failed save and so reaches the user through the
        // same toast as a false result.
        written = false;
    }
    if (!notify) return;
    const std::string message = (written ? kFinished : kFailed) + path;
    notifications.add_notification(notification_data(message, wall_microseconds(), kExportSeverity, kExportCategory));
}

// The job gets its own copies of path and frame, so the caller may reuse both at once.
// notifications is captured by reference and must outlive the job. The lambda is mutable because
// run_export moves out of the copied frame.
void start_export(point_cloud_exports& exports, writer write, bool announce_empty, const std::string& path,
                  notifications_model& notifications, const QX_IMAGE_CACHE& frame, bool notify, int width, int height) {
    exports.start(
        [write, announce_empty, path, &notifications, copy = QX_IMAGE_CACHE(frame), notify, width, height]() mutable {
            run_export(write, announce_empty, path, notifications, copy, notify, width, height);
        });
}

}  // namespace

// Destroying a std::thread that is still joinable terminates the program, and the jobs lock this
// object's mutex_, so they have to end first.
point_cloud_exports::~point_cloud_exports() { wait_all(); }

void point_cloud_exports::start(std::function<void()> job) {
    // Clears out ended threads so the list does not grow with each export. It locks mutex_ itself
    // and therefore has to come before the lock below.
    join_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back();
    // The reference stays valid for the thread's whole life: std::list never moves its elements,
    // not even when splice hands them to another list.
    job_thread& entry = threads_.back();
    try {
        // The new thread marks itself finished under mutex_, held here until
        // `entry.thread` is set.
        entry.thread = std::thread([this, &entry, job = std::move(job)] {
            try {
                job();
            } catch (...) {
                // An export's failure is its own toast; nothing escapes the
                // thread.
            }
            std::lock_guard<std::mutex> done(mutex_);
            entry.finished = true;
        });
    } catch (...) {
        // If the thread could not be created, the entry holds nothing to join and is removed. The
        // lock is still held, so the last entry is the one added above.
        threads_.pop_back();
        throw;
    }
}

void point_cloud_exports::join_finished() {
    std::list<job_thread> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            // Taken before the splice, after which it belongs to the other list and would lead the
            // loop there.
            auto next = std::next(it);
            if (it->finished) finished.splice(finished.end(), threads_, it);
            it = next;
        }
    }
    // These threads have already set their flag and released mutex_, so the joins are short and
    // need no lock.
    for (job_thread& t : finished) t.thread.join();
}

void point_cloud_exports::wait_all() {
    // Repeats because another export may be started while the joins below wait; only an empty list
    // ends the loop.
    for (;;) {
        std::list<job_thread> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) return;
            all.splice(all.end(), threads_);
        }
        // Joined without mutex_, which each thread still needs to mark itself finished; holding it
        // here would deadlock.
        for (job_thread& t : all) t.thread.join();
    }
}

// Entries that wait_all has taken out for joining are not counted, even while their jobs still
// run.
int point_cloud_exports::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const job_thread& t : threads_) count += t.finished ? 0 : 1;
    return count;
}

// With ".ply", "scan" becomes "scan.ply" and "scan.ply" stays as it is.
std::string export_file_path(const std::string& chosen, const std::string& extension) {
    return chosen.find(extension) == std::string::npos ? chosen + extension : chosen;
}

void export_to_ply(point_cloud_exports& exports, const std::string& path, notifications_model& notifications,
                   const QX_IMAGE_CACHE& frame, bool notify, int width, int height) {
    start_export(exports, &ImgProc::export_point3d_to_ply, true, path, notifications, frame, notify, width, height);
}

// Unlike the PLY export, an empty frame prints nothing here.
void export_to_xyz(point_cloud_exports& exports, const std::string& path, notifications_model& notifications,
                   const QX_IMAGE_CACHE& frame, bool notify, int width, int height) {
    start_export(exports, &ImgProc::export_point3d_to_xyz, false, path, notifications, frame, notify, width, height);
}

}  // namespace orvantis
