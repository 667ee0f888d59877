/*
 * Carries out register and memory commands to a device over UDP and turns the answers into values
 * or exceptions. Each acknowledged operation builds a command with the current request id, passes
 * it through guarded to CtrlOnce, and then checks code and status before it touches the payload.
 * The acknowledge lands in one shared buffer, so the control mutex has to stay held until the
 * results are copied out. Memory transfers of any length are loops over one-packet steps. Resend
 * requests share the socket, the mutex and the id sequence but wait for no answer.
 */
#include "gev/GvcpControlChannel.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <algorithm>
#include <cstring>

#include "gev/GevStatus.h"
#include "log/QxSpdLog.h"

namespace OrvantisStream::Gev {

namespace {

constexpr int kLogDebug = 2;
constexpr int kLogWarning = 4;
constexpr int kLogError = 5;
// The clock counts microseconds, while the time-out setting and pending acknowledges are in
// milliseconds.
constexpr int64_t kMicrosPerMilli = 1000;

// Integer division drops the remainder after 3 is added: 5 becomes 8, while 8 stays 8 and 0 stays
// 0. The one-packet limit of 564 is itself a multiple of 4, so a permitted length still fits the
// packet after rounding.
uint32_t roundUpToAlignment(uint32_t length) {
    return (length + Gvcp::kMemAlignment - 1) / Gvcp::kMemAlignment * Gvcp::kMemAlignment;
}

// Writes to these registers get five times the normal wait for their acknowledge, 100 ms instead
// of 20 ms per send by default.
bool isLongWrite(uint32_t address) {
    return address == Gvcp::kRegLongWrite || address == Gvcp::kRegControlPrivilege ||
           address == Gvcp::kRegAcquisition || address == Gvcp::kRegSoftwareTrigger;
}

// The value labelled "type" is the status field; callers log the acknowledge code themselves just
// before.
void logAckHeader(const GvcpPacket& ack) {
    QxSpdLogPrint(kLogError, "type 0x%x length 0x%x id 0x%x", ack.status(), ack.length(), ack.id());
}

// Runs one exchange step and turns its transport failures into the caller's
// log line and exception: I/O failures (and POCO's exceptions derived from
// them) become a plain IOException with the same message and code, time-outs
// are raised again as they are.
template <typename Exchange, typename LogFailed, typename LogTimeout>
void guarded(Exchange&& exchange, LogFailed&& logFailed, LogTimeout&& logTimeout) {
    // Exceptions of other kinds pass through without a log line.
    try {
        exchange();
    } catch (const Poco::TimeoutException&) {
        logTimeout();
        throw;
    } catch (const Poco::IOException& e) {
        logFailed();
        throw Poco::IOException(e.message(), e.code());
    }
}

}  // namespace

// A null clock falls back to the system clock, so the rest of the class uses m_clock without a
// check.
GvcpControlChannel::GvcpControlChannel(std::shared_ptr<GevClock> clock)
    : m_controlSocket(Poco::Net::SocketAddress::IPv4), m_clock(clock ? std::move(clock) : GevClock::system()) {}

GvcpControlChannel::~GvcpControlChannel() = default;

void GvcpControlChannel::connectControl(const Poco::Net::IPAddress& host, const Poco::Net::SocketAddress& device) {
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    // Port 0 lets the operating system choose a free local port. Connecting the UDP socket
    // afterwards fixes the peer: sendBytes needs no address, and datagrams from other senders are
    // not delivered.
    m_controlSocket.bind(Poco::Net::SocketAddress(host, 0));
    m_controlSocket.connect(device);
}

// Taking the control mutex keeps the link from changing in the middle of an exchange. A null link
// turns the reports off.
void GvcpControlChannel::setHeartbeatLink(std::shared_ptr<HeartbeatLink> link) {
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    m_heartbeat = std::move(link);
}

// 0xFFFF is followed by 1, because 0 is not a valid request id. Call it with the control mutex
// held.
void GvcpControlChannel::advanceRequestId() {
    m_requestId = m_requestId == Gvcp::kLastRequestId ? Gvcp::kFirstRequestId : static_cast<uint16_t>(m_requestId + 1);
}

// The time is set before the signal, so that a heartbeat woken by it finds the new value. Zero
// ends an earlier extension.
void GvcpControlChannel::tellHeartbeatPending(unsigned int ms) {
    if (!m_heartbeat) return;
    m_heartbeat->SetPendingAckTime(ms);
    m_heartbeat->signal();
}

// Sends the command up to ten times and waits after each send for an acknowledge with the current
// request id. It matches by id alone: whether code and status fit the command is left to the
// caller. Repeats carry the same id, so a late answer to an earlier send still completes the
// exchange.
void GvcpControlChannel::CtrlOnce(GvcpPacket& cmd, GvcpPacket& ack, bool longOperation) {
    // The time-out is read once, so a change made during an exchange applies from the next one.
    // With the default 20 ms the budget is 20000 microseconds, or 100000 for a long operation.
    int64_t budget = int64_t{controlTimeoutMs.load()} * kMicrosPerMilli;
    if (longOperation) budget *= Gvcp::kLongOperationFactor;
    const int meant = static_cast<int>(cmd.wireSize());

    for (int sends = 1;; ++sends) {
        const int sent = m_controlSocket.sendBytes(cmd.bytes, meant);
        if (sent != meant) {
            QxSpdLogPrint(kLogError, "send ctrl pkt failed: %d/%d", sent, meant);
            throw Poco::IOException("send ctrl pkt failed");
        }
        const int64_t sendTime = m_clock->nowMicros();
        // Each send starts with the full budget again; time granted by a pending acknowledge does
        // not carry over to the next send.
        int64_t remaining = budget;
        while (m_clock->waitReadable(m_controlSocket, remaining)) {
            // Fields a short acknowledge leaves out read as zero, never as
            // bytes of an earlier datagram.
            ack.clear();
            const int received = m_controlSocket.receiveBytes(ack.bytes, static_cast<int>(sizeof ack.bytes));
            // Size comes first, because id and code mean something only in a complete datagram.
            // One shorter than the 8-byte header, or whose length differs from what its header
            // announces, is ignored.
            if (received < static_cast<int>(Gvcp::kHeaderSize) || received != static_cast<int>(ack.wireSize())) {
                QxSpdLogPrint(kLogError, "recv bad packet");
            } else if (ack.id() != m_requestId) {
                // Typically a late duplicate answer to a command that was sent more than once and
                // is already finished.
                QxSpdLogPrint(kLogWarning, "recv unmatched packet(%d/%d)\n", ack.id(), m_requestId);
            } else if (ack.code() == Gvcp::kPendingAck) {
                const unsigned int pendingMs = ack.payloadU16(Gvcp::kPendingTimeOffset);
                tellHeartbeatPending(pendingMs);
                // The device asks for more time. A pending time of 200 ms raises a remaining 20 ms
                // to 200 ms, while one of 5 ms leaves the 20 ms as they are. The continue skips
                // the deduction below, so the next wait gets the whole amount.
                remaining = std::max(remaining, int64_t{pendingMs} * kMicrosPerMilli);
                continue;
            } else {
                // The final acknowledge ends any pending extension. The id moves on here, before
                // the caller looks at the result, so m_requestId no longer equals ack.id() after
                // the return.
                tellHeartbeatPending(0);
                advanceRequestId();
                return;
            }
            // An ignored datagram shortens the wait by the whole time since
            // the send.
            const int64_t elapsed = m_clock->nowMicros() - sendTime;
            // With 20000 microseconds left, a stray datagram 5000 after the send leaves 15000, and
            // another at 8000 leaves 7000. Once the elapsed time exceeds what is left, the wait
            // ends and the next send is due.
            if (remaining < elapsed) break;
            remaining -= elapsed;
        }
        QxSpdLogPrint(kLogWarning, "resend ctrl packet (%d)", m_requestId);
        // A silent device therefore costs about 200 ms with the default time-out, or one second
        // for a long operation, before the exception.
        if (sends >= Gvcp::kMaxSends) break;
    }
    // The abandoned id is retired too, so a late answer to this command cannot pass for the answer
    // to the next one.
    advanceRequestId();
    throw Poco::TimeoutException("recv ack pkt timeout");
}

void GvcpControlChannel::ReadReg(const uint32_t* addresses, uint32_t* values, uint16_t& count) {
    // 142 addresses fill the 568-byte payload exactly; a larger count would write past the packet.
    if (count > Gvcp::kMaxReadRegCount) {
        throw Poco::InvalidArgumentException("ReadReg count over packet size", std::to_string(count));
    }
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    // Kept for the log lines only; with a count of 0 the array is not read.
    const uint32_t first = count > 0 ? addresses[0] : 0;
    GvcpPacket cmd;
    cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kReadRegCmd, static_cast<uint16_t>(count * Gvcp::kRegisterBytes),
                   m_requestId);
    for (uint16_t i = 0; i < count; ++i) cmd.setPayloadU32(i * Gvcp::kRegisterBytes, addresses[i]);

    guarded([&] { CtrlOnce(cmd, m_ack, false); }, [&] { QxSpdLogPrint(kLogError, "ReadReg 0x%08x failed", first); },
            [&] { QxSpdLogPrint(kLogError, "ReadReg 0x%08x timeout", first); });

    if (m_ack.code() != Gvcp::kReadRegAck) {
        QxSpdLogPrint(kLogError, "ReadReg 0x%08x got non-ack packet, cmd 0x%x", first, m_ack.code());
        logAckHeader(m_ack);
        throw Poco::DataException("ReadReg got non-ack");
    }
    if (m_ack.status() != Gvcp::kStatusSuccess) {
        // A refused read that starts with this register is not logged, but the exception is still
        // thrown.
        if (first != Gvcp::kRegDeviceErrorCode) {
            QxSpdLogPrint(kLogError, "ReadReg 0x%08x got error ack, err %s", first,
                          GevErrorString(m_ack.status()).c_str());
        }
        // The code is the negated status: 0x8003 arrives as -32771.
        throw Orvantis::GevRPCException("ReadReg got error ack", -static_cast<int>(m_ack.status()));
    }
    // Takes the smaller of what was asked and what came. For three addresses and an acknowledge of
    // 8 bytes, two values are stored, `count` becomes 2 and values[2] keeps its old content.
    const uint16_t delivered = std::min<uint16_t>(count, static_cast<uint16_t>(m_ack.length() / Gvcp::kRegisterBytes));
    for (uint16_t i = 0; i < delivered; ++i) values[i] = m_ack.payloadU32(i * Gvcp::kRegisterBytes);
    count = delivered;
}

void GvcpControlChannel::WriteReg(const GvcpAddrValPair* pairs, uint16_t& count) {
    if (count > Gvcp::kMaxWriteRegCount) {
        throw Poco::InvalidArgumentException("WriteReg count over packet size", std::to_string(count));
    }
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    const uint32_t first = count > 0 ? pairs[0].address : 0;
    const uint32_t firstValue = count > 0 ? pairs[0].value : 0;
    QxSpdLogPrint(kLogDebug, "WriteReg(0x%x, 0x%x) count(%d)", first, firstValue, count);

    GvcpPacket cmd;
    cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kWriteRegCmd, static_cast<uint16_t>(count * Gvcp::kPairBytes),
                   m_requestId);
    // One slow register in the batch is enough to give the whole exchange the longer wait.
    bool longOperation = false;
    for (uint16_t i = 0; i < count; ++i) {
        // Pairs lie back to back, address before value: pair 2 has its address at payload offset
        // 16 and its value at 20.
        cmd.setPayloadU32(i * Gvcp::kPairBytes, pairs[i].address);
        cmd.setPayloadU32(i * Gvcp::kPairBytes + Gvcp::kRegisterBytes, pairs[i].value);
        longOperation = longOperation || isLongWrite(pairs[i].address);
    }

    guarded([&] { CtrlOnce(cmd, m_ack, longOperation); },
            [&] { QxSpdLogPrint(kLogError, "WriteReg 0x%08x 0x%08x failed", first, firstValue); },
            [&] { QxSpdLogPrint(kLogError, "WriteReg 0x%08x 0x%08x timeout", first, firstValue); });

    if (m_ack.code() != Gvcp::kWriteRegAck) {
        QxSpdLogPrint(kLogError, "writeReg 0x%08x 0x%08x got non-ack packet, cmd 0x%x", first, firstValue,
                      m_ack.code());
        logAckHeader(m_ack);
        throw Poco::DataException("WriteReg got non-ack");
    }
    // Denied access has its own exception type and no log line, so callers can tell it from other
    // refusals.
    if (m_ack.status() == Gvcp::kStatusAccessDenied) throw Poco::IllegalStateException("Denied");
    if (m_ack.status() != Gvcp::kStatusSuccess) {
        QxSpdLogPrint(kLogError, "writeReg 0x%08x 0x%08x got error ack, err %s", first, firstValue,
                      GevErrorString(m_ack.status()).c_str());
        throw Orvantis::GevRPCException("WriteReg got error ack", -static_cast<int>(m_ack.status()));
    }
    // Runs only after the device has accepted the write, so the heartbeat does not adopt a
    // time-out that was refused.
    for (uint16_t i = 0; i < count; ++i) {
        if (pairs[i].address != Gvcp::kRegHeartbeatTimeout) continue;
        if (m_heartbeat) {
            m_heartbeat->SetHeartbeatTimeout(pairs[i].value);
            m_heartbeat->signal();
        }
        break;
    }
    // Assigned last, because the loops above still need the caller's count.
    count = m_ack.payloadU16(Gvcp::kAckIndexOffset);
}

void GvcpControlChannel::ReadMemoryOnce(uint64_t address, uint8_t* buffer, uint32_t& length) {
    if (length > Gvcp::kMaxMemOnceBytes) {
        throw Poco::InvalidArgumentException("ReadMem length over packet size", std::to_string(length));
    }
    const auto addr = static_cast<uint32_t>(address);
    GvcpPacket cmd;
    cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kReadMemCmd, Gvcp::kReadMemCmdLength, m_requestId);
    cmd.setPayloadU32(0, addr);
    cmd.setPayloadU16(Gvcp::kReadMemCountOffset, static_cast<uint16_t>(roundUpToAlignment(length)));
    // CtrlOnce advances m_requestId before it returns, so the id that was sent is saved for the
    // log line below.
    const uint16_t requestId = m_requestId;

    guarded([&] { CtrlOnce(cmd, m_ack, true); }, [&] { QxSpdLogPrint(kLogError, "ReadMem 0x%08x failed", addr); },
            [&] { QxSpdLogPrint(kLogError, "ReadMem 0x%08x timeout", addr); });

    if (m_ack.code() != Gvcp::kReadMemAck) {
        QxSpdLogPrint(kLogError, "ReadMem 0x%08x got non-ack packet, cmd 0x%x id(%d/%d)", addr, m_ack.code(),
                      m_ack.id(), requestId);
        logAckHeader(m_ack);
        throw Poco::DataException("ReadMemOnce got non-ack");
    }
    if (m_ack.status() != Gvcp::kStatusSuccess) {
        QxSpdLogPrint(kLogError, "ReadMem %08x got error ack, err %s", addr, GevErrorString(m_ack.status()).c_str());
        throw Orvantis::GevRPCException("ReadMem got error ack", -static_cast<int>(m_ack.status()));
    }
    // The payload starts with the 4-byte address. The comparison keeps a shorter payload from
    // wrapping the unsigned subtraction into a huge length.
    const uint32_t carried = m_ack.length() < Gvcp::kMemAddressBytes ? 0 : m_ack.length() - Gvcp::kMemAddressBytes;
    // A request for 5 bytes asks the device for 8; all 8 may arrive, but only 5 are copied, so the
    // caller's buffer is not overrun.
    const uint32_t copied = std::min(length, carried);
    std::memcpy(buffer, m_ack.payload() + Gvcp::kMemAddressBytes, copied);
    length = copied;
}

void GvcpControlChannel::WriteMemoryOnce(uint64_t address, const uint8_t* data, uint32_t& length) {
    if (length > Gvcp::kMaxMemOnceBytes) {
        throw Poco::InvalidArgumentException("WriteMem length over packet size", std::to_string(length));
    }
    const auto addr = static_cast<uint32_t>(address);
    // The device receives whole words: 5 bytes of data go out as 8, the last three of them zero,
    // and the header length is 12 with the address.
    const uint32_t padded = roundUpToAlignment(length);
    GvcpPacket cmd;
    cmd.setCommand(Gvcp::kFlagAckRequired, Gvcp::kWriteMemCmd, static_cast<uint16_t>(Gvcp::kMemAddressBytes + padded),
                   m_requestId);
    cmd.setPayloadU32(0, addr);
    std::memcpy(cmd.payload() + Gvcp::kMemAddressBytes, data, length);  // padding stays zero

    guarded([&] { CtrlOnce(cmd, m_ack, true); }, [&] { QxSpdLogPrint(kLogError, "WriteMem 0x%08x failed", addr); },
            [&] { QxSpdLogPrint(kLogError, "WriteMem 0x%08x timeout", addr); });

    if (m_ack.code() != Gvcp::kWriteMemAck) {
        QxSpdLogPrint(kLogError, "WriteMem 0x%08x got non-ack packet, cmd 0x%x", addr, m_ack.code());
        logAckHeader(m_ack);
        throw Poco::DataException("WriteMem got non-ack");
    }
    if (m_ack.status() != Gvcp::kStatusSuccess) {
        QxSpdLogPrint(kLogError, "WriteMem %08x got error ack, err %s", addr, GevErrorString(m_ack.status()).c_str());
        throw Orvantis::GevRPCException("WriteMem got error ack", -static_cast<int>(m_ack.status()));
    }
    // The device may count the padding, so its figure is capped at the caller's length: 8 reported
    // for 5 bytes of data gives 5.
    length = std::min<uint32_t>(length, m_ack.payloadU16(Gvcp::kAckIndexOffset));
    // Zero progress must not reach WriteMemory, whose loop would send the same chunk without end.
    if (length == 0) throw Poco::DataException("WriteMem got ack size 0");
}

void GvcpControlChannel::ReadMemory(uint64_t address, uint8_t* buffer, uint32_t& length) {
    if (address % Gvcp::kMemAlignment != 0) throw Poco::InvalidArgumentException("ReadMem address not 4xN");
    // Held across all chunks, so no other command can run between two parts of one block.
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    for (uint32_t offset = 0; offset < length;) {
        // 1200 bytes are read as 536, 536 and 128. Since 536 is a multiple of 4, full chunks keep
        // the next address aligned. The step overwrites `chunk` with the bytes that arrived, and
        // the offset advances by that, so a short answer is continued where it stopped.
        uint32_t chunk = std::min(length - offset, Gvcp::kMemoryChunk);
        ReadMemoryOnce(address + offset, buffer + offset, chunk);
        if (chunk == 0) {
            // A device that answers without data would otherwise be asked
            // for the same chunk forever.
            QxSpdLogPrint(kLogError, "ReadMem 0x%08x got empty ack", static_cast<uint32_t>(address + offset));
            throw Poco::DataException("ReadMem got no data");
        }
        offset += chunk;
    }
}

void GvcpControlChannel::WriteMemory(uint64_t address, const uint8_t* data, uint32_t& length) {
    uint32_t firstWord = 0;
    // Only for the log line. Copying avoids an unaligned read, and data shorter than a word is
    // logged as 0.
    if (length >= Gvcp::kRegisterBytes) std::memcpy(&firstWord, data, sizeof firstWord);
    QxSpdLogPrint(kLogDebug, ">>>>>>>>>>>> WriteMemory 0x%x, %d, 0x%x", static_cast<uint32_t>(address), length,
                  firstWord);
    if (address % Gvcp::kMemAlignment != 0) throw Poco::InvalidArgumentException("WriteMem address not 4xN");
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    for (uint32_t offset = 0; offset < length;) {
        uint32_t chunk = std::min(length - offset, Gvcp::kMemoryChunk);
        // Returns with `chunk` between 1 and the size requested, or throws. Chunks already written
        // stay on the device when a later one fails.
        WriteMemoryOnce(address + offset, data + offset, chunk);
        offset += chunk;
    }
    QxSpdLogPrint(kLogDebug, "WriteMemory OK");
}

void GvcpControlChannel::Resend(uint16_t channel, uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    Poco::Mutex::ScopedLock lock(m_controlMutex);
    QxSpdLogPrint(kLogWarning, "Resend(%d, %d, %d - %d)", channel, blockId, firstPacket, lastPacket);
    GvcpPacket cmd;
    cmd.setCommand(Gvcp::kFlagNoAck, Gvcp::kPacketResendCmd, Gvcp::kResendCmdLength, m_requestId);
    cmd.setPayloadU16(0, channel);
    cmd.setPayloadU16(Gvcp::kResendBlockOffset, blockId);
    cmd.setPayloadU32(Gvcp::kResendFirstOffset, firstPacket);
    cmd.setPayloadU32(Gvcp::kResendLastOffset, lastPacket);
    const int meant = static_cast<int>(cmd.wireSize());
    // Covers short sends and socket errors alike, so the caller learns nothing of a failed send
    // except through the log of a short one.
    try {
        const int sent = m_controlSocket.sendBytes(cmd.bytes, meant);
        if (sent != meant) QxSpdLogPrint(kLogError, "ResendCmd send failed: %d/%d", sent, meant);
    } catch (...) {
        // A lost resend request only costs the packets it asked for.
    }
    // The id is used up even when the send failed, so the next command does not share it.
    advanceRequestId();
}

bool GvcpControlChannel::TryResend(uint16_t channel, uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    if (!m_controlMutex.tryLock()) return false;
    // Gives back the tryLock on every way out, including an exception. Resend takes and releases
    // its own second level of the mutex in between.
    struct Release {
        Poco::Mutex& mutex;
        ~Release() { mutex.unlock(); }
    } release{m_controlMutex};
    Resend(channel, blockId, firstPacket, lastPacket);  // the mutex is recursive
    // True means that the channel was free and the request was attempted, not that the packet
    // left.
    return true;
}

}  // namespace OrvantisStream::Gev
