// Test doubles for the control channel: a clock that only moves when a test
// lets a wait pass, and a device stand-in on loopback that answers each
// received command as a script says (normal acknowledge, silence, pending,
// stale, mis-sized or error acknowledges) and records the traffic.
#pragma once

#include <gtest/gtest.h>

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gev/GevClock.h"
#include "gev/GvcpControlChannel.h"
#include "gev/GvcpPacket.h"

namespace gevtest {

namespace Gvcp = OrvantisStream::Gvcp;
using OrvantisStream::GvcpPacket;

// Time moves only when the responder lets a wait pass (by the whole wait) or
// asks for a step before the next datagram is read; real waiting is only for
// datagrams on loopback.
class SteppedClock : public OrvantisStream::Gev::GevClock {
public:
    int64_t nowMicros() override { return m_now.load(); }

    bool waitReadable(Poco::Net::Socket& socket, int64_t micros) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waits.push_back(micros);
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (socket.poll(Poco::Timespan(0, 1000), Poco::Net::Socket::SELECT_READ)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_now += m_advance;
                m_advance = 0;
                return true;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_passes > 0) {
                // A pass is granted after the answers were sent: look once
                // more, so that answers that came in since the poll above
                // are read before the wait is let pass.
                if (socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
                    m_now += m_advance;
                    m_advance = 0;
                    return true;
                }
                --m_passes;
                m_now += micros;
                return false;
            }
        }
        ADD_FAILURE() << "a wait got no datagram and was not let pass";
        return false;
    }

    // The next wait without a datagram ends as if its time had passed.
    void letWaitPass() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_passes;
    }
    // Time moves on by `micros` when the next datagram is seen.
    void stepBeforeNextRead(int64_t micros) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_advance += micros;
    }
    std::vector<int64_t> waits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    std::atomic<int64_t> m_now{1000000};
    std::mutex m_mutex;
    std::vector<int64_t> m_waits;
    int m_passes = 0;
    int64_t m_advance = 0;
};

// What the heartbeat was told, in order.
class RecordingHeartbeat : public OrvantisStream::Gev::HeartbeatLink {
public:
    void SetPendingAckTime(unsigned int ms) override { add("pending " + std::to_string(ms)); }
    void SetHeartbeatTimeout(uint32_t ms) override { add("timeout " + std::to_string(ms)); }
    void signal() override { add("signal"); }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// One received command.
struct Received {
    std::size_t size = 0;  // datagram bytes
    uint8_t key = 0;
    uint8_t flag = 0;
    uint16_t code = 0;
    uint16_t length = 0;
    uint16_t id = 0;
    GvcpPacket packet;
};

// One thing the responder does for a command.
enum class Act {
    Ack,        // the normal acknowledge
    Silence,    // nothing; the channel's wait passes
    Pending,    // a pending acknowledge announcing `value` ms
    Stale,      // a normal acknowledge with the previous id
    BadSize,    // a normal acknowledge with one byte too many
    Status,     // the normal acknowledge carrying status `value`
    NonAck,     // an acknowledge with code `value`
    EmptyData,  // a read-memory acknowledge without data
    Index,      // a write acknowledge reporting index `value`
    StepClock,  // time moves on by `value` microseconds before the next read
};
struct Action {
    Act act;
    uint32_t value = 0;
};
using Step = std::vector<Action>;

// Register values and memory bytes of the stand-in device.
inline uint32_t registerValue(uint32_t address) { return ~address; }
inline uint8_t memoryByte(uint32_t address) { return static_cast<uint8_t>(address * 7 + 3); }

class ScriptedResponder {
public:
    explicit ScriptedResponder(SteppedClock& clock) : m_clock(clock) {
        m_socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedResponder() {
        m_stop = true;
        m_thread.join();
    }

    Poco::Net::SocketAddress address() const { return m_socket.address(); }

    // Steps for the next commands, one per command; after them every command
    // gets its normal acknowledge.
    void script(std::vector<Step> steps) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script.assign(steps.begin(), steps.end());
    }
    std::vector<Received> received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }
    std::string failure() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    void run() {
        try {
            while (!m_stop) {
                if (!m_socket.poll(Poco::Timespan(0, 2000), Poco::Net::Socket::SELECT_READ)) continue;
                Received r;
                Poco::Net::SocketAddress from;
                const int n = m_socket.receiveFrom(r.packet.bytes, sizeof r.packet.bytes, from);
                r.size = static_cast<std::size_t>(n);
                r.key = r.packet.bytes[Gvcp::kKeyOffset];
                r.flag = r.packet.bytes[Gvcp::kFlagOffset];
                r.code = r.packet.code();
                r.length = r.packet.length();
                r.id = r.packet.id();
                Step step{{Act::Ack}};
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.push_back(r);
                    if (!m_script.empty()) {
                        step = m_script.front();
                        m_script.pop_front();
                    }
                }
                if (r.flag == Gvcp::kFlagNoAck) continue;
                for (const Action& a : step) perform(a, r.packet, from);
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = e.what();
        }
    }

    // The normal acknowledge of a command.
    static GvcpPacket normalAck(const GvcpPacket& cmd) {
        GvcpPacket ack;
        ack.setU16(Gvcp::kStatusOffset, Gvcp::kStatusSuccess);
        ack.setU16(Gvcp::kIdOffset, cmd.id());
        switch (cmd.code()) {
        case Gvcp::kReadRegCmd:
            ack.setU16(Gvcp::kCodeOffset, Gvcp::kReadRegAck);
            ack.setU16(Gvcp::kLengthOffset, cmd.length());
            for (std::size_t i = 0; i < cmd.length(); i += Gvcp::kRegisterBytes) {
                ack.setPayloadU32(i, registerValue(cmd.payloadU32(i)));
            }
            break;
        case Gvcp::kWriteRegCmd:
            ack.setU16(Gvcp::kCodeOffset, Gvcp::kWriteRegAck);
            ack.setU16(Gvcp::kLengthOffset, 4);
            ack.setPayloadU16(Gvcp::kAckIndexOffset, static_cast<uint16_t>(cmd.length() / Gvcp::kPairBytes));
            break;
        case Gvcp::kReadMemCmd: {
            const uint32_t address = cmd.payloadU32(0);
            const uint16_t count = cmd.payloadU16(Gvcp::kReadMemCountOffset);
            ack.setU16(Gvcp::kCodeOffset, Gvcp::kReadMemAck);
            ack.setU16(Gvcp::kLengthOffset, static_cast<uint16_t>(Gvcp::kMemAddressBytes + count));
            ack.setPayloadU32(0, address);
            for (uint16_t i = 0; i < count; ++i) ack.payload()[Gvcp::kMemAddressBytes + i] = memoryByte(address + i);
            break;
        }
        case Gvcp::kWriteMemCmd:
            ack.setU16(Gvcp::kCodeOffset, Gvcp::kWriteMemAck);
            ack.setU16(Gvcp::kLengthOffset, 4);
            ack.setPayloadU16(Gvcp::kAckIndexOffset, static_cast<uint16_t>(cmd.length() - Gvcp::kMemAddressBytes));
            break;
        default:
            ack.setU16(Gvcp::kCodeOffset, static_cast<uint16_t>(cmd.code() + 1));
            break;
        }
        return ack;
    }

    void send(const GvcpPacket& ack, std::size_t size, const Poco::Net::SocketAddress& to) {
        m_socket.sendTo(ack.bytes, static_cast<int>(size), to);
    }

    void perform(const Action& a, const GvcpPacket& cmd, const Poco::Net::SocketAddress& to) {
        GvcpPacket ack = normalAck(cmd);
        switch (a.act) {
        case Act::Ack:
            break;
        case Act::Silence:
            m_clock.letWaitPass();
            return;
        case Act::StepClock:
            m_clock.stepBeforeNextRead(a.value);
            return;
        case Act::Pending:
            ack.clear();
            ack.setU16(Gvcp::kCodeOffset, Gvcp::kPendingAck);
            ack.setU16(Gvcp::kLengthOffset, 4);
            ack.setU16(Gvcp::kIdOffset, cmd.id());
            ack.setPayloadU16(Gvcp::kPendingTimeOffset, static_cast<uint16_t>(a.value));
            break;
        case Act::Stale:
            ack.setId(cmd.id() == Gvcp::kFirstRequestId ? Gvcp::kLastRequestId : static_cast<uint16_t>(cmd.id() - 1));
            break;
        case Act::BadSize:
            send(ack, ack.wireSize() + 1, to);
            return;
        case Act::Status:
            ack.setU16(Gvcp::kStatusOffset, static_cast<uint16_t>(a.value));
            break;
        case Act::NonAck:
            ack.setU16(Gvcp::kCodeOffset, static_cast<uint16_t>(a.value));
            break;
        case Act::EmptyData:
            ack.setU16(Gvcp::kLengthOffset, Gvcp::kMemAddressBytes);
            break;
        case Act::Index:
            ack.setPayloadU16(Gvcp::kAckIndexOffset, static_cast<uint16_t>(a.value));
            break;
        }
        send(ack, ack.wireSize(), to);
    }

    SteppedClock& m_clock;
    Poco::Net::DatagramSocket m_socket{Poco::Net::SocketAddress::IPv4};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<Step> m_script;
    std::vector<Received> m_received;
    std::string m_failure;
    std::thread m_thread;
};

}  // namespace gevtest
