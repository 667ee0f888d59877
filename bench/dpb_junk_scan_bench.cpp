// Packet parser throughput over junk: how fast the sync search passes over
// bytes that hold no packet (junk a device sends between frames, the rest of
// an abandoned packet), next to reading packets of the same size into a
// destination. Bytes/s are the stream's bytes, junk and packet together.
//
//   scripts/netns-run build/bench/dpb_junk_scan_bench [--benchmark_filter=REGEX]
//
// The stream serves one buffer over and over, in reads of at most 2048 bytes
// as the TCP stream does from its own buffer, so the figures are the
// parser's cost alone.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dpb/data_packet.h"
#include "dpb/data_packet_parser.h"

namespace {

using orvantis::DataPacketHeader;
using orvantis::DataPacketImageHeader;
using orvantis::DataPacketParser;
using orvantis::DeviceReceiveController;
using orvantis::PacketData;
using Bytes = std::vector<uint8_t>;

constexpr int kReadSize = 2048;  // the TCP stream's buffer

class LoopStream : public orvantis::ITransferStream {
public:
    explicit LoopStream(Bytes bytes) : m_bytes(std::move(bytes)) {}
    std::string GetStreamID() override { return "loop"; }
    int Open() override { return 0; }
    int Send(const char*, int len) override { return len; }
    int Receive(char* buf, int len) override {
        if (m_at == m_bytes.size()) m_at = 0;
        const size_t n = std::min({static_cast<size_t>(len), static_cast<size_t>(kReadSize), m_bytes.size() - m_at});
        std::memcpy(buf, m_bytes.data() + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    void set_timeout(int) override {}
    int get_timeout() override { return 0; }
    int get_bus() override { return 0; }
    int get_addr() override { return 0; }
    int update_bus_addr() override { return 0; }

private:
    Bytes m_bytes;
    size_t m_at = 0;
};

// Gives every packet a destination of its size and counts the packets.
struct Sink {
    Bytes destination;
    int64_t packets = 0;
    DeviceReceiveController* asController() { return reinterpret_cast<DeviceReceiveController*>(this); }
    static void onHeader(const DataPacketHeader* h, const DataPacketImageHeader*, char** dest, int* len,
                         DeviceReceiveController* c) {
        auto* self = reinterpret_cast<Sink*>(c);
        self->destination.resize(h->length);
        *dest = reinterpret_cast<char*>(self->destination.data());
        *len = static_cast<int>(h->length);
    }
    static void onPacket(const DataPacketHeader*, const PacketData&, DeviceReceiveController* c) {
        ++reinterpret_cast<Sink*>(c)->packets;
    }
};

Bytes packetOf(size_t payload) {
    Bytes out(orvantis::kPacketPrefixSize + payload, 0x5A);
    orvantis::encodePacketPrefix(out.data(), 1, orvantis::kPacketTypeParam, static_cast<uint32_t>(payload));
    return out;
}

// Junk without the byte 0xFE: no sync pattern can form in it.
Bytes junkOf(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 37 + 11) & 0x7F);
    return out;
}

// One pass: the parser reads the stream's bytes once, ending with one packet.
void run(benchmark::State& state, Bytes bytes) {
    const size_t size = bytes.size();
    LoopStream stream(std::move(bytes));
    Sink sink;
    DataPacketParser parser;
    parser.set_receive_stream(&stream);
    parser.set_header_received_callback(&Sink::onHeader, sink.asController());
    parser.set_packet_received_callback(&Sink::onPacket, sink.asController());
    for (auto _ : state) {
        const int64_t before = sink.packets;
        while (sink.packets == before) parser.ReceiveOnePacket();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// Junk, then a packet with 4 payload bytes.
void BM_SkipJunk(benchmark::State& state) {
    Bytes bytes = junkOf(static_cast<size_t>(state.range(0)));
    const Bytes tail = packetOf(4);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    run(state, std::move(bytes));
}
BENCHMARK(BM_SkipJunk)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// One packet whose payload has the same size.
void BM_ReadPacket(benchmark::State& state) { run(state, packetOf(static_cast<size_t>(state.range(0)))); }
BENCHMARK(BM_ReadPacket)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
