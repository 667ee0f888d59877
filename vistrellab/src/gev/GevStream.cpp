/*
 * Receives the packets of one stream channel, sorts them into blocks by id, and decides when the
 * oldest block is given to the caller. A datagram goes through placeLocked, which finds or makes
 * its block, checks it and lets a format handler store the body. ReceiveImage sizes the blocks,
 * then judges the head through CheckFirstFrame; on 1 the caller takes the image with GetNextImage.
 * Packets arrive either from a drain thread in batches or from the calling thread's own socket
 * reads, and both ways share the blocks, the expected id and the resend queue under m_mutex.
 * Resend ranges are queued under that lock and sent after it is released. Open must come first,
 * and an image size must be announced before blocks have slots to fill.
 */
#include "gev/GevStream.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "gev/GevDevice.h"
#include "gev/GvspCodes.h"
#include "gev/NetAdditions.h"
#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {

constexpr int kLogDebug = 2;
constexpr int kLogInfo = 3;
constexpr int kLogWarning = 4;
constexpr int kLogError = 5;

// Callers of placeLocked test only for a negative result, so kPlaced also stands for packets that
// were dropped. It shares the value 0 with kNothingReady, but the first belongs to placing and the
// second to judging.
constexpr int kNothingReady = 0;
constexpr int kReady = 1;
constexpr int kNotAcceptable = -1;
constexpr int kPlaced = 0;
constexpr double kPercent = 100.0;

// Header and body fields are big-endian: the bytes 0x12 0x34 read as 0x1234, and three bytes 00 01
// 02 read as 258. These helpers check no length, so callers must know the bytes are there.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]}; }
uint32_t be32(const uint8_t* p) {
    // The first byte is widened before the shift: as a promoted int, a value of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Bytes and slots sizes that do not fit 32 bits are cut to the largest
// value; no device sends images that large.
uint32_t clamp32(uint64_t v) {
    // The comparison is done in 64 bits before narrowing, so 4294967296 becomes 4294967295 and not
    // 0.
    return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

// The kernel's cap on socket buffers asked without privilege, as its
// setting reads ("unknown" when it cannot be read).
std::string receiveBufferLimit() {
    std::ifstream file(Gvsp::kReceiveBufferLimitFile);
    std::string value;
    // The extraction fails for a file that did not open as well as for an empty one, so both give
    // the same answer.
    if (!(file >> value)) return "unknown";
    return value;
}

}  // namespace

GevStream::GevStream(GevDevice& device, std::string streamName, int channel)
    : m_device(device), m_channel(channel), m_socket(Poco::Net::SocketAddress::IPv4), m_buffer(Gvsp::kMaxDatagram) {
    // The name belongs to the base class, so it is assigned here and not in the initializer list.
    name = std::move(streamName);
    m_socket.bind(Poco::Net::SocketAddress(m_device.hostAddress(), 0));
    askReceiveBuffer();
}

// The thread must be joined before any member goes. Members are destroyed in reverse order, so the
// blocks and m_mutex would vanish before m_drain while its callback still used them.
GevStream::~GevStream() { stopReceiveThread(); }

void GevStream::askReceiveBuffer() {
    const int fd = m_socket.impl()->sockfd();
    const int asked = Gvsp::kSocketBufferBytes;
    // The forced size passes the kernel's cap where the process may; else
    // the ordinary request, which the cap cuts.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked) != 0) {
        QxSpdLogPrint(kLogWarning, "[%d]socket receive buffer: %s", m_channel, std::strerror(errno));
    }
    // The size is read back because the kernel may cut the ordinary request and still report
    // success.
    m_receiveBufferBytes = m_socket.getReceiveBufferSize();
    QxSpdLogPrint(kLogDebug, "[%d]socket receive buffer %d bytes (asked %d)", m_channel, m_receiveBufferBytes, asked);
    // The kernel reports twice the size it granted (its own bookkeeping
    // share), so a granted request reads at least the size asked.
    if (m_receiveBufferBytes < asked) {
        QxSpdLogPrint(kLogWarning,
                      "[%d]socket receive buffer is %d bytes, less than the %d bytes a stream needs: raise "
                      "net.core.rmem_max (now %s)",
                      m_channel, m_receiveBufferBytes, asked, receiveBufferLimit().c_str());
    }
}

int64_t GevStream::now() const { return m_device.clock()->nowMicros(); }

// A time that was never set counts as passed. The comparison is strict: with since 1000 and micros
// 500 the answer is false at 1500 and true at 1501.
bool GevStream::passed(const TimePoint& since, int64_t micros) const { return !since || now() - *since > micros; }

void GevStream::UpdateParams() {
    QxSpdLogPrint(kLogDebug, "[%d]update params", m_channel);
    // Each channel has its own register block, so the packet size register of channel 2 lies two
    // strides above that of channel 0.
    const uint32_t address = Gvsp::kChannelPacketSize + DeviceReg::kChannelStride * static_cast<uint32_t>(m_channel);
    uint32_t value = m_device.readOne(address);
    QxSpdLogPrint(kLogDebug, "[%d]SCPS 0x%x", m_channel, value);
    uint32_t packetSize = value & Gvsp::kPacketSizeMask;
    if (packetSize <= Gvsp::kPacketOverhead) {
        QxSpdLogPrint(kLogWarning,
                      "[%d]packet size %d less than GEV_GVSP_PACKET_PROTOCOL_OVERHEAD, set to default packet size %d",
                      m_channel, static_cast<int>(packetSize), static_cast<int>(Gvsp::kDefaultPacketSize));
        m_device.writeOne(address, Gvsp::kDefaultPacketSize);
        value = m_device.readOne(address);
        packetSize = value & Gvsp::kPacketSizeMask;
        // The value is read back because the device may refuse the write. Past this point the
        // packet size exceeds the overhead, so m_packetPayloadSize is at least 1 and ReceiveImage
        // can divide by it.
        if (packetSize <= Gvsp::kPacketOverhead) {
            QxSpdLogPrint(kLogError, "GVSP set packet size failed");
            throw Poco::IOException("GVSP set packet size failed");
        }
    }
    m_packetPayloadSize = packetSize - Gvsp::kPacketOverhead;
    QxSpdLogPrint(kLogDebug, "[%d]packet size is %d, packet_payload size is %d", m_channel,
                  static_cast<int>(packetSize), static_cast<int>(m_packetPayloadSize));
}

void GevStream::Open(bool resend) {
    // The thread goes first: the steps after it change m_packetPayloadSize and m_resend without
    // the lock and empty the socket, which a running thread would be reading.
    stopReceiveThread();
    UpdateParams();
    m_resend = resend;
    // Packets left from an earlier session are cleared here, before relocking, since the first
    // packet seen afterwards decides which block id is expected.
    Orvantis::Net::clearRecvBuffer(m_socket);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With both sizes at zero, the next ReceiveImage has to announce an image size again, and
        // until then no receive thread starts.
        m_expectedPayloadSize = 0;
        m_slotCount = 0;
        m_blocks.clear();
        // m_nextExpected and m_latest keep their old values; this flag makes the first packets set
        // them anew.
        m_relock = true;
        m_rejected = false;
        m_placeFailure = nullptr;
        m_resends.clear();
    }
    ClearCheckLastFrame();
    // This call comes before connect, which needs the device address and source port it is handed
    // to fill in. Connecting a datagram socket makes the kernel deliver only that peer's packets
    // and lets PingRemote send without naming an address.
    m_device.OpenStream(m_channel, m_socket, m_deviceAddress, m_sourcePort);
    m_socket.connect(Poco::Net::SocketAddress(m_deviceAddress, static_cast<uint16_t>(m_sourcePort)));
    // Set last, because the receive loops and startReceiveThread do nothing while the stream is
    // not open.
    m_open = true;
}

void GevStream::Close() {
    {
        // The flag changes under the mutex so that a receive call cannot test it, find it open,
        // and then go to sleep after the notification has already gone out.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    m_placed.notify_all();
    // The receive thread is joined before the channel is closed. Blocks still held stay in the map
    // until the next Open forgets them.
    stopReceiveThread();
    m_device.CloseStream(m_channel);
}

void GevStream::startReceiveThread() {
    std::lock_guard<std::mutex> lock(m_drainMutex);
    // A second start is a no-op, and so is one that comes after Close. The caller must have
    // released m_mutex.
    if (m_drain || !m_open) return;
    m_drain = std::make_unique<GvspDrain>(m_channel, m_socket.impl()->sockfd(),
                                          [this](std::span<const GvspDrain::Datagram> batch) { placeBatch(batch); });
    m_threaded = true;
}

// The caller must not hold m_mutex: stop waits for the thread, which may itself be waiting for
// that mutex in placeBatch. Calling this without a running thread does no harm.
void GevStream::stopReceiveThread() {
    std::lock_guard<std::mutex> lock(m_drainMutex);
    m_threaded = false;
    if (!m_drain) return;
    m_drain->stop();
    m_drain.reset();
}

uint32_t GevStream::expectedPayloadSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_expectedPayloadSize;
}

uint32_t GevStream::slotCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slotCount;
}

uint16_t GevStream::nextExpectedId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // While m_relock is set this can still be the id from before, until the next packet replaces
    // it.
    return m_nextExpected;
}

uint16_t GevStream::latestBlockId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The newest id, in wrapping order, from which a packet was really placed. Empty blocks made
    // for lost or synced ids do not move it.
    return m_latest;
}

std::size_t GevStream::heldBlocks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

uint32_t GevStream::GetPayloadSize() {
    throw Poco::NotImplementedException("Not implemented GevStream::GetPayloadSize yet");
}

void GevStream::PingRemote() {
    try {
        m_socket.sendBytes(Gvsp::kPing, sizeof Gvsp::kPing);
    } catch (...) {
        // a lost ping changes nothing
    }
}

std::shared_ptr<GevFrame> GevStream::FindFrame(uint16_t blockId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The returned pointer keeps the block alive and out of the free list, but once the lock is
    // released the receive thread may go on changing its contents.
    return findLocked(blockId);
}

std::optional<uint32_t> GevStream::FirstMissing(uint16_t blockId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::shared_ptr<GevFrame> block = findLocked(blockId);
    if (!block) return std::nullopt;
    return block->firstMissing;
}

std::shared_ptr<GevFrame> GevStream::findLocked(uint16_t blockId) const {
    const auto it = m_blocks.find(GevBlockId(blockId));
    return it == m_blocks.end() ? nullptr : it->second;
}

bool GevStream::keepsHeldOrder(uint16_t blockId) const {
    if (m_blocks.empty()) return true;
    const uint16_t first = m_blocks.begin()->first;
    const uint16_t last = m_blocks.rbegin()->first;
    // Differences are taken modulo 65536, so they hold across the wrap: with first 65534 and last
    // 2 the span is 4, and a new id 5 stretches it to 7. An id between the two ends leaves the
    // span as it is.
    uint16_t span = static_cast<uint16_t>(last - first);
    if (GevBlockId::before(blockId, first)) {
        span = static_cast<uint16_t>(last - blockId);
    } else if (GevBlockId::before(last, blockId)) {
        span = static_cast<uint16_t>(blockId - first);
    }
    return span < Gvsp::kHeldIdSpan;
}

// Makes an empty block and enters it in the map, or returns null, in which case the caller drops
// the packet. The order check has to come before the insertion, because the map's comparison is no
// valid order once ids lie too far apart.
std::shared_ptr<GevFrame> GevStream::createBlock(uint16_t blockId) {
    if (!keepsHeldOrder(blockId)) {
        QxSpdLogPrint(kLogWarning, "[%d]block(%d) too far from held blocks(%d..%d)", m_channel, blockId,
                      m_blocks.begin()->first.value(), m_blocks.rbegin()->first.value());
        return nullptr;
    }
    if (m_blocks.size() >= Gvsp::kMaxQueuedBlocks) {
        QxSpdLogPrint(kLogWarning, "[%d]block(%d) not made: %d blocks wait to be handed out", m_channel, blockId,
                      static_cast<int>(m_blocks.size()));
        return nullptr;
    }
    std::shared_ptr<GevFrame> block;
    if (m_freeBlocks.empty()) {
        block = std::make_shared<GevFrame>(blockId);
    } else {
        // A reused block keeps its old contents until reset gives it the new id, so that must
        // happen before anything else touches it.
        block = std::move(m_freeBlocks.back());
        m_freeBlocks.pop_back();
        block->reset(blockId);
    }
    block->setMaxBufferSize(m_expectedPayloadSize, m_slotCount);
    // Only a first value: when an older block leaves, the new head gets a fresh time, so the
    // timeout measures time spent as head and not time spent held.
    block->headSince = now();
    m_blocks[GevBlockId(blockId)] = block;
    ++m_news;
    return block;
}

void GevStream::recycle(std::shared_ptr<GevFrame> block) {
    // A count of 1 means only this parameter holds the block, so callers must move their pointer
    // in and have removed the map entry. A block someone got from FindFrame is not reused, since a
    // reset would change it under that reader.
    if (block && block.use_count() == 1 && m_freeBlocks.size() < Gvsp::kFreeBlocks) {
        m_freeBlocks.push_back(std::move(block));
    }
}

// ---- placing one packet ----

int GevStream::placeDatagram(const uint8_t* datagram, std::size_t length) {
    Lock lock(m_mutex);
    const int placed = placeLocked(datagram, length);
    flushResends(lock);
    return placed;
}

void GevStream::placeBatch(std::span<const GvspDrain::Datagram> batch) {
    bool news = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_placingBatch = true;
        // The counter is compared at the end to tell whether this batch made or completed a block,
        // whatever number of packets it held.
        const uint64_t newsBefore = m_news;
        for (const GvspDrain::Datagram& datagram : batch) {
            try {
                if (placeLocked(datagram.bytes, datagram.length) < 0) m_rejected = true;
            } catch (...) {
                // Reported by the next receive call, as if it had read the
                // packet itself; the packets after it are placed.
                if (!m_placeFailure) m_placeFailure = std::current_exception();
            }
        }
        m_placingBatch = false;
        // Once per batch rather than after every packet.
        if (m_resend && m_blocks.size() > 1) queueMissingPackets();
        // m_batchResends is empty at this point, so the swap empties the shared queue while the
        // lock is held and the sending below needs no lock.
        m_batchResends.swap(m_resends);
        news = m_news != newsBefore || m_rejected || m_placeFailure;
    }
    // The receive call is woken only when its judgement may change; its
    // time rules wake it anyway.
    if (news) m_placed.notify_all();
    if (m_batchResends.empty()) return;
    // Sent at once unless the control channel is busy with an exchange:
    // then the receive call sends the rest, and this thread never waits.
    std::size_t sent = 0;
    while (sent < m_batchResends.size()) {
        const ResendRange& r = m_batchResends[sent];
        // Sending stops at the first refusal, so the ranges keep their order.
        if (!m_device.TryResend(static_cast<uint16_t>(m_channel), r.blockId, r.first, r.last)) break;
        ++sent;
    }
    if (sent < m_batchResends.size()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unsent ranges go ahead of those queued meanwhile: with five ranges and two sent, the
        // last three return to the front of the queue.
        m_resends.insert(m_resends.begin(), m_batchResends.begin() + static_cast<std::ptrdiff_t>(sent),
                         m_batchResends.end());
    }
    m_batchResends.clear();
}

// Checks a packet in steps, each relying on the one before: header length, flags, block, slot
// range, duplicates, status, then the body by format. Dropped packets return 0 and leave their
// slot missing; only the extended-id flag gives -1.
int GevStream::placeLocked(const uint8_t* datagram, std::size_t length) {
    if (length < Gvsp::kHeaderSize) {
        QxSpdLogPrint(kLogError, "[%d]short gvsp packet %d", m_channel, static_cast<int>(length));
        return kPlaced;
    }
    const uint8_t formatByte = datagram[Gvsp::kFormatOffset];
    if (formatByte & Gvsp::kExtendedIdFlag) {
        QxSpdLogPrint(kLogError, "[%d]received gvsp packet with EI", m_channel);
        return kNotAcceptable;
    }
    const uint16_t status = be16(datagram + Gvsp::kStatusOffset);
    const uint16_t blockId = be16(datagram + Gvsp::kBlockIdOffset);
    const uint32_t packetId = be24(datagram + Gvsp::kPacketIdOffset);
    // While relocking, the expected id follows each packet, so none is refused as too old. The
    // state ends only once a packet has really been placed.
    if (m_relock) m_nextExpected = blockId;

    if (status & Gvsp::kStatusDropUntil) {
        QxSpdLogPrint(kLogError, "[%d]Drop frame until %d, not support yet", m_channel, blockId);
    }
    if (status & Gvsp::kStatusResendRangeError) {
        QxSpdLogPrint(kLogError, "[%d]Resend range error, not support yet", m_channel);
    }

    std::shared_ptr<GevFrame> block = findLocked(blockId);
    if (block) {
        // A block that has been judged takes no more packets, so its counts stay as they were when
        // the verdict was made.
        if (block->state != GevFrame::kFilling) {
            QxSpdLogPrint(kLogDebug, "[%d]Got pkt(%d) on unfilling(%d) block(%d)", m_channel,
                          static_cast<int>(packetId), block->state, blockId);
            return kPlaced;
        }
    } else if (GevBlockId::before(blockId, m_nextExpected)) {
        QxSpdLogPrint(kLogDebug, "[%d]Got ghost block(%d/%d) pkt(%d)", m_channel, blockId, m_nextExpected,
                      static_cast<int>(packetId));
        return kPlaced;
    } else {
        block = createBlock(blockId);
        if (!block) return kPlaced;
    }
    // Set before the checks below, so even a duplicate or out-of-range packet counts as a sign of
    // life and puts off resend requests and the quiet rules.
    block->lastPacket = now();

    if (packetId >= block->slotCount()) {
        QxSpdLogPrint(kLogError, "[%d]Outof range pkt(%d)", m_channel, static_cast<int>(packetId));
        return kPlaced;
    }
    // Ids below firstMissing are all placed, so the first test settles most duplicates without
    // looking at the slot. A packet counted twice would spoil the block's totals.
    if (packetId < block->firstMissing || block->placed(packetId)) {
        QxSpdLogPrint(kLogDebug, "[%d]Got redundant pkt(%d)", m_channel, static_cast<int>(packetId));
        return kPlaced;
    }
    const std::size_t bodySize = length - Gvsp::kHeaderSize;
    if (status & Gvsp::kStatusResent) {
        QxSpdLogPrint(kLogDebug, "[%d]Got resend packet (%d, %d)", m_channel, blockId, static_cast<int>(packetId));
    } else if (status != Gvsp::kStatusSuccess) {
        QxSpdLogPrint(kLogError, "[%d]packet at (%d, %d) error %d bodysize(%d)", m_channel, blockId,
                      static_cast<int>(packetId), status, static_cast<int>(bodySize));
        return kPlaced;
    }
    ++packetsReceived;

    const uint8_t* body = datagram + Gvsp::kHeaderSize;
    // The handlers throw on a malformed body before markPlaced is reached, so such a packet leaves
    // its slot open.
    switch (formatByte & Gvsp::kFormatMask) {
    case Gvsp::kFormatLeader:
        QxSpdLogPrint(kLogDebug, "[%d]got leader packet", m_channel);
        HandleNormalLeaderPacket(*block, packetId, body, bodySize);
        break;
    case Gvsp::kFormatTrailer:
        QxSpdLogPrint(kLogDebug, "[%d]got trailer packet", m_channel);
        HandleNormalTrailerPacket(*block, packetId, body, bodySize);
        break;
    case Gvsp::kFormatPayload:
        HandleNormalPayloadPacket(*block, packetId, body, bodySize);
        break;
    default:
        QxSpdLogPrint(kLogError, "[%d]unknown packet format %d", m_channel, formatByte & Gvsp::kFormatMask);
        return kPlaced;
    }

    // After a relock the old m_latest has no relation to the new ids, so it is overwritten without
    // a comparison. Otherwise it only moves forward, and late packets of older blocks leave it
    // alone.
    if (m_relock) {
        m_relock = false;
        m_latest = blockId;
    } else if (GevBlockId::before(m_latest, blockId)) {
        m_latest = blockId;
    }
    block->markPlaced(packetId);
    // This comes after the handlers because a trailer may have changed the slot count: a trailer
    // with id 9 leaves 10 slots, and the block is full once firstMissing reaches 10.
    if (block->firstMissing >= block->slotCount()) ++m_news;
    if (m_resend && m_blocks.size() > 1 && !m_placingBatch) queueMissingPackets();
    return kPlaced;
}

void GevStream::HandleNormalLeaderPacket(GevFrame& block, uint32_t packetId, const uint8_t* body, std::size_t size) {
    if (packetId != Gvsp::kLeaderPacketId) {
        QxSpdLogPrint(kLogError, "[%d]Got GVSP leader packet with non-zero packet id", m_channel);
        throw Poco::DataException("Wrong GVSP leader packet id");
    }
    // The payload type lies inside the fixed body; a short body is caught
    // by the size check, so read it only when it is there.
    const uint16_t payloadType =
        size >= Gvsp::kLeaderPayloadTypeOffset + 2 ? be16(body + Gvsp::kLeaderPayloadTypeOffset) : 0;
    if (payloadType != Gvsp::kPayloadTypeImage) {
        QxSpdLogPrint(kLogError, "[%d]Unsupport payload type %d", m_channel, payloadType);
        throw Poco::DataException("Unsupport GVSP payload type");
    }
    if (size != Gvsp::kLeaderBodySize) {
        QxSpdLogPrint(kLogError, "[%d]Got GVSP leader packet body wrong size %d/%d", m_channel, static_cast<int>(size),
                      static_cast<int>(Gvsp::kLeaderBodySize));
        throw Poco::DataException("Wrong GVSP leader packet size");
    }
    // The high half is widened before the shift, which a 32-bit value could not take.
    // CheckFirstFrame later reads a timestamp of 0 as a sign that no leader came.
    block.timestamp =
        (uint64_t{be32(body + Gvsp::kLeaderTimestampHighOffset)} << 32) | be32(body + Gvsp::kLeaderTimestampLowOffset);
    block.pixelFormat = be32(body + Gvsp::kLeaderPixelFormatOffset);
    block.width = be32(body + Gvsp::kLeaderWidthOffset);
    block.height = be32(body + Gvsp::kLeaderHeightOffset);
    block.offsetX = be32(body + Gvsp::kLeaderOffsetXOffset);
    block.offsetY = be32(body + Gvsp::kLeaderOffsetYOffset);
    block.paddingX = be16(body + Gvsp::kLeaderPaddingXOffset);
    block.paddingY = be16(body + Gvsp::kLeaderPaddingYOffset);
    // A leader with zero height announces no image, so the block gets its own slot count and does
    // not wait for the packets of a full image.
    if (block.height == 0) block.setMaxBufferSize(m_expectedPayloadSize, Gvsp::kImagelessBlockSlots);
}

void GevStream::HandleNormalPayloadPacket(GevFrame& block, uint32_t packetId, const uint8_t* body, std::size_t size) {
    const uint32_t slots = block.slotCount();
    // Id 0 is the leader's and the last slot the trailer's: with 10 slots, payload ids run from 1
    // to 8.
    if (packetId == Gvsp::kLeaderPacketId || packetId + 1 >= slots) {
        QxSpdLogPrint(kLogError, "[%d]Got GVSP payload packet with packet id %d out of range[1-%d)", m_channel,
                      static_cast<int>(packetId), static_cast<int>(slots) - 1);
        throw Poco::DataException("Wrong GVSP payload packet id");
    }
    // A shorter body is accepted, since the end of an image need not fill a packet. A longer one
    // would run into the next packet's place.
    if (size > m_packetPayloadSize) {
        QxSpdLogPrint(kLogError, "[%d]Got GVSP payload packet wrong size %d/%d", m_channel, static_cast<int>(size),
                      static_cast<int>(m_packetPayloadSize));
        throw Poco::DataException("Wrong GVSP payload packet size");
    }
    // Payload ids start at 1, so with 1000 bytes per packet, packet 3 goes to offset 2000. The
    // product is formed in 64 bits so that a high id cannot wrap.
    block.fillPacket(uint64_t{packetId - 1} * m_packetPayloadSize, static_cast<uint32_t>(size), body);
}

void GevStream::HandleNormalTrailerPacket(GevFrame& block, uint32_t packetId, const uint8_t* body, std::size_t size) {
    if (size != Gvsp::kTrailerBodySize) {
        QxSpdLogPrint(kLogError, "[%d]Got GVSP trailer packet body wrong size %d/%d", m_channel, static_cast<int>(size),
                      static_cast<int>(Gvsp::kTrailerBodySize));
        throw Poco::DataException("Wrong GVSP trailer packet size");
    }
    block.trailerWord = be16(body + Gvsp::kTrailerWordOffset);
    // The trailer fixes the block's length: its own id ends the slots, and
    // the data holds one packet payload per id before it.
    block.setMaxBufferSize(clamp32(uint64_t{packetId} * m_packetPayloadSize), packetId + 1);
}

// ---- resend ----

void GevStream::SendMissingPackets() {
    Lock lock(m_mutex);
    queueMissingPackets();
    flushResends(lock);
}

void GevStream::queueMissingPackets() {
    if (!m_resend) return;
    // One pass asks for at most one round's ranges over all blocks, oldest
    // first; a block left out is asked for in the next pass.
    uint32_t room = Gvsp::kResendRangesPerRound;
    for (auto& [id, block] : m_blocks) {
        if (room == 0) break;
        // queueMissingOf never returns more than the room it was given, so this unsigned
        // subtraction cannot wrap.
        room -= queueMissingOf(*block, room);
    }
}

// Turns runs of empty slots into inclusive ranges: with slots 2, 3 and 5 empty it queues 2..3 and
// 5..5. The checks before the scan hold back blocks that are judged, still receiving, asked for
// too recently or out of rounds.
uint32_t GevStream::queueMissingOf(GevFrame& block, uint32_t room) {
    if (block.state != GevFrame::kFilling) return 0;
    if (!passed(block.lastPacket, Gvsp::kResendQuietMicros)) return 0;
    if (block.resendRounds >= Gvsp::kResendRounds) return 0;
    // The spacing is the base for the first two rounds and then doubles: after 2 rounds the wait
    // is twice the base, after 3 four times.
    const uint32_t backOff = block.resendRounds > 1 ? block.resendRounds - 1 : 0;
    if (!passed(block.lastResend, Gvsp::kResendSpacingMicros << backOff)) return 0;
    const uint32_t slots = block.slotCount();
    uint32_t ranges = 0;
    // A round that reached its limit left the rest to this one.
    const bool goesOn = block.resendFrom > block.firstMissing;
    // Resent packets may have moved firstMissing beyond the saved place since the last pass, so
    // the later of the two is used.
    uint32_t i = std::max(block.firstMissing, block.resendFrom);
    block.resendFrom = 0;
    while (i < slots) {
        if (block.slots[i]) {
            ++i;
            continue;
        }
        if (ranges == room) {
            // With room for two ranges and three gaps, the start of the third gap is saved here
            // and the next pass begins there.
            block.resendFrom = i;
            break;
        }
        const uint32_t first = i;
        while (i < slots && !block.slots[i]) ++i;
        m_resends.push_back({block.blockId, first, i - 1});
        ++ranges;
        block.lastResend = now();
    }
    // The budget counts passes over the whole block: going on with the rest
    // of a pass is no new round.
    if (ranges > 0 && !goesOn) ++block.resendRounds;
    return ranges;
}

// The lock is held again on return and also when a request throws, so callers can carry on either
// way. Blocks may have come, gone or changed meanwhile, so nothing read from the map before the
// call should be relied on after it.
void GevStream::flushResends(Lock& lock) {
    if (m_resends.empty()) return;
    std::vector<ResendRange> ranges;
    ranges.swap(m_resends);
    lock.unlock();
    try {
        for (const ResendRange& r : ranges) {
            m_device.Resend(static_cast<uint16_t>(m_channel), r.blockId, r.first, r.last);
        }
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
}

// ---- judging and handing out ----

int GevStream::ReceiveImage(uint32_t imageSize) {
    Lock lock(m_mutex);
    // The announced size only grows; a smaller one leaves the slots as they are. Blocks already
    // made keep the count they were given.
    if (imageSize > m_expectedPayloadSize && m_packetPayloadSize > 0) {
        m_expectedPayloadSize = imageSize;
        m_slotCount =
            clamp32((uint64_t{imageSize} + m_packetPayloadSize - 1) / m_packetPayloadSize + Gvsp::kFramingSlots);
    }
    // The receive thread starts with the first receive call: from then on
    // every block it makes gets the slots of the announced size, and what
    // came before waits in the socket.
    if (m_useReceiveThread && !m_threaded && m_slotCount > 0) {
        // The lock is released because m_drainMutex must not be taken under m_mutex:
        // stopReceiveThread holds it while joining a thread that may need m_mutex.
        lock.unlock();
        startReceiveThread();
        lock.lock();
    }
    return m_threaded ? receiveFromThread(lock) : receiveFromSocket(lock);
}

int GevStream::receiveFromThread(Lock& lock) {
    for (;;) {
        if (!m_open) return kNothingReady;
        // The stored exception is cleared as it is thrown, so one malformed packet is reported by
        // one receive call.
        if (m_placeFailure) std::rethrow_exception(std::exchange(m_placeFailure, nullptr));
        if (m_rejected) {
            m_rejected = false;
            return kNotAcceptable;
        }
        // Taken before judging, because judging may make a block and flushResends opens the lock.
        // News from either then differs from this value, so the wait ends at once and the head is
        // judged again.
        const uint64_t seen = m_news;
        const int judged = CheckFirstFrame();
        try {
            flushResends(lock);
        } catch (const Poco::Exception& e) {
            QxSpdLogPrint(kLogDebug, "poll/receive exception: %s", e.name());
            return kNotAcceptable;
        }
        if (judged != kNothingReady) return judged;
        m_device.clock()->waitArrival(m_placed, lock, Gvsp::kReceiveWaitMicros, [this, seen] {
            return m_news != seen || m_rejected || m_placeFailure || !m_open;
        });
        // Something changed during the wait, so the head is judged again before any resend is
        // considered.
        if (m_news != seen || m_rejected || m_placeFailure) continue;
        if (!m_open) return kNothingReady;
        try {
            // The wait ran out with nothing new, the moment when packets still missing are likely
            // lost. This is also where a lone block gets its requests.
            if (m_resend) {
                createLastIfEmptyLocked();
                if (!m_blocks.empty()) queueMissingPackets();
            }
            flushResends(lock);
        } catch (const Poco::Exception& e) {
            QxSpdLogPrint(kLogDebug, "poll/receive exception: %s", e.name());
            return kNotAcceptable;
        }
        return kNothingReady;
    }
}

int GevStream::receiveFromSocket(Lock& lock) {
    for (;;) {
        if (!m_open) return kNothingReady;
        const int judged = CheckFirstFrame();
        flushResends(lock);
        if (judged != kNothingReady) return judged;
        int received = 0;
        try {
            // The lock is open during the wait and the read so that other calls can use the
            // stream; m_buffer is used by this thread only.
            lock.unlock();
            const bool readable = m_device.clock()->waitReadable(m_socket, Gvsp::kReceiveWaitMicros);
            if (readable) received = m_socket.receiveBytes(m_buffer.data(), static_cast<int>(m_buffer.size()));
            lock.lock();
            if (!readable) {
                if (m_resend) {
                    createLastIfEmptyLocked();
                    if (m_resend && !m_blocks.empty()) queueMissingPackets();
                }
                flushResends(lock);
                return kNothingReady;
            }
        } catch (const Poco::Exception& e) {
            // The exception may come from the unlocked wait or from a resend request that has
            // already taken the lock again, so ownership is tested first.
            if (!lock.owns_lock()) lock.lock();
            QxSpdLogPrint(kLogDebug, "poll/receive exception: %s", e.name());
            return kNotAcceptable;
        }
        if (received < 0) received = 0;
        // Placing is outside the try block, so a malformed packet reaches the caller as an
        // exception, just as it does with a receive thread.
        const int placed = placeLocked(m_buffer.data(), static_cast<std::size_t>(received));
        flushResends(lock);
        if (placed < 0) return kNotAcceptable;
    }
}

int GevStream::CheckFirstFrame() {
    const int sync = GetLastSyncId();
    if (sync > 0) {
        const auto target = static_cast<uint16_t>(sync);
        // Blocks older than the sync id are dropped one by one. A low target with an expected id
        // in the upper half means the ids have wrapped: for target 3 and next 65534 the drops go
        // on past the wrap until 3 is expected.
        const bool lowHalf = target <= Gvsp::kHighestSyncIdBeforeHalf;
        while ((lowHalf && m_nextExpected >= Gvsp::kUpperHalfBlockId) || m_nextExpected < target) dropNextLocked();
    }
    // A later block has arrived but nothing of the expected one. An empty block takes its place,
    // so it is asked for again or given up in its turn, and the later block does not become head
    // early.
    if (!m_relock && !findLocked(m_nextExpected) && GevBlockId::before(m_nextExpected, m_latest)) {
        QxSpdLogPrint(kLogWarning, "[%d]create lost block(%d)", m_channel, m_nextExpected);
        if (createBlock(m_nextExpected) && m_resend) queueMissingPackets();
    }
    if (m_blocks.empty()) return kNothingReady;
    UpdateFirstFrameStatus();

    const GevFrame& head = *m_blocks.begin()->second;
    switch (head.state) {
    case GevFrame::kComplete:
        return kReady;
    case GevFrame::kTimedOut:
    case GevFrame::kIncomplete:
    case GevFrame::kDiscarded: {
        packetsLost += head.missingCount();
        // Without a leader the image's size and pixel format are unknown, so the share of placed
        // packets does not matter.
        if (head.timestamp == 0) return kNotAcceptable;
        const int64_t placed = head.payloadPacketsPlaced();
        const int64_t expected = static_cast<int64_t>(head.slotCount()) - Gvsp::kFramingSlots;
        // The share is cut to a whole number: 199 of 200 packets is 99.5, counted as 99, which
        // meets a limit of 99 but not 100. A block with no payload slots counts as 0.
        const int64_t percentage = expected > 0 ? static_cast<int64_t>(placed * kPercent / expected) : 0;
        if (percentage >= static_cast<int64_t>(m_device.acceptablePercentage.load())) {
            QxSpdLogPrint(kLogInfo, "[%d]ready incomp img(%d) (%d/%d=%f)", m_channel, head.blockId,
                          static_cast<int>(placed), static_cast<int>(expected),
                          expected > 0 ? placed * kPercent / expected : 0.0);
            return kReady;
        }
        return kNotAcceptable;
    }
    default:
        return kNothingReady;
    }
}

void GevStream::UpdateFirstFrameStatus() {
    if (m_blocks.empty()) return;
    GevFrame& head = *m_blocks.begin()->second;
    // A verdict is final: only a filling head is looked at. The tests below run in order and
    // completeness comes first, so a full block is never given up for being late.
    if (head.state != GevFrame::kFilling) return;
    const int placed = static_cast<int>(head.payloadPacketsPlaced());
    const int slots = static_cast<int>(head.slotCount());
    if (head.firstMissing >= head.slotCount()) {
        QxSpdLogPrint(kLogDebug, "[%d]Mark block(%d) COMPLETE", m_channel, head.blockId);
        head.state = GevFrame::kComplete;
    } else if (!m_resend && passed(head.lastPacket, Gvsp::kIncompleteMicros)) {
        QxSpdLogPrint(kLogWarning, "[%d]Mark block(%d) INCOMP (%d/%d)", m_channel, head.blockId, placed, slots);
        head.state = GevFrame::kIncomplete;
    } else if (m_resend && head.resendRounds >= Gvsp::kResendRounds &&
               passed(std::max(head.lastResend, head.lastPacket), Gvsp::kResendGiveUpMicros)) {
        QxSpdLogPrint(kLogWarning, "[%d]Mark block(%d) INCOMP after %d resend rounds (%d/%d)", m_channel, head.blockId,
                      static_cast<int>(head.resendRounds), placed, slots);
        head.state = GevFrame::kIncomplete;
        ++resendBudgetsSpent;
    } else if (now() - head.headSince > Gvsp::kBlockTimeoutMicros) {
        QxSpdLogPrint(kLogWarning, "[%d]Mark block(%d) TIMEOUT (%lld/%lld) (%d/%d)", m_channel, head.blockId,
                      static_cast<long long>(now() - head.headSince), static_cast<long long>(Gvsp::kBlockTimeoutMicros),
                      placed, slots);
        head.state = GevFrame::kTimedOut;
    } else if (blocksPastHead() > Gvsp::kMaxHeldBlocks) {
        QxSpdLogPrint(kLogWarning, "[%d]Mark block(%d) DISCARD (%d/%d) (%d/%d)", m_channel, head.blockId,
                      static_cast<int>(m_blocks.size()), static_cast<int>(Gvsp::kMaxHeldBlocks), placed, slots);
        head.state = GevFrame::kDiscarded;
    }
}

std::size_t GevStream::blocksPastHead() const {
    // With a receive thread, held blocks also wait for a lagging hand-out
    // while the head still gets its resent packets: there the head's resend
    // budget decides when it is given up, not the count.
    return m_threaded ? 0 : m_blocks.size();
}

void GevStream::GetNextImage(uint8_t* buffer, uint32_t bufferSize, FrameInfo& info) {
    std::shared_ptr<GevFrame> block;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_blocks.empty()) throw Poco::NullPointerException("no image held");
        const auto head = m_blocks.begin();
        // The pointer is moved out before the entry is erased, so this call is left with the map's
        // share and recycle can find the block unshared.
        block = std::move(head->second);
        m_blocks.erase(head);
        QxSpdLogPrint(kLogWarning, "[%d]output %d timestamp(%lld) elapse(%llu)", m_channel, block->blockId,
                      static_cast<long long>(block->timestamp),
                      static_cast<unsigned long long>(now() - block->headSince));
        // Packets of this block that come later are now older than the expected id and are refused
        // by placeLocked.
        m_nextExpected = GevBlockId::next(block->blockId);
        ++framesDelivered;
        // The next block's timeout starts now, so it is not charged for the time it waited behind
        // this one.
        if (!m_blocks.empty()) m_blocks.begin()->second->headSince = now();
    }
    // The block is out of the map: the receive thread goes on placing while
    // it is copied.
    uint32_t copied = 0;
    block->copyTo(buffer, bufferSize, copied);
    info.size = copied;
    info.timestamp = block->timestamp;
    info.pixelFormat = block->pixelFormat;
    info.width = block->width;
    info.height = block->height;
    info.trailer = block->trailerWord;
    std::lock_guard<std::mutex> lock(m_mutex);
    recycle(std::move(block));
}

void GevStream::GetNextImageInfo(FrameInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_blocks.empty()) throw Poco::NullPointerException("no image held");
    // The state is not checked, so for a block whose leader has not come yet these fields hold no
    // values from the device.
    const GevFrame& block = *m_blocks.begin()->second;
    info.timestamp = block.timestamp;
    info.pixelFormat = block.pixelFormat;
    info.width = block.width;
    info.height = block.height;
    info.trailer = block.trailerWord;
}

void GevStream::DropNextImage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropNextLocked();
}

void GevStream::dropNextLocked() {
    const auto it = m_blocks.find(GevBlockId(m_nextExpected));
    if (it != m_blocks.end()) {
        QxSpdLogPrint(kLogWarning, "[%d]drop %d timestamp(%lld) st(%d)", m_channel, m_nextExpected,
                      static_cast<long long>(it->second->timestamp), it->second->state);
        std::shared_ptr<GevFrame> dropped = std::move(it->second);
        m_blocks.erase(it);
        recycle(std::move(dropped));
    } else {
        QxSpdLogPrint(kLogWarning, "[%d]drop %d timestamp(0) st(not found)", m_channel, m_nextExpected);
    }
    ++framesDropped;
    // The id advances even when no such block was held, which is what lets the sync loop in
    // CheckFirstFrame reach its target.
    m_nextExpected = GevBlockId::next(m_nextExpected);
    if (!m_blocks.empty()) m_blocks.begin()->second->headSince = now();
}

void GevStream::DropFirstImage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_blocks.empty()) {
        // Unlike dropNextLocked, this neither counts a dropped frame nor advances the expected id;
        // the relock below lets the next packet choose it.
        std::shared_ptr<GevFrame> dropped = std::move(m_blocks.begin()->second);
        m_blocks.erase(m_blocks.begin());
        recycle(std::move(dropped));
    }
    m_relock = true;
}

int GevStream::GetLastReadyBlkId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_blocks.empty()) return kNoBlock;
    const GevFrame& head = *m_blocks.begin()->second;
    // The state changes only when a receive call judges the head, so a block that is full but not
    // yet judged still gives kNoBlock.
    return head.state == GevFrame::kComplete ? head.blockId : kNoBlock;
}

int GevStream::CreatLastFrameIfEmpty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    createLastIfEmptyLocked();
    return 0;
}

void GevStream::createLastIfEmptyLocked() {
    const int sync = GetLastSyncId();
    if (sync <= 0) return;
    // A sync id too far behind the newest block is stale and would bring back a block already
    // dealt with. The subtraction is done in int, so a small m_latest gives a negative limit and
    // does not wrap.
    if (!m_relock && sync < static_cast<int>(m_latest) - Gvsp::kSyncBlockLag) return;
    const auto blockId = static_cast<uint16_t>(sync);
    if (findLocked(blockId) || !m_resend) return;
    QxSpdLogPrint(kLogDebug, "[%d]create empty block(%d)", m_channel, sync);
    // Setting lastPacket starts the quiet time now, so the device has a moment to send the block
    // before its packets are asked for. The lost block made in CheckFirstFrame gets no such delay.
    if (const auto block = createBlock(blockId)) block->lastPacket = now();
}

}  // namespace OrvantisStream::Gev
