// libFuzzer target over the GigE Vision client's handling of what a device
// answers: discovery acknowledges (parsed directly, through the direct search
// TryConnect and through UpdateDevices), force IP acknowledges and the
// acknowledges of the control channel's register and memory operations.
//
// The device is a UDP socket on loopback driven by the fuzz clock: whenever
// the code under test waits for a datagram and none is on its way, the clock
// sends the next batch of scripted datagrams to the waiting socket; with
// nothing left to send, the wait passes and time moves on by the whole wait,
// so every retry loop comes to its end without real waiting.
//
// Input: byte 0 picks the mode, bytes 1..8 are the mode's parameters, the
// rest is the device's script: records of a flags byte, a big-endian 16-bit
// size and that many datagram bytes (cut at the end of the input). A record
// with kEndBatch closes its batch; an empty record closes it without sending,
// and a batch without datagrams lets one wait pass. Run by tests/fuzz/run-fuzz (inside a private network
// namespace).
//
// Every failure must be a POCO exception; anything else escaping, a broken
// invariant, a sanitizer report or a wait that never ends is a finding.
#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gev/GevClock.h"
#include "gev/GevInterface.h"
#include "gev/GvcpCodes.h"
#include "gev/GvcpControlChannel.h"
#include "gev/GvcpPacket.h"
#include "gev/NetAdditions.h"

namespace {

namespace Gvcp = OrvantisStream::Gvcp;
namespace Discovery = OrvantisStream::Gev::Discovery;
using OrvantisStream::GvcpAddrValPair;
using OrvantisStream::GvcpPacket;
using OrvantisStream::Gev::GevClock;
using OrvantisStream::Gev::GevInterface;
using OrvantisStream::Gev::GvcpControlChannel;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "gvcp_fuzz finding: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) finding(what);
}

// Input layout.
constexpr std::size_t kParamBytes = 8;
constexpr std::size_t kScriptStart = 1 + kParamBytes;
constexpr std::size_t kRecordHeader = 3;

// Record flags: what the device puts right before sending.
constexpr uint8_t kEndBatch = 0x01;     // this record closes its batch
constexpr uint8_t kPatchId = 0x02;      // id of the last command (discovery side: its fixed id)
constexpr uint8_t kPatchLength = 0x04;  // length field = datagram size - header
constexpr uint8_t kLate = 0x08;         // the wait's whole time passes before it is read
constexpr uint8_t kPatchCode = 0x10;    // acknowledge code of the last command (or the fixed one)
constexpr uint8_t kPatchStatus = 0x20;  // success status
constexpr uint8_t kPatchIp = 0x40;      // discovery: the address asked for
constexpr uint8_t kPatchMaker = 0x80;   // discovery: our maker's name

// A datagram may be a little longer than a packet, to show truncation.
struct Datagram {
    GvcpPacket packet;
    uint8_t beyond[24] = {};
};
constexpr std::size_t kMaxDatagram = sizeof(Datagram);
static_assert(kMaxDatagram == Gvcp::kPacketSize + sizeof Datagram::beyond);
// Datagrams of one batch in flight at once stay well inside the socket
// buffer, so none is dropped.
constexpr std::size_t kMaxBatch = 32;
// Far more waits than any finite script can cause: beyond it, a hang.
constexpr int kMaxWaits = 200000;
// Loopback delivery is immediate; this only guards against a lost datagram.
constexpr long kArrivalMicros = 2000000;

// Sizes tried: memory operations up to several chunks, and a few counts
// beyond each one-packet limit (ReadReg's count byte reaches far beyond).
constexpr uint32_t kMaxMemoryLength = 4096;
constexpr uint32_t kBeyondLimit = 16;
// Marks bytes the code under test must not touch.
constexpr uint32_t kUntouched = 0xA5A5A5A5;
constexpr uint8_t kFill = 0x5A;
constexpr uint32_t kForceIpMask = 0xFF000000;

constexpr uint16_t kNoCommand = 0;
// Where the scripted device answers from: 127.0.0.1.
constexpr uint32_t kDeviceIp = 0x7F000001;

enum class Mode : uint8_t {
    ParseAck,
    TryConnect,
    UpdateDevices,
    ReadReg,
    WriteReg,
    ReadMemory,
    WriteMemory,
    ReadMemoryOnce,
    WriteMemoryOnce,
    ForceIp,
    Count,
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The i-th register from `base` (wrapping like the device's address space).
uint32_t registerAt(uint32_t base, uint16_t i) { return base + static_cast<uint32_t>(i * Gvcp::kRegisterBytes); }

uint16_t nextRequestId(uint16_t id) {
    return id == Gvcp::kLastRequestId ? Gvcp::kFirstRequestId : static_cast<uint16_t>(id + 1);
}

// What the discovery side waits for: an acknowledge code, its fixed request
// id, and the address a found device must report.
struct FixedAck {
    uint16_t code;
    uint16_t id;
    uint32_t ip;
};

// The device stand-in and the clock in one: the code under test waits only
// through waitReadable, which is where the device answers.
class ScriptedDevice final : public GevClock {
public:
    // `fixed`: the acknowledge the discovery side waits for; without it the
    // device answers the control channel's commands.
    ScriptedDevice(const uint8_t* script, std::size_t size, std::optional<FixedAck> fixed = {})
        : m_script(script), m_size(size), m_fixed(fixed) {
        m_socket.bind(Poco::Net::SocketAddress(Orvantis::Net::fromInt(kDeviceIp), 0));
    }

    Poco::Net::SocketAddress address() const { return m_socket.address(); }
    bool scriptLeft() const { return m_at < m_size; }
    int waits() const { return m_waits; }
    // Payload fields of the datagram read last; bytes the datagram does not
    // carry read as 0: a device that left them out said nothing.
    uint8_t lastReadPayloadByte(std::size_t offset) const {
        const std::size_t at = Gvcp::kHeaderSize + offset;
        return at < m_lastRead.size ? m_lastRead.datagram.packet.bytes[at] : 0;
    }
    uint16_t lastReadPayloadU16(std::size_t offset) const {
        return static_cast<uint16_t>((lastReadPayloadByte(offset) << 8) | lastReadPayloadByte(offset + 1));
    }
    uint32_t lastReadPayloadU32(std::size_t offset) const {
        return (uint32_t{lastReadPayloadU16(offset)} << 16) | lastReadPayloadU16(offset + 2);
    }

    int64_t nowMicros() override { return m_now; }

    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        check(++m_waits < kMaxWaits, "waits without end");
        // Datagrams sent to a socket the code no longer reads (a search that
        // ended before reading them all) are not waited for. The socket is
        // told by its object, which the device holds while datagrams are in
        // flight: a new socket may take a closed one's port.
        if (!m_inFlight.empty() && socket.impl() != m_inFlightTo.impl()) m_inFlight.clear();
        if (m_inFlight.empty()) m_inFlightTo = Poco::Net::Socket();
        if (m_inFlight.empty()) sendBatch(socket);
        if (m_inFlight.empty()) {
            m_now += std::max<int64_t>(micros, 0);
            return false;
        }
        check(socket.poll(Poco::Timespan(0, kArrivalMicros), Poco::Net::Socket::SELECT_READ),
              "a sent datagram did not arrive");
        if (m_inFlight.front().flags & kLate) m_now += std::max<int64_t>(micros, 0);
        m_lastRead = m_inFlight.front();
        m_inFlight.pop_front();
        return true;
    }

private:
    // Reads the commands that came in since the last batch and checks the
    // request ids: never 0, and each command repeats the one before or takes
    // the next id.
    void readCommands() {
        // The very first wait of the control channel follows its first send.
        long waitMicros = !m_fixed && m_lastId == kNoCommand ? kArrivalMicros : 0;
        while (m_socket.poll(Poco::Timespan(0, waitMicros), Poco::Net::Socket::SELECT_READ)) {
            waitMicros = 0;
            GvcpPacket cmd;
            Poco::Net::SocketAddress from;
            const int n = m_socket.receiveFrom(cmd.bytes, static_cast<int>(sizeof cmd.bytes), from);
            check(n >= static_cast<int>(Gvcp::kHeaderSize) && static_cast<std::size_t>(n) == cmd.wireSize(),
                  "command size differs from its length field");
            check(cmd.bytes[Gvcp::kKeyOffset] == Gvcp::kKey, "command without key");
            check(cmd.id() != kNoCommand, "request id 0");
            if (m_lastId != kNoCommand) {
                check(cmd.id() == m_lastId || cmd.id() == nextRequestId(m_lastId), "request id skipped");
            }
            m_sendsOfId = cmd.id() == m_lastId ? m_sendsOfId + 1 : 1;
            check(m_sendsOfId <= Gvcp::kMaxSends, "a command sent more often than its retries allow");
            m_lastId = cmd.id();
            m_lastCode = cmd.code();
        }
    }

    void patch(GvcpPacket& p, std::size_t size, uint8_t flags) const {
        if (size >= Gvcp::kHeaderSize) {
            if (flags & kPatchStatus) p.setU16(Gvcp::kStatusOffset, Gvcp::kStatusSuccess);
            if (flags & kPatchCode) {
                p.setU16(Gvcp::kCodeOffset, m_fixed ? m_fixed->code : static_cast<uint16_t>(m_lastCode + 1));
            }
            if (flags & kPatchLength) p.setU16(Gvcp::kLengthOffset, static_cast<uint16_t>(size - Gvcp::kHeaderSize));
            if (flags & kPatchId) p.setId(m_fixed ? m_fixed->id : m_lastId);
        }
        if (!m_fixed) return;
        if ((flags & kPatchIp) && size >= Discovery::kIpOffset + 4) p.setU32(Discovery::kIpOffset, m_fixed->ip);
        if ((flags & kPatchMaker) && size >= Discovery::kManufacturerOffset + Discovery::kNameBytes) {
            uint8_t* name = p.bytes + Discovery::kManufacturerOffset;
            std::memset(name, 0, Discovery::kNameBytes);
            std::memcpy(name, Discovery::kMaker, std::strlen(Discovery::kMaker));
        }
    }

    struct Sent {
        uint8_t flags = 0;
        Datagram datagram;
        std::size_t size = 0;
    };

    void sendBatch(Poco::Net::Socket& waiting) {
        if (!scriptLeft()) return;
        readCommands();
        const Poco::Net::SocketAddress to = waiting.address();
        m_inFlightTo = waiting;
        for (std::size_t sent = 0; m_at < m_size && sent < kMaxBatch; ++sent) {
            const uint8_t flags = m_script[m_at];
            std::size_t size = 0;
            if (m_at + kRecordHeader <= m_size) size = be16(m_script + m_at + 1);
            m_at = std::min(m_at + kRecordHeader, m_size);
            size = std::min({size, m_size - m_at, kMaxDatagram});
            if (size == 0) break;  // silence: the batch ends here
            Datagram d;
            std::memcpy(&d, m_script + m_at, size);
            m_at += size;
            patch(d.packet, std::min(size, sizeof d.packet.bytes), flags);
            check(m_socket.sendTo(&d, static_cast<int>(size), to) == static_cast<int>(size), "send failed");
            m_inFlight.push_back({flags, d, size});
            if (flags & kEndBatch) break;
        }
    }

    const uint8_t* m_script;
    std::size_t m_size;
    std::size_t m_at = 0;
    std::optional<FixedAck> m_fixed;
    Poco::Net::DatagramSocket m_socket{Poco::Net::SocketAddress::IPv4};
    std::deque<Sent> m_inFlight;  // sent datagrams not yet read
    Sent m_lastRead;
    Poco::Net::Socket m_inFlightTo;  // where the datagrams in flight went
    int64_t m_now = 1000000;
    int m_waits = 0;
    uint16_t m_lastId = kNoCommand;
    int m_sendsOfId = 0;
    uint16_t m_lastCode = 0;
};

// The heartbeat side of the channel: a pending time is the one the pending
// acknowledge just read carries (0 when it was the final acknowledge).
class CheckingHeartbeat final : public OrvantisStream::Gev::HeartbeatLink {
public:
    explicit CheckingHeartbeat(const ScriptedDevice& device) : m_device(device) {}
    void SetPendingAckTime(unsigned int ms) override {
        check(ms == 0 || ms == m_device.lastReadPayloadU16(Gvcp::kPendingTimeOffset),
              "pending time not carried by the acknowledge");
    }
    void SetHeartbeatTimeout(uint32_t) override {}
    void signal() override {}

private:
    const ScriptedDevice& m_device;
};

// Exactly `size` bytes, never a null pointer (also for 0 bytes), so that any
// access past them shows.
using Buffer = std::unique_ptr<uint8_t[]>;
Buffer bufferOf(uint32_t size) {
    Buffer b(new uint8_t[size]);
    std::memset(b.get(), kFill, size);
    return b;
}

std::shared_ptr<GevClock> borrowed(ScriptedDevice& device) {
    return std::shared_ptr<GevClock>(&device, [](GevClock*) {});
}

void parseAck(const uint8_t* params, const uint8_t* script, std::size_t size) {
    uint8_t ack[Discovery::kAckSize] = {};
    std::memcpy(ack, params, kParamBytes);
    std::memcpy(ack + kParamBytes, script, std::min(size, sizeof ack - kParamBytes));
    const auto info = OrvantisStream::Gev::parseDiscoveryAck(ack);
    check(info.manufacturer.size() <= Discovery::kNameBytes && info.model.size() <= Discovery::kNameBytes &&
              info.deviceVersion.size() <= Discovery::kNameBytes,
          "name past its field");
    check(info.makerInfo.size() <= Discovery::kMakerInfoBytes, "maker info past its field");
    check(info.serial.size() <= Discovery::kSerialBytes && info.userName.size() <= Discovery::kUserNameBytes,
          "serial or user name past its field");
    check(info.mac >> 48 == 0, "MAC wider than 48 bits");
    check(info.deviceId() == info.serial + "#" + info.ipText(), "device id");
}

const Poco::Net::NetworkInterface& loopback() {
    static const Poco::Net::NetworkInterface lo =
        Poco::Net::NetworkInterface::forName("lo", Poco::Net::NetworkInterface::IPv4_ONLY);
    return lo;
}

void tryConnect(const uint8_t* params, const uint8_t* script, std::size_t size) {
    static const char* const kAsked[] = {"127.0.0.1", "127.0.0.2", "127.1.2.3"};
    static const uint32_t kAskedIp[] = {kDeviceIp, 0x7F000002, 0x7F010203};
    const std::size_t which = params[0] % std::size(kAsked);
    ScriptedDevice device(script, size, FixedAck{Gvcp::kDiscoveryAck, Discovery::kRequestId, kAskedIp[which]});
    GevInterface iface("fuzz", {}, loopback(), borrowed(device));
    const auto found = iface.TryConnect(kAsked[which]);
    if (found) {
        const std::string suffix = std::string("#") + kAsked[which];
        check(found->id.ends_with(suffix), "found device answers from another address");
    }
    check(iface.GetDevices().empty(), "direct search listed a device");
}

void updateDevices(const uint8_t* params, const uint8_t* script, std::size_t size) {
    ScriptedDevice device(script, size, FixedAck{Gvcp::kDiscoveryAck, Discovery::kRequestId, be32(params + 1)});
    GevInterface iface("fuzz", {}, loopback(), borrowed(device));
    const uint64_t windowMs = (params[0] & 1) ? Discovery::kAllOnesWindow : params[0];
    for (int round = 0; round < 2; ++round) {
        iface.UpdateDevices(windowMs);
        for (const auto& listed : iface.GetDevices()) {
            check(listed != nullptr, "empty device listed");
            check(iface.infoOf(*listed) != nullptr, "listed device without its record");
        }
    }
}

// The device answering from loopback's first address; the address asked
// for is that one, another one or 0 (sent, not waited for).
void forceIp(const uint8_t* params, const uint8_t* script, std::size_t size) {
    static const uint32_t kAsked[] = {kDeviceIp, kDeviceIp + 1, 0};
    const uint32_t ip = kAsked[params[0] % std::size(kAsked)];
    ScriptedDevice device(script, size, FixedAck{Gvcp::kForceIpAck, Discovery::kForceIpRequestId, ip});
    GevInterface iface("fuzz", {}, loopback(), borrowed(device));
    const uint64_t mac = (uint64_t{be16(params + 5)} << 32) | be32(params + 1);
    const int result = iface.ForceIP(mac, ip, kForceIpMask, 0);
    check(result == Discovery::kForceIpOk || result == Discovery::kForceIpFailed || result == Discovery::kForceIpNoAck,
          "force IP result out of its set");
    check(result != Discovery::kForceIpOk || ip == 0 || ip == kDeviceIp, "force IP done by an answer from elsewhere");
    if (ip == 0) check(result == Discovery::kForceIpOk && device.waits() == 0, "force IP to 0 waited");
}

// The register and memory operations, each followed by single reads until
// the script is used up (so acknowledges also meet the exchanges after a
// failed one).
void control(Mode mode, const uint8_t* params, const uint8_t* script, std::size_t size) {
    ScriptedDevice device(script, size);
    GvcpControlChannel channel(borrowed(device));
    channel.connectControl(Orvantis::Net::fromInt(kDeviceIp), device.address());
    channel.setHeartbeatLink(std::make_shared<CheckingHeartbeat>(device));

    const uint32_t address = be32(params + 1);
    const uint16_t wide = be16(params + 5);
    try {
        switch (mode) {
        case Mode::ReadReg: {
            uint16_t count = params[0];
            std::vector<uint32_t> addresses(count);
            for (uint16_t i = 0; i < count; ++i) addresses[i] = registerAt(address, i);
            std::vector<uint32_t> values(count + 1u, kUntouched);
            const uint16_t asked = count;
            channel.ReadReg(addresses.data(), values.data(), count);
            check(count <= asked, "more values than asked for");
            check(values[asked] == kUntouched, "value written past the array");
            for (uint16_t i = 0; i < count; ++i) {
                check(values[i] == device.lastReadPayloadU32(i * Gvcp::kRegisterBytes),
                      "value not carried by the acknowledge");
            }
            break;
        }
        case Mode::WriteReg: {
            uint16_t count = params[0] % (Gvcp::kMaxWriteRegCount + kBeyondLimit);
            std::vector<GvcpAddrValPair> pairs(count);
            for (uint16_t i = 0; i < count; ++i) {
                const bool heartbeat = (params[7] >> (i % 8)) & 1;
                pairs[i] = {heartbeat ? Gvcp::kRegHeartbeatTimeout : registerAt(address, i), wide};
            }
            channel.WriteReg(pairs.data(), count);
            check(count == device.lastReadPayloadU16(Gvcp::kAckIndexOffset), "index not carried by the acknowledge");
            break;
        }
        case Mode::ReadMemory:
        case Mode::WriteMemory: {
            const uint32_t asked = wide % (kMaxMemoryLength + 1);
            uint32_t length = asked;
            const Buffer buffer = bufferOf(asked);
            if (mode == Mode::ReadMemory) {
                channel.ReadMemory(address, buffer.get(), length);
            } else {
                channel.WriteMemory(address, buffer.get(), length);
            }
            check(length == asked, "memory operation changed the length");
            break;
        }
        case Mode::ReadMemoryOnce:
        case Mode::WriteMemoryOnce: {
            const uint32_t asked = wide % (Gvcp::kMaxMemOnceBytes + kBeyondLimit);
            uint32_t length = asked;
            const Buffer buffer = bufferOf(asked);
            if (mode == Mode::ReadMemoryOnce) {
                channel.ReadMemoryOnce(address, buffer.get(), length);
                check(length <= asked, "read more than asked for");
                for (uint32_t i = 0; i < length; ++i) {
                    check(buffer[i] == device.lastReadPayloadByte(Gvcp::kMemAddressBytes + i),
                          "data not carried by the acknowledge");
                }
            } else {
                channel.WriteMemoryOnce(address, buffer.get(), length);
                check(length > 0 && length <= asked, "write reported beyond its data");
                check(length <= device.lastReadPayloadU16(Gvcp::kAckIndexOffset),
                      "write reported beyond the acknowledged index");
            }
            break;
        }
        default:
            break;
        }
    } catch (const Poco::Exception&) {
        // A failure as it should be.
    }
    while (device.scriptLeft()) {
        try {
            uint32_t value = 0;
            uint16_t count = 1;
            channel.ReadReg(&address, &value, count);
            check(count <= 1, "more values than asked for");
        } catch (const Poco::Exception&) {
            // A failure as it should be.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kScriptStart) return 0;
    const auto mode = static_cast<Mode>(data[0] % static_cast<uint8_t>(Mode::Count));
    const uint8_t* params = data + 1;
    const uint8_t* script = data + kScriptStart;
    const std::size_t scriptSize = size - kScriptStart;
    try {
        switch (mode) {
        case Mode::ParseAck:
            parseAck(params, script, scriptSize);
            break;
        case Mode::TryConnect:
            tryConnect(params, script, scriptSize);
            break;
        case Mode::UpdateDevices:
            updateDevices(params, script, scriptSize);
            break;
        case Mode::ForceIp:
            forceIp(params, script, scriptSize);
            break;
        default:
            control(mode, params, script, scriptSize);
            break;
        }
    } catch (const Poco::Exception&) {
        // Failures of the discovery side are POCO exceptions too.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gvcp_fuzz finding: %s\n", e.what());
        std::abort();
    } catch (...) {
        finding("an exception that is not a POCO exception");
    }
    return 0;
}
