// The frame receiver of a capturing network camera: it lines the camera's
// GVSP streams (one per image component) up on the same frame and copies one
// block of every stream into one lent frame buffer.
//
// Threads. start() launches the main thread; the main thread starts one worker
// per working stream and joins them all before it ends (also after an
// exception), and stop() joins the main thread. A worker runs one receive
// task at a time: it calls ReceiveImage on its stream until a block is ready
// (result 1) or the stream fails (result -1), signals the main thread and
// waits to be restarted. The main thread touches a stream's blocks only while
// that stream's worker has a result and is not running; it may set a running
// worker's sync mark (a single value the stream reads on its next judgement).
//
// Locking. The main thread first lines the streams up (locking): newer ready
// block ids make the others skip older blocks, and a ready block whose
// timestamp is below the largest seen is dropped. Once every stream holds a
// block of the same time, the first frame is made and from then on every
// round of ready blocks becomes a frame; a failed stream then costs one block
// on every stream.
//
// Time. The main thread's wait for a worker (1000 ms at most), the workers'
// pause between receive calls (1 ms) and the ping interval read the
// injectable GigE Vision clock, so tests step time instead of sleeping.
//
// The working streams and the frame buffer manager belong to the camera; the
// list must not change while the receiver runs (the camera fills it before
// start and empties it only after stop).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gevcam/QxCameraGev.h"

namespace OrvantisStream {
struct FrameInfo;
namespace Gev {
class GevClock;
}
}  // namespace OrvantisStream

namespace orvantis {

class QxFrameBufferManager;

class QxGevReceiver {
public:
    using WorkingStreams = std::vector<QxCameraGev::WorkingStreamInfo>;

    // Longest wait of the main thread for a worker, in microseconds.
    static constexpr int64_t kMainWaitMicros = 1'000'000;
    // Pause of a worker between two receive calls, in microseconds.
    static constexpr int64_t kTaskPauseMicros = 1'000;
    // Ping interval the camera sets before every start, in microseconds.
    static constexpr uint32_t kDefaultPingMicros = 2'000'000;

    QxGevReceiver(const WorkingStreams& streams, QxFrameBufferManager& buffers,
                  std::shared_ptr<OrvantisStream::Gev::GevClock> clock);
    // Stops a running receiver.
    ~QxGevReceiver();
    QxGevReceiver(const QxGevReceiver&) = delete;
    QxGevReceiver& operator=(const QxGevReceiver&) = delete;

    // Starts the main thread unless it runs already; always 0.
    int start();
    // Stops and joins the main thread (which joins the workers) unless the
    // receiver is stopped; always 0.
    int stop();

    // Test hook: when set, the main thread calls it right before it copies
    // a frame into a lent buffer (a test slows the copy down with it). Any
    // thread may set it; null turns it off.
    using CopyHook = void (*)();
    static void setCopyHook(CopyHook hook) { s_copyHook.store(hook); }

    // 0 turns pinging off. Set while the receiver is stopped.
    void setPingInterval(uint32_t micros) { m_pingInterval.store(micros); }
    uint32_t pingInterval() const { return m_pingInterval.load(); }
    bool isRunning() const { return !m_stopped.load(); }

private:
    struct StreamReceiver;

    // Main thread.
    void run();
    void serve(std::vector<std::unique_ptr<StreamReceiver>>& tasks);
    // One pass after a wake-up; true when it ended with making a frame.
    bool lockingPass(std::vector<std::unique_ptr<StreamReceiver>>& tasks);
    bool lockedPass(std::vector<std::unique_ptr<StreamReceiver>>& tasks);
    void makeFrame(std::vector<std::unique_ptr<StreamReceiver>>& tasks);
    // Fills the frame record of the held buffer from every stream; false when
    // the buffer was taken back before the copy could begin.
    bool copyFrame(QxFrameBuffer& buffer, std::vector<std::unique_ptr<StreamReceiver>>& tasks);
    // The recovery after an exception of a pass.
    void recover(std::vector<std::unique_ptr<StreamReceiver>>& tasks);
    void dropOneOnEveryStream(std::vector<std::unique_ptr<StreamReceiver>>& tasks);

    // Worker side.
    void signal();
    bool waitSignal();

    const WorkingStreams& m_streams;
    QxFrameBufferManager& m_buffers;
    std::shared_ptr<OrvantisStream::Gev::GevClock> m_clock;

    std::thread m_thread;  // started by start, joined by stop (lifecycle calls are serialised)
    std::atomic<bool> m_stopped{true};
    std::atomic<uint32_t> m_pingInterval{kDefaultPingMicros};

    std::mutex m_signalMutex;
    std::condition_variable m_signalCond;  // waited on by the main thread with m_signalMutex
    int64_t m_signals = 0;                 // guarded by m_signalMutex: worker ends and stops not yet taken

    static inline std::atomic<CopyHook> s_copyHook{nullptr};

    // Main thread only: the phase and the largest block timestamp seen.
    bool m_locked = false;
    int64_t m_maxTimestamp = 0;
};

}  // namespace orvantis
