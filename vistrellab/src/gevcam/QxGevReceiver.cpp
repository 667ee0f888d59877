/*
 * Collects one block from each stream of a capture and copies them together into a frame buffer.
 * Every stream has a worker thread that receives until it has a result and then signals; the main
 * thread wakes on signals or a timeout and judges all results in one pass. Passes first make
 * streams with older timestamps drop blocks until all match. From then on a frame is made whenever
 * all are ready, and a failed stream costs every stream one block. start() launches the main
 * thread, which creates the workers and joins them before it ends; stop() wakes and joins it.
 */
#include "gevcam/QxGevReceiver.h"

#include <Poco/Exception.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "gev/GevClock.h"
#include "gev/GevInterfaces.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr int kLogDebug = 2;
constexpr int kLogInfo = 3;
constexpr int kLogError = 5;

// Task results.
constexpr int kPending = 0;
constexpr int kReady = 1;
constexpr int kFailed = -1;

// Block ids are 16-bit; ids of the upper half come before those just after
// the wrap.
constexpr uint16_t kLowerHalfLast = 0x7FFE;
constexpr uint16_t kUpperHalfFirst = 0x8000;

// Folds one ready block id into the newest seen in a pass (-1: none ready).
void foldNewest(std::optional<uint16_t>& newest, int candidate) {
    // A stream without a ready block must not take part, or its marker value would be cast to a
    // 16-bit id and could pass for the newest block.
    if (candidate == OrvantisStream::IStream::kNoBlock) return;
    const auto id = static_cast<uint16_t>(candidate);
    if (!newest || (id <= kLowerHalfLast && *newest >= kUpperHalfFirst) || id > *newest) newest = id;
}

std::string describe(const std::exception& e) {
    // The what() of a POCO exception gives only its class name; displayText() adds the message.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
    return e.what();
}

}  // namespace

// One worker thread per working stream. The worker owns its stream while a
// task runs (result pending); the main thread owns it while the worker has
// a result, and hands it back with restart().
struct QxGevReceiver::StreamReceiver {
    StreamReceiver(QxGevReceiver& owner, int position, const QxCameraGev::WorkingStreamInfo& info)
        : receiver(owner),
          index(position),
          payloadSize(info.payloadSize),
          componentId(info.componentId),
          stream(info.stream) {}

    // A std::thread destroyed while joinable ends the program, so the worker is joined here too.
    // After an earlier finish() the second call finds nothing to join.
    ~StreamReceiver() { finish(); }

    // Kept apart from the constructor so that run() can ping the stream and set lastPing while no
    // worker exists yet. Starting the thread makes those writes visible to it without a lock.
    void launch() {
        thread = std::thread([this] { work(); });
    }

    // The main thread gives the stream back to the worker for another task.
    void restart() {
        // Set before the wake-up: a worker that woke to the old result would skip ReceiveImage and
        // only pause.
        result.store(kPending);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The flag keeps the request until the worker takes it, so a worker that has signalled
            // but not yet reached its wait does not miss the restart.
            runRequested = true;
        }
        cond.notify_all();
    }

    // Ends the worker (its current receive call returns first) and joins it.
    void finish() {
        // The flag is set outside the mutex, so the mutex is then taken and released once. Without
        // that, the notification could fall between a worker's check of the flag and its sleep,
        // and be lost.
        stopFlag.store(true);
        { std::lock_guard<std::mutex> lock(mutex); }
        cond.notify_all();
        if (thread.joinable()) thread.join();
    }

    // Runs the first task at once and one more for each restart(). Exceptions end here, because
    // one that left the thread function would terminate the program.
    void work() {
        try {
            for (;;) {
                runTask();
                std::unique_lock<std::mutex> lock(mutex);
                cond.wait(lock, [this] { return runRequested || stopFlag.load(); });
                // Stop is tested first, so a restart requested at the same time is not carried
                // out.
                if (stopFlag.load()) break;
                runRequested = false;
            }
        } catch (const std::exception& e) {
            QxSpdLogPrint(kLogError, "[%d] worker failed: %s", index, describe(e).c_str());
        } catch (...) {
            QxSpdLogPrint(kLogError, "[%d] worker failed", index);
        }
    }

    // Receives until a block is ready, the stream fails or the worker stops;
    // then signals the main thread once.
    void runTask() {
        QxSpdLogPrint(kLogDebug, "[%d] begin...", index);
        try {
            while (!stopFlag.load()) {
                const uint32_t interval = receiver.pingInterval();
                const int64_t now = receiver.m_clock->nowMicros();
                // An interval of 0 turns the pings off. With 1000000 and a last ping at 5000000,
                // the next goes out on the first turn after 6000000. The check runs between
                // receive calls, so a long call delays it.
                if (interval != 0 && now - lastPing > static_cast<int64_t>(interval)) {
                    stream->PingRemote();
                    lastPing = now;
                }
                if (result.load() == kPending) {
                    // A positive result ends the task as ready and a negative one as failed. On 0
                    // nothing is complete yet, and the loop tries again after a pause.
                    const int r = stream->ReceiveImage(payloadSize);
                    if (r > 0) {
                        QxSpdLogPrint(kLogDebug, "[%d]got image", index);
                        result.store(kReady);
                        break;
                    }
                    if (r < 0) {
                        result.store(kFailed);
                        break;
                    }
                }
                pause();
            }
        } catch (const std::exception& e) {
            QxSpdLogPrint(kLogError, "[%d] stream failed: %s", index, describe(e).c_str());
            result.store(kFailed);
        }
        // Stands behind the try block so that success, failure and stop all signal. The result is
        // stored before it, so the main thread finds it when it wakes.
        receiver.signal();
        QxSpdLogPrint(kLogDebug, "[%d] end", index);
    }

    void pause() {
        std::unique_lock<std::mutex> lock(mutex);
        // Only stopFlag cuts the pause short; a notification from restart() alone does not satisfy
        // the predicate.
        receiver.m_clock->waitSignal(cond, lock, kTaskPauseMicros, [this] { return stopFlag.load(); });
    }

    QxGevReceiver& receiver;
    const int index;
    const uint32_t payloadSize;
    const uint32_t componentId;
    const std::shared_ptr<OrvantisStream::IStream> stream;

    std::atomic<bool> stopFlag{false};
    std::atomic<int> result{kPending};
    int64_t timestamp = 0;  // main thread only: of the last block it looked at
    int64_t lastPing = 0;   // the worker's (set before it starts)

    std::mutex mutex;
    std::condition_variable cond;  // restart and stop, with mutex
    bool runRequested = false;     // guarded by mutex
    std::thread thread;            // joined by finish
};

QxGevReceiver::QxGevReceiver(const WorkingStreams& streams, QxFrameBufferManager& buffers,
                             std::shared_ptr<OrvantisStream::Gev::GevClock> clock)
    : m_streams(streams), m_buffers(buffers), m_clock(std::move(clock)) {}

QxGevReceiver::~QxGevReceiver() { stop(); }

int QxGevReceiver::start() {
    // A receiver that is already running is left as it is, and the call still succeeds.
    if (!m_stopped.load()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_signalMutex);
        // Signals left from an earlier run would cause passes with nothing to look at.
        m_signals = 0;
    }
    // Cleared before the thread starts, because serve() leaves at once when it finds the flag set.
    m_stopped.store(false);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        // Without this, a later start() would take the receiver for a running one and do nothing.
        m_stopped.store(true);
        throw;
    }
    return 0;
}

int QxGevReceiver::stop() {
    // The exchange lets one caller through to the join; a repeated stop, such as the destructor's,
    // returns at once.
    if (m_stopped.exchange(true)) return 0;
    signal();
    if (m_thread.joinable()) m_thread.join();
    return 0;
}

void QxGevReceiver::signal() {
    {
        std::lock_guard<std::mutex> lock(m_signalMutex);
        ++m_signals;
    }
    m_signalCond.notify_all();
}

bool QxGevReceiver::waitSignal() {
    std::unique_lock<std::mutex> lock(m_signalMutex);
    // The count remembers signals sent while the main thread was busy. Each call takes one off, so
    // three signals lead to three passes without waiting.
    m_clock->waitSignal(m_signalCond, lock, kMainWaitMicros, [this] { return m_signals > 0; });
    if (m_signals == 0) return false;
    --m_signals;
    return true;
}

void QxGevReceiver::run() {
    std::vector<std::unique_ptr<StreamReceiver>> tasks;
    try {
        // Each run starts unlocked and with no newest timestamp, so nothing of an earlier capture
        // decides which blocks are dropped.
        m_locked = false;
        m_maxTimestamp = 0;
        tasks.reserve(m_streams.size());
        for (std::size_t i = 0; i < m_streams.size(); ++i) {
            tasks.push_back(std::make_unique<StreamReceiver>(*this, static_cast<int>(i), m_streams[i]));
            StreamReceiver& task = *tasks.back();
            try {
                // A failed first ping is only logged. The worker is launched all the same and
                // pings again when the interval has passed.
                task.stream->PingRemote();
            } catch (const std::exception& e) {
                QxSpdLogPrint(kLogError, "[%d] stream failed: %s", task.index, describe(e).c_str());
            }
            task.lastPing = m_clock->nowMicros();
            task.launch();
        }
        QxSpdLogPrint(kLogInfo, "Receiver started...");
        serve(tasks);
    } catch (const std::exception& e) {
        QxSpdLogPrint(kLogError, "Receiver failed: %s", describe(e).c_str());
    } catch (...) {
        QxSpdLogPrint(kLogError, "Receiver failed");
    }
    QxSpdLogPrint(kLogDebug, "Receiver stopping...");
    // All workers are told to stop before the first join, so they wind down at the same time and
    // not one after another.
    for (auto& task : tasks) task->stopFlag.store(true);
    for (auto& task : tasks) task->finish();
    tasks.clear();
    QxSpdLogPrint(kLogDebug, "Receiver exit");
}

void QxGevReceiver::serve(std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    while (!m_stopped.load()) {
        QxSpdLogPrint(kLogDebug, "main recver wait");
        // The return value is not needed: after a timeout the pass looks at the results just as it
        // does after a signal.
        waitSignal();
        QxSpdLogPrint(kLogDebug, "main recver wakeup");
        if (m_stopped.load()) break;
        try {
            const bool frame = m_locked ? lockedPass(tasks) : lockingPass(tasks);
            if (!frame) continue;
            makeFrame(tasks);
            for (auto& task : tasks) {
                task->stream->ClearCheckLastFrame();
                // Runs also when makeFrame dropped the blocks for want of a buffer. Without it the
                // workers would stay in their wait, since their results are already in.
                task->restart();
            }
        } catch (const std::exception& e) {
            QxSpdLogPrint(kLogError, "Receiver pass failed: %s", describe(e).c_str());
            recover(tasks);
        }
    }
}

// Brings the streams to blocks of equal timestamp. It returns true only when all are ready and
// none is older than the newest timestamp seen in this run; otherwise it restarts the streams that
// must move on and waits for a later pass.
bool QxGevReceiver::lockingPass(std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    if (tasks.empty()) return false;
    std::vector<bool> pendingTask(tasks.size(), false);
    std::size_t pending = 0;
    std::size_t ready = 0;
    std::optional<uint16_t> newest;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        StreamReceiver& task = *tasks[i];
        const int result = task.result.load();
        if (result == kFailed) {
            task.stream->DropNextImage();
            task.stream->ClearCheckLastFrame();
            task.restart();
            // A failed stream was restarted just now, so for the rest of this pass it counts as
            // pending.
            pendingTask[i] = true;
            ++pending;
        } else if (result == kPending) {
            pendingTask[i] = true;
            ++pending;
        } else {
            OrvantisStream::FrameInfo info;
            task.stream->GetNextImageInfo(info);
            task.timestamp = static_cast<int64_t>(info.timestamp);
            if (task.timestamp > m_maxTimestamp) m_maxTimestamp = task.timestamp;
            task.stream->ClearCheckLastFrame();
            foldNewest(newest, task.stream->GetLastReadyBlkId());
            ++ready;
        }
    }

    if (ready > 0 && pending > 0) {
        if (!newest) return false;
        const int mark = *newest;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            StreamReceiver& task = *tasks[i];
            if (pendingTask[i]) {
                // With ready blocks 42 and 40 and a third stream pending, the mark is 42. The
                // pending stream gets it while its worker goes on receiving; the stream at 40 gets
                // it and is restarted without dropping a block here.
                task.stream->MarkCheckLastFrame(mark);
            } else if (task.stream->GetLastReadyBlkId() < mark) {
                task.stream->MarkCheckLastFrame(mark);
                task.restart();
            }
        }
        return false;
    }
    if (pending > 0) return false;

    // Every stream holds a block: the older ones give way.
    bool restarted = false;
    for (auto& task : tasks) {
        // With timestamps 1000, 1000 and 900 the third stream drops its block and receives again
        // while the others keep theirs. If it then brings 1100, the maximum rises and the other
        // two give way in turn.
        if (task->timestamp < m_maxTimestamp) {
            task->stream->DropNextImage();
            task->restart();
            restarted = true;
        }
    }
    if (restarted) return false;
    // Later passes use lockedPass, which no longer compares timestamps. From here on the streams
    // match only because each gives up the same number of blocks.
    m_locked = true;
    return true;
}

// Returns true when every stream is ready. Unlike lockingPass it does not restart a failed stream
// alone, but waits until no stream is pending and then treats all alike.
bool QxGevReceiver::lockedPass(std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    if (tasks.empty()) return false;
    std::vector<bool> pendingTask(tasks.size(), false);
    std::size_t pending = 0;
    std::size_t ready = 0;
    std::optional<uint16_t> newest;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        StreamReceiver& task = *tasks[i];
        const int result = task.result.load();
        if (result == kPending) {
            pendingTask[i] = true;
            ++pending;
        } else if (result == kReady) {
            foldNewest(newest, task.stream->GetLastReadyBlkId());
            ++ready;
        }
    }

    if (ready > 0 && pending > 0) {
        if (!newest) return false;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (pendingTask[i]) tasks[i]->stream->MarkCheckLastFrame(*newest);
        }
        return false;
    }
    if (pending > 0) return false;
    if (ready == tasks.size()) return true;

    // A stream failed: one block goes on every stream.
    QxSpdLogPrint(kLogDebug, "drop one image");
    // The ready streams lose a good block too: if only the failed one skipped, it would stay one
    // block ahead of the others in all later frames.
    dropOneOnEveryStream(tasks);
    for (auto& task : tasks) {
        task->stream->ClearCheckLastFrame();
        task->restart();
    }
    return false;
}

void QxGevReceiver::makeFrame(std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    QxFrameBufferPtr buffer;
    if (!m_buffers.allocFillingBuffer(buffer) || !buffer) {
        QxSpdLogPrint(kLogDebug, "drop one image for no frame buffer available");
        // The blocks must go even without a buffer to hold them, and from all streams, so that the
        // next frame again starts from matching blocks.
        dropOneOnEveryStream(tasks);
        return;
    }
    QxSpdLogPrint(kLogDebug, "got one frame");
    if (const CopyHook hook = s_copyHook.load()) hook();
    bool copied = false;
    try {
        copied = copyFrame(*buffer, tasks);
    } catch (...) {
        // The buffer is handed back with true in place of the false of a finished frame. The
        // exception then goes on to serve(), which calls recover().
        m_buffers.doneFillingBuffer(buffer, true);
        throw;
    }
    if (!copied) {
        // Taken back by stop, clear or close before the copy began.
        QxSpdLogPrint(kLogDebug, "drop one image for no frame buffer available");
        dropOneOnEveryStream(tasks);
        return;
    }
    m_buffers.doneFillingBuffer(buffer, false);
}

bool QxGevReceiver::copyFrame(QxFrameBuffer& buffer, std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    // Held until the function returns, so it covers the copying and the filling of the frame
    // record. If it is not granted, no stream has been touched and the caller drops the blocks.
    const QxFrameBuffer::WriteGuard guard(buffer);
    if (!guard) return false;
    QX_FRAME_DATA& frame = buffer.frame();
    std::size_t records = 0;
    for (auto& task : tasks) {
        const auto component = static_cast<int32_t>(task->componentId);
        uint8_t* part = buffer.getSubBuffer(component);
        const uint32_t room = buffer.getSubSize(component);
        OrvantisStream::FrameInfo info;
        task->stream->GetNextImage(part, room, info);
        task->timestamp = static_cast<int64_t>(info.timestamp);
        if (info.timestamp == 0) QxSpdLogPrint(kLogError, "!!! Invalid timestamp %lld", 0LL);
        // The check comes after GetNextImage, so a stream beyond the record limit still gives up
        // its block and stays in step; it only gets no image record.
        if (records >= static_cast<std::size_t>(QX_FRAME_MAX_IMAGES)) continue;

        // A leader may announce more pixels than the part took: such an
        // image must not be read as a whole one.
        const uint64_t announced =
            uint64_t{info.width} * info.height * QxBufferLayout::bitsPerPixel(info.pixelFormat) / 8;
        QX_IMAGE_DATA& image = frame.image[records++];
        std::memset(&image, 0, sizeof image);
        image.timestamp = info.timestamp;
        image.imageIndex = 0;
        // At 16 bits per pixel, 640 x 480 announces 614400 bytes. If info.size is 600000, the
        // image is marked QX_ERR_NO_DATA but still listed with its size and buffer. The product is
        // formed in 64 bits, so large dimensions do not wrap in 32.
        image.status = (info.height == 0 || announced > info.size) ? QX_ERR_NO_DATA : 0;
        image.componentID = task->componentId;
        image.size = static_cast<int32_t>(info.size);
        image.buffer = part;
        image.width = static_cast<int32_t>(info.width);
        image.height = static_cast<int32_t>(info.height);
        image.pixelFormat = static_cast<int32_t>(info.pixelFormat);
        image.reserved[0] = static_cast<int32_t>(info.trailer);
    }
    frame.userBuffer = buffer.address();
    frame.bufferSize = buffer.size();
    frame.validCount = static_cast<int32_t>(records);
    return true;
}

void QxGevReceiver::dropOneOnEveryStream(std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    for (auto& task : tasks) task->stream->DropNextImage();
}

void QxGevReceiver::recover(std::vector<std::unique_ptr<StreamReceiver>>& tasks) {
    // A worker that is still receiving owns its stream: only the streams
    // whose workers have a result give up a block and start again.
    for (auto& task : tasks) {
        if (task->result.load() == kPending) continue;
        try {
            task->stream->DropNextImage();
            task->stream->ClearCheckLastFrame();
        } catch (const std::exception& e) {
            QxSpdLogPrint(kLogError, "[%d] stream failed: %s", task->index, describe(e).c_str());
        }
        // Outside the try, so the worker gets its stream back even when the drop failed; it would
        // otherwise wait without end for a restart.
        task->restart();
    }
}

}  // namespace orvantis
