// Frame memory belongs to the application: it lends buffers to a camera, the
// camera's transport (the filler) writes each frame straight into one lent
// buffer, and the application fetches complete frames back.
//
// QxFrameBuffer is one lending of application memory together with the frame
// record its filler writes. QxFrameBufferManager is the camera's pool of lent
// buffers: three first-in-first-out queues (free, filling, full) under one
// mutex and one condition, shared by the filling thread and the fetch.
//
// Taking buffers back. Stop, clear and close take buffers away from a filler
// without its cooperation, in two steps:
//  1. under the manager's mutex each buffer taken away is marked revoked and
//     leaves the queues: from then on its getSubBuffer / getSubSize answer
//     null / 0, no new write guard is valid, and the filler's later
//     doneFillingBuffer on it changes nothing;
//  2. after the mutex has been released, the call waits for a write that a
//     filler makes inside a WriteGuard on such a buffer to end.
// So when setAllEmpty, releaseAll (and the destructor) return, no filler
// writes into the memory of a buffer they took back, and the manager's mutex
// is never held while a filler's write is awaited: fetch, lending and the
// fillers' own calls go on meanwhile. While such a wait lasts, fillers get no
// buffer (allocFillingBuffer answers false), so memory re-lent by setAllEmpty
// is never filled by two fillers at once.
// setAllEmpty re-lends the same memory as a fresh QxFrameBuffer object, so a
// stale reference held by a filler never reaches the buffer's next filler.
//
// Lending the same memory twice is refused: a block that overlaps a block
// still in one of the queues gives -1006 (QX_ERR_INVALID_PARAMETER).
//
// Locks:
//  - The manager's mutex guards the queues, the signal and wake counters, the
//    halt state and the count of revocations in progress (one line per member
//    below). It is taken after the camera mutex and never held while waiting
//    for a buffer's write lock.
//  - A buffer's write lock is held by a filler while it writes image bytes
//    (WriteGuard), and briefly by the second step of a revocation. A filler
//    must not call the manager while it holds a WriteGuard.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "QXApi.h"
#include "buffer/QxBufferLayout.h"

namespace orvantis {

class QxFrameBuffer;
using QxFrameBufferPtr = std::shared_ptr<QxFrameBuffer>;

class QxFrameBuffer {
public:
    // A lending of `size` bytes at `address`; zero frame record, no layout.
    // The object never frees, reads or writes the application's memory itself.
    QxFrameBuffer(uint8_t* address, int32_t size);
    ~QxFrameBuffer();
    QxFrameBuffer(const QxFrameBuffer&) = delete;
    QxFrameBuffer& operator=(const QxFrameBuffer&) = delete;

    // Gives the buffer a layout. 0 when taken; -1020 for an empty layout
    // reference (or a null address with a non-empty layout); -1011 when the
    // layout's volume exceeds the buffer's size (also for any negative size),
    // after the log line "fb layout vol(%d) > bufSize(%d)". On failure the
    // buffer keeps its previous layout.
    int setLayout(const QxBufferLayoutPtr& layout);

    // Size of a component's part; 0 when the layout has no part for it, when
    // the buffer has no layout or when the buffer has been revoked.
    uint32_t getSubSize(int32_t componentID) const;
    // Start of a component's part inside the lent memory; null in the same
    // cases as getSubSize answers 0.
    uint8_t* getSubBuffer(int32_t componentID) const;

    uint8_t* address() const { return m_address; }
    int32_t size() const { return m_size; }
    QxBufferLayoutPtr layout() const { return m_layout; }

    // The frame record. Written by the filler that holds the buffer, read by
    // the fetch that took it; exclusive holding protects it.
    QX_FRAME_DATA& frame() { return m_frame; }
    const QX_FRAME_DATA& frame() const { return m_frame; }

    // True once the buffer has been taken away from its filler (marked under
    // the manager's mutex).
    bool isRevoked() const { return m_revoked.load(std::memory_order_acquire); }

    // Held by a filler while it writes image bytes into the lent memory, so
    // that taking the buffer back waits for a write in progress. Test it
    // before writing: false when the buffer has been revoked.
    class WriteGuard {
    public:
        explicit WriteGuard(const QxFrameBuffer& buffer);
        explicit operator bool() const { return m_valid; }

    private:
        std::unique_lock<std::mutex> m_lock;
        bool m_valid;
    };

private:
    friend class QxFrameBufferManager;

    // First step of taking the buffer away from its filler: no further parts
    // are handed out and no new write guard is valid. Does not wait.
    void markRevoked() { m_revoked.store(true, std::memory_order_release); }
    // Second step: returns once a write in progress inside a WriteGuard has
    // ended. Never called under the manager's mutex.
    void awaitWriter() const;
    // True when [address, address + size) shares a byte with this lending's
    // memory, or both start at the same address.
    bool overlaps(const uint8_t* address, int32_t size) const;

    uint8_t* m_address;          // set at construction
    int32_t m_size;              // set at construction
    QX_FRAME_DATA m_frame;       // owned by whoever holds the buffer out of the queues (filler, then fetch)
    QxBufferLayoutPtr m_layout;  // set while the buffer is free (lending, start); read by its filler
    std::atomic<bool> m_revoked{false};
    mutable std::mutex m_writeMutex;  // held by a filler's WriteGuard
};

class QxFrameBufferManager {
public:
    // Element of the queues: one reference to a lent buffer.
    struct Wrapper {
        QxFrameBufferPtr buffer;
    };

    QxFrameBufferManager();
    virtual ~QxFrameBufferManager();
    QxFrameBufferManager(const QxFrameBufferManager&) = delete;
    QxFrameBufferManager& operator=(const QxFrameBufferManager&) = delete;

    // Gives the layout to every free buffer, front to back. -1016 after the
    // log line "fillingQ or fullQ not empty" while a buffer is being filled or
    // waits to be fetched (nothing changes); the first refusal of setLayout
    // otherwise (the buffers before it have the new layout). On 0 the pool is
    // also open to fillers again (see halt).
    int setBufferLayout(const QxBufferLayoutPtr& layout);

    // Lends a buffer: appends it to the free buffers. -1020 for an empty
    // reference; -1006 when its memory overlaps that of a buffer in any of
    // the three queues (the same memory lent twice would receive two frames
    // at once); nothing changes then. Otherwise 0.
    int emptyEnq(const QxFrameBufferPtr& buffer);

    // For a filler: the free buffer that has waited longest, else the oldest
    // full one (its frame is lost). False when there is neither, while the
    // pool is halted and while a revocation waits for a filler's write;
    // `out` is then unchanged.
    bool allocFillingBuffer(QxFrameBufferPtr& out);

    // For a filler: hands back a buffer from allocFillingBuffer, as free with
    // `discard`, else as full (waking a waiting fetch). Nothing happens when
    // the buffer is not being filled any more (revoked by stop, clear or close).
    void doneFillingBuffer(const QxFrameBufferPtr& buffer, bool discard);

    // Takes the oldest full buffer into `out`, waiting for one once:
    // a negative time-out without limit, otherwise at most `timeoutMs`
    // milliseconds (0: no wait). Returns 0 with `out` set; -1014 (out empty)
    // when the time ran out or the frame that woke the wait was taken back by
    // a filler first; the status given to wakeWaiters or halt when woken by
    // it, or when the pool is halted and holds no full buffer.
    int fullDeq(QxFrameBufferPtr& out, int timeoutMs);

    // Moves every full buffer (oldest first), then every filling buffer, to
    // the back of the free buffers. Filling buffers are revoked and re-lent
    // as fresh objects over the same memory and layout; returns once their
    // fillers' writes in progress have ended.
    void setAllEmpty();

    // Forgets every lent buffer; each is revoked first, and the call returns
    // once a filler's write in progress has ended. A filler's reference keeps
    // its object alive but no longer reaches the memory.
    void releaseAll();

    // Wakes every fetch waiting now; each returns `status` without a buffer.
    void wakeWaiters(int status);

    // Halts the pool until the next successful setBufferLayout (or resume):
    // wakes waiting fetches with `status`, makes later fetches that find no
    // full buffer return `status` at once, and gives no buffer to fillers.
    void halt(int status);
    void resume();

    // Queue lengths (free, filling, full), for diagnostics and tests.
    std::size_t emptyCount() const;
    std::size_t fillingCount() const;
    std::size_t fullCount() const;

private:
    static void moveAll(std::deque<Wrapper>& from, std::deque<Wrapper>& to);
    // First step of a revocation, under m_mutex: marks the taken buffers and
    // keeps fillers from getting buffers until the second step has ended.
    void revokeLocked(const std::vector<QxFrameBufferPtr>& taken);
    // Second step, without m_mutex: waits for the writers of the taken
    // buffers, then lets fillers have buffers again.
    void awaitWriters(const std::vector<QxFrameBufferPtr>& taken);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;  // waited on by fullDeq with m_mutex
    std::deque<Wrapper> m_emptyQ;    // guarded by m_mutex
    std::deque<Wrapper> m_fullQ;     // guarded by m_mutex
    std::deque<Wrapper> m_fillingQ;  // guarded by m_mutex

    uint64_t m_fullSignals = 0;  // guarded by m_mutex: frames handed back as full
    uint64_t m_wakeCount = 0;    // guarded by m_mutex: calls of wakeWaiters and halt
    int m_wakeStatus = 0;        // guarded by m_mutex
    bool m_halted = false;       // guarded by m_mutex
    int m_haltStatus = 0;        // guarded by m_mutex
    int m_revocations = 0;       // guarded by m_mutex: revocations still waiting for a filler's write
};

}  // namespace orvantis
