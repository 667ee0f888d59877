#include "dpb/data_packet_parser.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

#define DPB_PARSER_TRACE(step) QxSpdLogPrint(2, "%s, %s(Line %d)\n", baseName(__FILE__), step, __LINE__)

// Bytes the sync search reads between two looks at the clock while bytes
// keep coming: the per-byte path over junk neither logs nor reads a clock.
constexpr int kSyncClockStride = 256;

int64_t steadyMs() { return getMonotonicMicros() / 1000; }

}  // namespace

class DataPacketParser::ParserPrivateData {
public:
    std::atomic<bool> work{true};
    int state = kSyncSearch;
    int syncCount = 0;
    ITransferStream* stream = nullptr;
    DataPacketHeader header{};
    PacketReceivedCallbackFn packetCb = nullptr;
    DeviceReceiveController* packetCtrl = nullptr;
    HeaderReceivedCallbackFn headerCb = nullptr;
    DeviceReceiveController* headerCtrl = nullptr;
    PayloadWriteCallbackFn writeCb = nullptr;
    DeviceReceiveController* writeCtrl = nullptr;
    DataPacketImageHeader imageHeader{};
    char* destination = nullptr;
    int destinationLength = 0;
    int lastError = 0;
    int64_t callStart = 0;
    int timeout = kDefaultTimeoutMs;
    std::atomic<int> callBudget{0};
    int packetDeadline = kDefaultPacketDeadlineMs;
    Clock clock;
    std::vector<char> scratch;

    // The packet being read: it began when its sync word was found.
    std::atomic<uint32_t> abandonRequests{0};
    uint32_t packetMark = 0;  // abandonRequests when the packet began
    int64_t packetStart = 0;
    bool abandoned = false;           // given up: deadline or request
    bool destinationRefused = false;  // the destination's owner took it back
    std::atomic<bool> inPacket{false};
    std::atomic<bool> outOfStep{false};
    std::atomic<int> typeInProgress{-1};  // type of the accepted header being read, else -1
    std::atomic<int> abandonedCount{0};
    uint64_t skipped = 0;  // bytes the sync search passed over since the last packet began

    int64_t now() const { return clock ? clock() : steadyMs(); }
    int budget() const {
        const int b = callBudget.load(std::memory_order_relaxed);
        return b > 0 && b < timeout ? b : timeout;
    }

    void BeginPacket();
    void EndPacket() {
        inPacket.store(false);
        typeInProgress.store(-1);
    }
    // True once the packet being read is given up (its deadline passed, or
    // another thread asked); logs the decision once.
    bool PacketGivenUp();
    // Reads exactly n bytes. Fails on a negative read, when the work flag is
    // false after a read, when reads have delivered nothing for longer than
    // the time-out, or when the packet is given up. Reads into a destination
    // are bracketed by the payload-write callback, and fail when it refuses.
    // `left` receives the bytes not read.
    bool ReadExactly(char* place, uint32_t n, bool intoDestination = false, uint32_t* left = nullptr);
    // Reads and drops n bytes with the same rules, so that the stream stays
    // in step with the packet boundaries.
    bool DiscardData(uint32_t n);
    void SyncSearch();
    // What became of a header.
    enum HeaderResult { kHeaderOk, kHeaderDropped, kHeaderShort };
    HeaderResult HeaderStatus();
    void OnHeadReceived();
    void OnPacketReceived();
};

void DataPacketParser::ParserPrivateData::BeginPacket() {
    packetMark = abandonRequests.load(std::memory_order_acquire);
    packetStart = now();
    abandoned = false;
    inPacket.store(true);
    if (skipped > 0) {
        QxSpdLogPrint(2, "skipped %llu bytes before a packet", static_cast<unsigned long long>(skipped));
        skipped = 0;
    }
}

bool DataPacketParser::ParserPrivateData::PacketGivenUp() {
    if (abandoned) return true;
    const bool requested = abandonRequests.load(std::memory_order_acquire) != packetMark;
    const int64_t age = now() - packetStart;
    if (!requested && age <= packetDeadline) return false;
    abandoned = true;
    outOfStep.store(true);
    abandonedCount.fetch_add(1);
    if (requested) {
        QxSpdLogPrint(4, "packet abandoned on request after %lld ms; the stream resyncs", static_cast<long long>(age));
    } else {
        QxSpdLogPrint(4, "packet abandoned: not complete within %d ms; the stream resyncs", packetDeadline);
    }
    return true;
}

bool DataPacketParser::ParserPrivateData::ReadExactly(char* place, uint32_t n, bool intoDestination, uint32_t* left) {
    struct Left {
        uint32_t& n;
        uint32_t* out;
        ~Left() {
            if (out != nullptr) *out = n;
        }
    } report{n, left};
    if (stream == nullptr) return n == 0;
    const bool guarded = intoDestination && writeCb != nullptr;
    // Ends the guarded slice whatever way the read leaves.
    struct Slice {
        ParserPrivateData* p;
        bool open;
        ~Slice() {
            if (open) p->writeCb(false, p->writeCtrl);
        }
    };
    int64_t lastProgress = now();
    while (n > 0) {
        if (PacketGivenUp()) return false;
        const int chunk = static_cast<int>(std::min<uint32_t>(n, 0x7FFFFFFFu));
        int r;
        {
            Slice slice{this, false};
            if (guarded) {
                if (!writeCb(true, writeCtrl)) {
                    destinationRefused = true;
                    return false;
                }
                slice.open = true;
            }
            r = stream->Receive(place, chunk);
        }
        if (r < 0) return false;
        if (r > 0) {
            const uint32_t got = std::min<uint32_t>(static_cast<uint32_t>(r), n);
            place += got;
            n -= got;
            lastProgress = now();
        }
        if (n == 0) break;
        if (!work.load(std::memory_order_relaxed)) return false;
        if (r == 0 && now() - lastProgress > timeout) return false;
    }
    return true;
}

bool DataPacketParser::ParserPrivateData::DiscardData(uint32_t n) {
    if (n == 0) return true;
    if (scratch.empty()) scratch.resize(kDiscardChunk);
    while (n > 0) {
        const uint32_t piece = std::min<uint32_t>(n, kDiscardChunk);
        if (!ReadExactly(scratch.data(), piece)) return false;
        n -= piece;
    }
    return true;
}

void DataPacketParser::ParserPrivateData::SyncSearch() {
    syncCount = 0;
    int emptyReads = 0;
    int64_t progress = now();
    int stride = 0;  // reads left before the next look at the clock
    for (;;) {
        if (syncCount >= 4) {
            BeginPacket();
            state = kHeader;
            return;
        }
        if (!work.load(std::memory_order_relaxed)) return;
        if (stride <= 0) {
            const int64_t t = now();
            // Between packets the caller may want its thread back (keep-alives).
            if (syncCount == 0 && t - callStart > budget()) return;
            if (t - progress > timeout) {
                QxSpdLogPrint(2, "timeout st_err \n");
                state = kRestart;
                return;
            }
            stride = kSyncClockStride;
        }
        if (stream == nullptr) {
            state = kRestart;
            return;
        }
        char byte = 0;
        const int r = stream->Receive(&byte, 1);
        if (r < 0) {
            lastError = r;
            QxSpdLogPrint(2, "error_ret st_err ");
            state = kRestart;
            return;
        }
        if (r == 0) {
            ++emptyReads;
            stride = 0;  // a read that waited: time has passed
        } else {
            --stride;
            if (static_cast<uint8_t>(byte) == kProtocolSyncBytes[syncCount]) {
                ++syncCount;
                progress = now();
            } else {
                // The byte that breaks a partial match is not taken as a
                // new start.
                skipped += static_cast<uint64_t>(syncCount) + 1;
                syncCount = 0;
            }
        }
        if (emptyReads > kMaxEmptyReads) {
            QxSpdLogPrint(2, "error reach max try count:%d\n", emptyReads);
            lastError = -100;
            state = kRestart;
            return;
        }
    }
}

DataPacketParser::ParserPrivateData::HeaderResult DataPacketParser::ParserPrivateData::HeaderStatus() {
    DPB_PARSER_TRACE("HeaderStatus");
    uint8_t raw[kPacketHeaderSize];
    // A header that arrives short cannot be told from a good one by its
    // bytes: go back to the sync search instead.
    auto endShort = [this] {
        EndPacket();
        state = kSyncSearch;
        return kHeaderShort;
    };
    auto endDropped = [this] {
        EndPacket();
        state = kSyncSearch;
        return kHeaderDropped;
    };
    if (!ReadExactly(reinterpret_cast<char*>(raw), kPacketHeaderSize)) return endShort();
    header = decodePacketHeader(raw);
    if (header.version != kProtocolVersion || header.length >= kPacketLengthLimit) return endDropped();
    std::memset(&imageHeader, 0, sizeof(imageHeader));
    if (header.type == kPacketTypeImage) {
        // The image header is part of the payload: a length that cannot hold
        // it would make the header read run into the next packet.
        if (header.length < kImageHeaderSize) {
            QxSpdLogPrint(4, "image packet length %u below its image header, dropped", header.length);
            DiscardData(header.length);
            return endDropped();
        }
        uint8_t ih[kImageHeaderWideSize] = {};
        if (!ReadExactly(reinterpret_cast<char*>(ih), kImageHeaderSize)) return endShort();
        header.length -= kImageHeaderSize;
        if (ih[11] != 0) {
            if (header.length < kImageHeaderWideSize - kImageHeaderSize) {
                QxSpdLogPrint(4, "image packet length %u below its image header, dropped",
                              header.length + static_cast<uint32_t>(kImageHeaderSize));
                DiscardData(header.length);
                return endDropped();
            }
            if (!ReadExactly(reinterpret_cast<char*>(ih + kImageHeaderSize), 4)) return endShort();
            header.length -= 4;
        }
        imageHeader.width = readU16(ih);
        imageHeader.height = readU16(ih + 2);
        imageHeader.timestampLow = readU32(ih + 4);
        imageHeader.cameraIndex = ih[8];
        imageHeader.formatIndex = ih[9];
        imageHeader.frameCounter = ih[10];
        imageHeader.timestampFlag = ih[11];
        imageHeader.timestampHigh = ih[11] != 0 ? readU32(ih + 12) : 0;
    }
    // A whole, checked header: the stream is in step again.
    outOfStep.store(false);
    typeInProgress.store(header.type);
    return kHeaderOk;
}

void DataPacketParser::ParserPrivateData::OnHeadReceived() {
    DPB_PARSER_TRACE("OnHeadReceived");
    destination = nullptr;
    destinationLength = 0;
    if (headerCb != nullptr) {
        headerCb(&header, &imageHeader, &destination, &destinationLength, headerCtrl);
    }
    state = kPayload;
}

void DataPacketParser::ParserPrivateData::OnPacketReceived() {
    DPB_PARSER_TRACE("OnPacketReceived");
    state = kSyncSearch;
    if (destination == nullptr || destinationLength <= 0) {
        DiscardData(std::min(header.length, kPacketLengthLimit));
        EndPacket();
        return;
    }
    PacketData data;
    data.data = destination;
    data.imageHeader = &imageHeader;
    if (header.length == 0) {
        data.status = 0;
    } else {
        const uint32_t n = std::min(static_cast<uint32_t>(destinationLength), header.length);
        uint32_t left = 0;
        destinationRefused = false;
        if (ReadExactly(destination, n, true, &left)) {
            data.status = 0;
            if (n < header.length) {
                DiscardData(header.length - n);
                data.status = -2;
            }
        } else {
            data.status = -1;
            // The destination was taken back in mid-read: the packet itself
            // is sound, so read past the rest of it to stay in step.
            if (destinationRefused) DiscardData(left + (header.length - n));
        }
    }
    EndPacket();
    destination = nullptr;
    destinationLength = 0;
    if (packetCb != nullptr) {
        packetCb(&header, data, packetCtrl);
    }
}

DataPacketParser::DataPacketParser() : d(std::make_unique<ParserPrivateData>()) {}

DataPacketParser::~DataPacketParser() = default;

void DataPacketParser::set_receive_stream(ITransferStream* stream) { d->stream = stream; }

void DataPacketParser::set_packet_received_callback(PacketReceivedCallbackFn fn, DeviceReceiveController* controller) {
    d->packetCb = fn;
    d->packetCtrl = controller;
}

void DataPacketParser::set_header_received_callback(HeaderReceivedCallbackFn fn, DeviceReceiveController* controller) {
    d->headerCb = fn;
    d->headerCtrl = controller;
}

void DataPacketParser::set_payload_write_callback(PayloadWriteCallbackFn fn, DeviceReceiveController* controller) {
    d->writeCb = fn;
    d->writeCtrl = controller;
}

void DataPacketParser::set_timeout(int ms) { d->timeout = ms; }

void DataPacketParser::set_call_budget(int ms) { d->callBudget = ms; }

void DataPacketParser::set_packet_deadline(int ms) { d->packetDeadline = ms; }

void DataPacketParser::set_clock(Clock clock) { d->clock = std::move(clock); }

void DataPacketParser::set_work_flag(bool on) { d->work.store(on); }

int DataPacketParser::get_lasterror() { return d->lastError; }

int DataPacketParser::state() const { return d->state; }

int DataPacketParser::abandonedPackets() const { return d->abandonedCount.load(); }

int DataPacketParser::packetTypeInProgress() const { return d->typeInProgress.load(); }

bool DataPacketParser::AbandonPacket() {
    const bool outOfStep = d->inPacket.load() || d->outOfStep.load();
    d->abandonRequests.fetch_add(1, std::memory_order_acq_rel);
    return outOfStep;
}

void DataPacketParser::Reset() {
    d->timeout = kDefaultTimeoutMs;
    d->lastError = 0;
    d->state = kSyncSearch;
    d->syncCount = 0;
    d->destination = nullptr;
    d->destinationLength = 0;
    d->abandoned = false;
    d->skipped = 0;
    d->inPacket.store(false);
    d->typeInProgress.store(-1);
    d->outOfStep.store(false);
}

void DataPacketParser::ReceiveOnePacket() {
    d->callStart = d->now();
    for (;;) {
        if (!d->work.load(std::memory_order_relaxed)) return;
        switch (d->state) {
        case kSyncSearch:
            d->SyncSearch();
            break;
        case kHeader:
            switch (d->HeaderStatus()) {
            case ParserPrivateData::kHeaderDropped:
                return;
            case ParserPrivateData::kHeaderShort:
                break;
            case ParserPrivateData::kHeaderOk:
                d->OnHeadReceived();
                // The payload follows in the same call, so that whatever the
                // header callback handed out is used and given back by this
                // same thread.
                d->OnPacketReceived();
                return;
            }
            break;
        case kPayload:
            d->OnPacketReceived();
            return;
        default:
            d->state = kSyncSearch;
            break;
        }
        // A stream error is for the caller to see now, not after the rest
        // of the time budget has been spent on a broken stream.
        if (d->lastError != 0) return;
        if (d->now() - d->callStart > d->budget()) return;
    }
}

}  // namespace orvantis
