// Point-cloud exports of the 3D view: each export writes its own copy of the
// frame as a PLY or XYZ file on a worker thread of its own, so the UI never
// waits for the file, and posts a toast with the result. The exports are
// counted: the owner's destructor waits for every running export before the
// notifications model the exports post to goes away.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "QXImageCache.h"

namespace orvantis {

class notifications_model;

// The running export threads of one owner. Finished threads are joined when
// the next export starts and at destruction; every thread is joined exactly
// once.
class point_cloud_exports {
public:
    point_cloud_exports() = default;
    ~point_cloud_exports();
    point_cloud_exports(const point_cloud_exports&) = delete;
    point_cloud_exports& operator=(const point_cloud_exports&) = delete;

    // Starts `job` on a thread of its own; never waits for it.
    void start(std::function<void()> job);
    // Joins every export thread; returns when none runs.
    void wait_all();
    // Exports started and not yet finished.
    int running();

private:
    struct job_thread {
        std::thread thread;
        bool finished = false;  // guarded by mutex_
    };
    void join_finished();

    std::mutex mutex_;
    std::list<job_thread> threads_;
};

// The path an export writes to: `chosen`, with `extension` appended unless
// it already appears anywhere in it.
std::string export_file_path(const std::string& chosen, const std::string& extension);

// Writes `frame` as a binary PLY file at `path` on an export thread of
// `exports`. With `notify` the result is posted to `notifications`: "Finished
// saving 3D view to " + path, or "Failed to save 3D view to " + path.
void export_to_ply(point_cloud_exports& exports, const std::string& path, notifications_model& notifications,
                   const QX_IMAGE_CACHE& frame, bool notify, int width, int height);
// The same as an XYZ text file.
void export_to_xyz(point_cloud_exports& exports, const std::string& path, notifications_model& notifications,
                   const QX_IMAGE_CACHE& frame, bool notify, int width, int height);

}  // namespace orvantis
