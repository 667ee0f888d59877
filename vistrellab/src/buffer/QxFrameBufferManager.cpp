/*
 * Moves lent buffers between the free, filling and full queues under one mutex and takes them back
 * from fillers in two steps. A frame's normal path is emptyEnq, allocFillingBuffer,
 * doneFillingBuffer, fullDeq; after that no queue refers to the buffer, so its memory must be lent
 * again to receive another frame. setAllEmpty, releaseAll and the destructor share one pattern:
 * they collect buffers and call revokeLocked in a scope that holds the mutex, then call
 * awaitWriters after that scope has ended.
 */
#include "buffer/QxFrameBufferManager.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "log/QxSpdLog.h"

namespace orvantis {

// ---- QxFrameBuffer ----------------------------------------------------------

QxFrameBuffer::QxFrameBuffer(uint8_t* address, int32_t size) : m_address(address), m_size(size) {
    std::memset(&m_frame, 0, sizeof(m_frame));
}

QxFrameBuffer::~QxFrameBuffer() {
    m_address = nullptr;
    m_size = 0;
    m_layout.reset();
}

int QxFrameBuffer::setLayout(const QxBufferLayoutPtr& layout) {
    if (!layout) {
        QxSpdLogPrint(5, "fb layout missing");
        return QX_ERR_NULL_POINTER;
    }
    const int64_t volume = layout->volume();
    // Both sides are compared in 64 bits, so a volume beyond the int32_t range is refused instead
    // of wrapping to a negative number. With a volume of 0, a size of 0 passes and a size of -1 is
    // refused.
    if (volume > int64_t{m_size} || m_size < 0) {
        QxSpdLogPrint(5, "fb layout vol(%d) > bufSize(%d)", static_cast<int>(layout->volume()), m_size);
        return QX_ERR_WRONG_SIZE;
    }
    if (m_address == nullptr && volume > 0) {
        QxSpdLogPrint(5, "fb layout vol(%d) for a null buffer", static_cast<int>(layout->volume()));
        return QX_ERR_NULL_POINTER;
    }
    m_layout = layout;
    return 0;
}

uint32_t QxFrameBuffer::getSubSize(int32_t componentID) const {
    if (isRevoked() || !m_layout) {
        return 0;
    }
    const BufferDesc* desc = m_layout->descByID(componentID);
    return desc ? desc->size : 0;
}

uint8_t* QxFrameBuffer::getSubBuffer(int32_t componentID) const {
    // The answer holds for this moment only. A pointer handed out just before a revocation stays
    // in the filler's hands, which is why writing through it also needs a valid WriteGuard.
    if (isRevoked() || !m_layout) {
        return nullptr;
    }
    const BufferDesc* desc = m_layout->descByID(componentID);
    return desc ? m_address + desc->offset : nullptr;
}

void QxFrameBuffer::awaitWriter() const {
    // A guard taken before the mark holds the lock until its write has ended;
    // one taken after it is not valid and writes nothing.
    std::lock_guard<std::mutex> lock(m_writeMutex);
}

// Ranges are half-open: 50 bytes at 100 and a block at 150 do not overlap, since 150 < 150 is
// false, while a block at 149 does. The equal-start test catches blocks of length 0, which share
// no byte. Negative sizes count as 0.
bool QxFrameBuffer::overlaps(const uint8_t* address, int32_t size) const {
    const auto start = reinterpret_cast<uintptr_t>(address);
    const auto ownStart = reinterpret_cast<uintptr_t>(m_address);
    if (start == ownStart) {
        return true;
    }
    const uintptr_t end = start + static_cast<uintptr_t>(size > 0 ? size : 0);
    const uintptr_t ownEnd = ownStart + static_cast<uintptr_t>(m_size > 0 ? m_size : 0);
    return start < ownEnd && ownStart < end;
}

// m_lock is declared before m_valid, so the revoked flag is read with the lock already held. Read
// the other way round, a revocation could mark the buffer and finish awaitWriter between the two,
// leaving a valid guard on memory already taken back.
QxFrameBuffer::WriteGuard::WriteGuard(const QxFrameBuffer& buffer)
    : m_lock(buffer.m_writeMutex), m_valid(!buffer.isRevoked()) {}

// ---- QxFrameBufferManager ---------------------------------------------------

QxFrameBufferManager::QxFrameBufferManager() = default;

QxFrameBufferManager::~QxFrameBufferManager() {
    // A filler that outlives the camera must not reach the memory any more.
    std::vector<QxFrameBufferPtr> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& w : m_fillingQ) {
            taken.push_back(w.buffer);
        }
        revokeLocked(taken);
    }
    awaitWriters(taken);
}

// One call counts as one revocation, however many buffers it takes. awaitWriters must get the same
// list: both skip an empty one, and a mismatch would leave m_revocations off balance.
void QxFrameBufferManager::revokeLocked(const std::vector<QxFrameBufferPtr>& taken) {
    if (taken.empty()) {
        return;
    }
    for (const auto& buffer : taken) {
        buffer->markRevoked();
    }
    ++m_revocations;
}

void QxFrameBufferManager::awaitWriters(const std::vector<QxFrameBufferPtr>& taken) {
    if (taken.empty()) {
        return;
    }
    for (const auto& buffer : taken) {
        buffer->awaitWriter();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A counter rather than a flag, because revocations may overlap: with two running it is 2, and
    // fillers stay shut out until the later one ends.
    --m_revocations;
}

void QxFrameBufferManager::moveAll(std::deque<Wrapper>& from, std::deque<Wrapper>& to) {
    for (auto& w : from) {
        to.push_back(std::move(w));
    }
    // The moved-from wrappers hold null references; left in the queue, they would be dereferenced
    // by the next overlap scan in emptyEnq.
    from.clear();
}

int QxFrameBufferManager::setBufferLayout(const QxBufferLayoutPtr& layout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fillingQ.empty() || !m_fullQ.empty()) {
        QxSpdLogPrint(5, "fillingQ or fullQ not empty");
        return QX_ERR_BUSY;
    }
    for (auto& w : m_emptyQ) {
        const int status = w.buffer->setLayout(layout);
        if (status != 0) {
            return status;
        }
    }
    m_halted = false;
    return 0;
}

int QxFrameBufferManager::emptyEnq(const QxFrameBufferPtr& buffer) {
    if (!buffer) {
        return QX_ERR_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto* queue : {&m_emptyQ, &m_fillingQ, &m_fullQ}) {
        for (const auto& w : *queue) {
            if (w.buffer->overlaps(buffer->address(), buffer->size())) {
                QxSpdLogPrint(5, "Buffer at %p (%d bytes) refused: its memory is lent already",
                              static_cast<void*>(buffer->address()), static_cast<int>(buffer->size()));
                return QX_ERR_INVALID_PARAMETER;
            }
        }
    }
    m_emptyQ.push_back(Wrapper{buffer});
    return 0;
}

bool QxFrameBufferManager::allocFillingBuffer(QxFrameBufferPtr& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_halted || m_revocations > 0) {
        return false;
    }
    // Recycling a full buffer does not lower m_fullSignals, so a fetch that was already signalled
    // can wake to an empty m_fullQ.
    std::deque<Wrapper>* source = !m_emptyQ.empty() ? &m_emptyQ : !m_fullQ.empty() ? &m_fullQ : nullptr;
    if (source == nullptr) {
        return false;
    }
    m_fillingQ.push_back(std::move(source->front()));
    source->pop_front();
    out = m_fillingQ.back().buffer;
    return true;
}

void QxFrameBufferManager::doneFillingBuffer(const QxFrameBufferPtr& buffer, bool discard) {
    if (!buffer) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_fillingQ.begin(); it != m_fillingQ.end(); ++it) {
        // Matching is by object, not by memory address: after setAllEmpty a fresh object covers
        // the same address, and a late call with the old object must not hand that one back.
        if (it->buffer.get() != buffer.get()) {
            continue;
        }
        if (discard) {
            m_emptyQ.push_back(std::move(*it));
        } else {
            m_fullQ.push_back(std::move(*it));
            ++m_fullSignals;
            m_cond.notify_one();
        }
        m_fillingQ.erase(it);
        return;
    }
}

int QxFrameBufferManager::fullDeq(QxFrameBufferPtr& out, int timeoutMs) {
    out.reset();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fullQ.empty()) {
        if (m_halted) {
            return m_haltStatus;
        }
        if (timeoutMs == 0) {
            return QX_ERR_TIMEOUT;
        }
        // Wait once: until a frame is handed back as full, a wake call, or
        // the time-out. Spurious wake-ups do not end the wait.
        const uint64_t signals = m_fullSignals;
        const uint64_t wakes = m_wakeCount;
        // Counters decide, not the queue's contents. If m_fullSignals was 7 on entry and a frame
        // makes it 8, the wait ends even when a filler has already recycled that frame.
        auto ended = [&] { return m_fullSignals != signals || m_wakeCount != wakes; };
        if (timeoutMs < 0) {
            m_cond.wait(lock, ended);
        } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) {
            return QX_ERR_TIMEOUT;
        }
        // A wake call wins over a frame that arrived during the same wait; the frame stays in
        // m_fullQ.
        if (m_wakeCount != wakes) {
            return m_wakeStatus;
        }
        if (m_fullQ.empty()) {
            // A filler took the new frame back before this fetch ran again.
            return QX_ERR_TIMEOUT;
        }
    }
    out = std::move(m_fullQ.front().buffer);
    m_fullQ.pop_front();
    return 0;
}

void QxFrameBufferManager::setAllEmpty() {
    std::vector<QxFrameBufferPtr> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        moveAll(m_fullQ, m_emptyQ);
        for (auto& w : m_fillingQ) {
            const QxFrameBuffer& held = *w.buffer;
            // The old object is not reused, because clearing its revoked mark would make a late
            // filler's guard valid again. The fresh one also starts with a zeroed frame record.
            auto fresh = std::make_shared<QxFrameBuffer>(held.m_address, held.m_size);
            fresh->m_layout = held.m_layout;
            taken.push_back(w.buffer);
            m_emptyQ.push_back(Wrapper{std::move(fresh)});
        }
        m_fillingQ.clear();
        revokeLocked(taken);
    }
    awaitWriters(taken);
}

void QxFrameBufferManager::releaseAll() {
    std::vector<QxFrameBufferPtr> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto* queue : {&m_emptyQ, &m_fullQ, &m_fillingQ}) {
            for (auto& w : *queue) {
                // The references in `taken` keep each object, and the write mutex inside it, alive
                // until awaitWriters has finished.
                taken.push_back(std::move(w.buffer));
            }
            queue->clear();
        }
        revokeLocked(taken);
    }
    awaitWriters(taken);
}

void QxFrameBufferManager::wakeWaiters(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_wakeCount;
    m_wakeStatus = status;
    m_cond.notify_all();
}

// The wake status ends fetches that wait now; the halt status answers later ones that find no full
// buffer.
void QxFrameBufferManager::halt(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halted = true;
    m_haltStatus = status;
    ++m_wakeCount;
    m_wakeStatus = status;
    m_cond.notify_all();
}

void QxFrameBufferManager::resume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halted = false;
}

std::size_t QxFrameBufferManager::emptyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_emptyQ.size();
}

std::size_t QxFrameBufferManager::fillingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fillingQ.size();
}

std::size_t QxFrameBufferManager::fullCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fullQ.size();
}

}  // namespace orvantis
