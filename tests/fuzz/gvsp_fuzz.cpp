// libFuzzer target over the client's stream side: packet placement, the
// judgement of the oldest block, resend requests, hand-out and the drop and
// sync-id operations of one GevStream.
//
// The stream is opened for real through its device's control channel: the
// fuzz clock is the device too. Whenever the control channel waits for an
// acknowledge, the clock reads the command from the device's loopback socket
// and answers it from a small register map; resend requests (sent without
// acknowledge) are read and checked there. Datagrams go straight into the
// stream's placement entry point; the stream's own socket stays quiet, so a
// wait on it lets its whole time pass on the clock.
//
// Input: 6 bytes of set-up (flags, packet size register, expected image
// size, acceptable percentage), then operations: one byte naming the
// operation, then its arguments (cut at the end of the input). Built and run
// by tests/fuzz/run-fuzz (inside a private network namespace).
//
// Every failure must be the documented POCO exception of its operation;
// anything else escaping, a broken invariant, a sanitizer report or a wait
// that never ends is a finding.
#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "gev/GevClock.h"
#include "gev/GevDevice.h"
#include "gev/GevStream.h"
#include "gev/GvcpCodes.h"
#include "gev/GvcpPacket.h"
#include "gev/GvspCodes.h"
#include "gev/NetAdditions.h"

namespace {

namespace Gvcp = OrvantisStream::Gvcp;
namespace Gvsp = OrvantisStream::Gvsp;
namespace DeviceReg = OrvantisStream::Gev::DeviceReg;
using OrvantisStream::FrameInfo;
using OrvantisStream::GvcpPacket;
using OrvantisStream::Gev::DiscoveryInfo;
using OrvantisStream::Gev::GevClock;
using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevStream;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "gvsp_fuzz finding: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) finding(what);
}

constexpr uint32_t kLoopback = 0x7F000001;
constexpr long kArrivalMicros = 2000000;  // loopback is immediate; only guards a lost datagram
constexpr int kMaxWaits = 1000000;

// Set-up bytes.
constexpr std::size_t kSetupBytes = 6;
constexpr uint8_t kFlagResend = 0x01;
constexpr uint8_t kFlagPacketSizeReadOnly = 0x02;

// Operations.
enum Op : uint8_t {
    kPlaceRaw,       // u16 length, then that many datagram bytes
    kPlaceBuilt,     // status bit, u16 block, format, u16 packet id, u16 body size, u8 leader height
    kStep,           // u16, times kStepUnit microseconds
    kReceive,        // ReceiveImage with the expected size
    kReceiveLarger,  // u16: ReceiveImage with a larger size
    kGetNext,        // u16 buffer length
    kGetInfo,
    kDropNext,
    kDropFirst,
    kMarkSync,  // u16
    kClearSync,
    kCreateEmpty,
    kSendMissing,
    kReopen,
    kOpCount,
};
constexpr int64_t kStepUnit = 64;
constexpr std::size_t kMaxRawDatagram = 4096;
constexpr uint32_t kMaxBuiltBody = 9000;
constexpr uint32_t kGuardBytes = 16;
constexpr uint8_t kGuard = 0xA5;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The device's control channel and the clock in one.
class FuzzDevice final : public GevClock {
public:
    FuzzDevice(uint32_t packetSize, bool packetSizeReadOnly) : m_packetSizeReadOnly(packetSizeReadOnly) {
        m_socket.bind(Poco::Net::SocketAddress(Orvantis::Net::fromInt(kLoopback), 0));
        m_registers[Gvsp::kChannelPacketSize] = packetSize;
        m_registers[DeviceReg::kChannelSourcePort] = m_socket.address().port();
    }

    Poco::Net::SocketAddress address() const { return m_socket.address(); }
    void watchStream(const Poco::Net::Socket& socket) { m_stream = socket.impl(); }
    int64_t nowMicros() override { return m_now; }
    void step(int64_t micros) { m_now += micros; }

    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        check(++m_waits < kMaxWaits, "waits without end");
        if (socket.impl() == m_stream) {
            readCommands(0);
            m_now += std::max<int64_t>(micros, 0);
            return false;
        }
        readCommands(kArrivalMicros);
        check(socket.poll(Poco::Timespan(0, kArrivalMicros), Poco::Net::Socket::SELECT_READ),
              "an acknowledge did not arrive");
        return true;
    }

private:
    // Reads commands until one that wants an acknowledge has been answered
    // (waiting up to `firstWait` for it) or none is left.
    void readCommands(long firstWait) {
        long wait = firstWait;
        while (m_socket.poll(Poco::Timespan(0, wait), Poco::Net::Socket::SELECT_READ)) {
            GvcpPacket cmd;
            Poco::Net::SocketAddress from;
            const int n = m_socket.receiveFrom(cmd.bytes, static_cast<int>(sizeof cmd.bytes), from);
            check(n >= static_cast<int>(Gvcp::kHeaderSize) && static_cast<std::size_t>(n) == cmd.wireSize(),
                  "command size differs from its length field");
            if (cmd.code() == Gvcp::kPacketResendCmd) {
                check(cmd.payloadU16(0) == 0, "resend for another channel");
                check(cmd.payloadU32(Gvcp::kResendFirstOffset) <= cmd.payloadU32(Gvcp::kResendLastOffset),
                      "resend range upside down");
                continue;
            }
            check(cmd.bytes[Gvcp::kFlagOffset] != Gvcp::kFlagNoAck, "a register command without acknowledge");
            answer(cmd, from);
            return;
        }
        check(firstWait == 0, "the control channel waits for an answer to no command");
    }

    void answer(const GvcpPacket& cmd, const Poco::Net::SocketAddress& to) {
        GvcpPacket ack;
        ack.setU16(Gvcp::kIdOffset, cmd.id());
        ack.setU16(Gvcp::kCodeOffset, static_cast<uint16_t>(cmd.code() + 1));
        if (cmd.code() == Gvcp::kReadRegCmd) {
            ack.setU16(Gvcp::kLengthOffset, cmd.length());
            for (std::size_t i = 0; i < cmd.length(); i += Gvcp::kRegisterBytes) {
                ack.setPayloadU32(i, m_registers[cmd.payloadU32(i)]);
            }
        } else if (cmd.code() == Gvcp::kWriteRegCmd) {
            for (std::size_t i = 0; i < cmd.length(); i += Gvcp::kPairBytes) {
                const uint32_t address = cmd.payloadU32(i);
                if (address == Gvsp::kChannelPacketSize && m_packetSizeReadOnly) continue;
                m_registers[address] = cmd.payloadU32(i + 4);
            }
            ack.setU16(Gvcp::kLengthOffset, 4);
            ack.setPayloadU16(Gvcp::kAckIndexOffset, static_cast<uint16_t>(cmd.length() / Gvcp::kPairBytes));
        } else {
            finding("a command the stream does not send");
        }
        m_socket.sendTo(ack.bytes, static_cast<int>(ack.wireSize()), to);
    }

    bool m_packetSizeReadOnly;
    Poco::Net::DatagramSocket m_socket{Poco::Net::SocketAddress::IPv4};
    std::map<uint32_t, uint32_t> m_registers;
    Poco::Net::SocketImpl* m_stream = nullptr;
    int64_t m_now = 1000000;
    int m_waits = 0;
};

// Reads the input front to back; bytes past the end read as 0.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t u16() {
        const uint8_t hi = u8();
        return static_cast<uint16_t>((hi << 8) | u8());
    }
    std::vector<uint8_t> bytes(std::size_t n) {
        n = std::min(n, m_size - m_at);
        std::vector<uint8_t> out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// One well-formed-looking packet: header fields from the input, a body of a
// pattern; a leader body carries the image payload type and the height.
std::vector<uint8_t> builtPacket(Reader& in) {
    const uint16_t status = (in.u8() & 1) ? Gvsp::kStatusResent : Gvsp::kStatusSuccess;
    const uint16_t block = in.u16();
    const uint8_t format = in.u8();
    const uint16_t packetId = in.u16();
    const uint32_t body = std::min<uint32_t>(in.u16(), kMaxBuiltBody);
    const uint8_t height = in.u8();
    std::vector<uint8_t> d(Gvsp::kHeaderSize + body);
    d[0] = static_cast<uint8_t>(status >> 8);
    d[1] = static_cast<uint8_t>(status);
    d[2] = static_cast<uint8_t>(block >> 8);
    d[3] = static_cast<uint8_t>(block);
    d[4] = format;
    d[6] = static_cast<uint8_t>(packetId >> 8);
    d[7] = static_cast<uint8_t>(packetId);
    for (uint32_t i = 0; i < body; ++i) d[Gvsp::kHeaderSize + i] = static_cast<uint8_t>(i * 13 + block);
    if ((format & Gvsp::kFormatMask) == Gvsp::kFormatLeader && body >= Gvsp::kLeaderBodySize) {
        uint8_t* b = d.data() + Gvsp::kHeaderSize;
        b[Gvsp::kLeaderPayloadTypeOffset] = 0;
        b[Gvsp::kLeaderPayloadTypeOffset + 1] = Gvsp::kPayloadTypeImage;
        std::memset(b + Gvsp::kLeaderHeightOffset, 0, 4);
        b[Gvsp::kLeaderHeightOffset + 3] = height;
    }
    return d;
}

struct Counters {
    uint64_t received, lost, delivered, dropped;
    explicit Counters(const GevStream& s)
        : received(s.packetsReceived), lost(s.packetsLost), delivered(s.framesDelivered), dropped(s.framesDropped) {}
};

void checkCountersGrow(const Counters& before, const GevStream& s) {
    check(s.packetsReceived >= before.received && s.packetsLost >= before.lost &&
              s.framesDelivered >= before.delivered && s.framesDropped >= before.dropped,
          "a statistics counter went down");
}

void place(GevStream& stream, const std::vector<uint8_t>& datagram) {
    const std::size_t held = stream.heldBlocks();
    try {
        const int r = stream.placeDatagram(datagram.data(), datagram.size());
        check(r == 0 || r == -1, "placement result");
        if (r == -1) check(stream.heldBlocks() == held, "an extended-id packet made a block");
    } catch (const Poco::DataException&) {
        // a malformed leader, payload or trailer
    }
    check(stream.heldBlocks() <= held + 1, "one packet made more than one block");
}

void receive(GevStream& stream, uint32_t expected) {
    int r = 0;
    try {
        r = stream.ReceiveImage(expected);
    } catch (const Poco::DataException&) {
        return;
    }
    check(r >= -1 && r <= 1, "receive result");
    if (r == 1) {
        check(stream.heldBlocks() > 0, "ready without a block");
        FrameInfo info;
        stream.GetNextImageInfo(info);
    }
}

void getNext(GevStream& stream, uint32_t len) {
    std::vector<uint8_t> buffer(len + kGuardBytes, kGuard);
    const std::size_t held = stream.heldBlocks();
    const uint64_t delivered = stream.framesDelivered;
    FrameInfo info;
    try {
        stream.GetNextImage(buffer.data(), len, info);
    } catch (const Poco::NullPointerException&) {
        check(held == 0, "no image handed out although a block is held");
        return;
    }
    check(held > 0, "an image handed out from no block");
    check(info.size <= len, "more bytes reported than the buffer holds");
    for (uint32_t i = 0; i < kGuardBytes; ++i) check(buffer[len + i] == kGuard, "written past the buffer");
    check(stream.heldBlocks() == held - 1, "hand-out did not remove the head");
    check(stream.framesDelivered == delivered + 1, "hand-out not counted");
}

void run(Reader& in) {
    const uint8_t flags = in.u8();
    const uint16_t packetSize = in.u16();
    uint32_t expected = in.u16();
    const uint8_t acceptable = in.u8();
    const bool resend = flags & kFlagResend;

    FuzzDevice fuzzDevice(packetSize, flags & kFlagPacketSizeReadOnly);
    const std::shared_ptr<GevClock> clock(&fuzzDevice, [](GevClock*) {});
    DiscoveryInfo info;
    info.ip = kLoopback;
    const Poco::Net::IPAddress host = Orvantis::Net::fromInt(kLoopback);
    auto device = std::make_shared<GevDevice>(nullptr, info, host, clock);
    device->connectControl(host, fuzzDevice.address());
    device->acceptablePercentage = acceptable;
    GevStream stream(*device, "stream-0", 0);
    stream.setReceiveThread(false);  // one thread: the input decides every step
    fuzzDevice.watchStream(stream.socket());
    try {
        stream.Open(resend);
    } catch (const Poco::IOException&) {
        check((packetSize & Gvsp::kPacketSizeMask) <= Gvsp::kPacketOverhead, "open failed with a usable size");
        return;
    }
    check(stream.packetPayloadSize() > 0, "no packet payload size");
    receive(stream, expected);

    while (in.more()) {
        const Counters before(stream);
        const uint8_t op = in.u8() % kOpCount;
        switch (op) {
        case kPlaceRaw:
            place(stream, in.bytes(std::min<std::size_t>(in.u16(), kMaxRawDatagram)));
            break;
        case kPlaceBuilt:
            place(stream, builtPacket(in));
            break;
        case kStep:
            fuzzDevice.step(in.u16() * kStepUnit);
            break;
        case kReceive:
            receive(stream, expected);
            break;
        case kReceiveLarger:
            expected += in.u16();
            receive(stream, expected);
            break;
        case kGetNext:
            getNext(stream, in.u16());
            break;
        case kGetInfo: {
            FrameInfo peek;
            try {
                stream.GetNextImageInfo(peek);
                check(stream.heldBlocks() > 0, "info from no block");
            } catch (const Poco::NullPointerException&) {
                check(stream.heldBlocks() == 0, "no info although a block is held");
            }
            break;
        }
        case kDropNext: {
            const uint16_t next = stream.nextExpectedId();
            stream.DropNextImage();
            check(stream.framesDropped == before.dropped + 1, "drop not counted");
            check(stream.nextExpectedId() == OrvantisStream::GevBlockId::next(next), "drop did not advance");
            break;
        }
        case kDropFirst:
            stream.DropFirstImage();
            break;
        case kMarkSync:
            stream.MarkCheckLastFrame(in.u16());
            break;
        case kClearSync:
            stream.ClearCheckLastFrame();
            break;
        case kCreateEmpty:
            check(stream.CreatLastFrameIfEmpty() == 0, "empty block result");
            break;
        case kSendMissing:
            stream.SendMissingPackets();
            break;
        case kReopen:
            stream.Open(resend);
            check(stream.heldBlocks() == 0 && stream.expectedPayloadSize() == 0, "open kept blocks or sizes");
            break;
        default:
            break;
        }
        checkCountersGrow(before, stream);
        const int ready = stream.GetLastReadyBlkId();
        if (ready != -1) {
            check(stream.FindFrame(static_cast<uint16_t>(ready)) != nullptr, "ready id of no block");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSetupBytes) return 0;
    Reader in(data, size);
    try {
        run(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gvsp_fuzz finding: %s\n", e.what());
        std::abort();
    } catch (...) {
        finding("an exception that is not a POCO exception");
    }
    return 0;
}
