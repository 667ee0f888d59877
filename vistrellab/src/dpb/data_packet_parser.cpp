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
    DataPacketImageHeader imageHeader{};
    char* destination = nullptr;
    int destinationLength = 0;
    int lastError = 0;
    uint32_t callStart = 0;
    int timeout = kDefaultTimeoutMs;
    std::atomic<int> callBudget{0};
    int budget() const {
        const int b = callBudget.load(std::memory_order_relaxed);
        return b > 0 && b < timeout ? b : timeout;
    }
    std::vector<char> scratch;

    // Reads exactly n bytes. Fails on a negative read, when the work flag is
    // false after a read, or when reads have delivered nothing for longer
    // than the time-out.
    bool ReadExactly(char* place, uint32_t n);
    // Reads and drops n bytes with the same progress rule, so that the
    // stream stays in step with the packet boundaries.
    bool DiscardData(uint32_t n);
    void SyncSearch();
    // What became of a header.
    enum HeaderResult { kHeaderOk, kHeaderDropped, kHeaderShort };
    HeaderResult HeaderStatus();
    void OnHeadReceived();
    void OnPacketReceived();
};

bool DataPacketParser::ParserPrivateData::ReadExactly(char* place, uint32_t n) {
    if (stream == nullptr) return n == 0;
    uint32_t lastProgress = getSystemTime();
    while (n > 0) {
        const int chunk = static_cast<int>(std::min<uint32_t>(n, 0x7FFFFFFFu));
        const int r = stream->Receive(place, chunk);
        if (r < 0) return false;
        if (r > 0) {
            const uint32_t got = std::min<uint32_t>(static_cast<uint32_t>(r), n);
            place += got;
            n -= got;
            lastProgress = getSystemTime();
        }
        if (n == 0) break;
        if (!work.load(std::memory_order_relaxed)) return false;
        if (r == 0 && elapsedMs(lastProgress, getSystemTime()) > timeout) return false;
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
    uint32_t progress = getSystemTime();
    for (;;) {
        if (syncCount >= 4) {
            state = kHeader;
            return;
        }
        if (!work.load(std::memory_order_relaxed)) return;
        // Between packets the caller may want its thread back (keep-alives).
        if (syncCount == 0 && elapsedMs(callStart, getSystemTime()) > budget()) return;
        if (elapsedMs(progress, getSystemTime()) > timeout) {
            QxSpdLogPrint(2, "timeout st_err \n");
            state = kRestart;
            return;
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
        } else if (static_cast<uint8_t>(byte) == kProtocolSyncBytes[syncCount]) {
            ++syncCount;
            progress = getSystemTime();
            QxSpdLogPrint(2, "receive_count: %d\n", syncCount);
        } else {
            syncCount = 0;
            QxSpdLogPrint(2, "set receive_count to 0\n");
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
    if (!ReadExactly(reinterpret_cast<char*>(raw), kPacketHeaderSize)) {
        state = kSyncSearch;
        return kHeaderShort;
    }
    header = decodePacketHeader(raw);
    if (header.version != kProtocolVersion || header.length >= kPacketLengthLimit) {
        state = kSyncSearch;
        return kHeaderDropped;
    }
    std::memset(&imageHeader, 0, sizeof(imageHeader));
    if (header.type == kPacketTypeImage) {
        // The image header is part of the payload: a length that cannot hold
        // it would make the header read run into the next packet.
        if (header.length < kImageHeaderSize) {
            QxSpdLogPrint(4, "image packet length %u below its image header, dropped", header.length);
            DiscardData(header.length);
            state = kSyncSearch;
            return kHeaderDropped;
        }
        uint8_t ih[kImageHeaderWideSize] = {};
        if (!ReadExactly(reinterpret_cast<char*>(ih), kImageHeaderSize)) {
            state = kSyncSearch;
            return kHeaderShort;
        }
        header.length -= kImageHeaderSize;
        if (ih[11] != 0) {
            if (header.length < kImageHeaderWideSize - kImageHeaderSize) {
                QxSpdLogPrint(4, "image packet length %u below its image header, dropped",
                              header.length + static_cast<uint32_t>(kImageHeaderSize));
                DiscardData(header.length);
                state = kSyncSearch;
                return kHeaderDropped;
            }
            if (!ReadExactly(reinterpret_cast<char*>(ih + kImageHeaderSize), 4)) {
                state = kSyncSearch;
                return kHeaderShort;
            }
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
        return;
    }
    PacketData data;
    data.data = destination;
    data.imageHeader = &imageHeader;
    if (header.length == 0) {
        data.status = 0;
    } else {
        const uint32_t n = std::min(static_cast<uint32_t>(destinationLength), header.length);
        data.status = ReadExactly(destination, n) ? 0 : -1;
        if (data.status == 0 && n < header.length) {
            DiscardData(header.length - n);
            data.status = -2;
        }
    }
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

void DataPacketParser::set_timeout(int ms) { d->timeout = ms; }

void DataPacketParser::set_call_budget(int ms) { d->callBudget = ms; }

void DataPacketParser::set_work_flag(bool on) { d->work.store(on); }

int DataPacketParser::get_lasterror() { return d->lastError; }

int DataPacketParser::state() const { return d->state; }

void DataPacketParser::Reset() {
    d->timeout = kDefaultTimeoutMs;
    d->lastError = 0;
    d->state = kSyncSearch;
    d->syncCount = 0;
    d->destination = nullptr;
    d->destinationLength = 0;
}

void DataPacketParser::ReceiveOnePacket() {
    d->callStart = getSystemTime();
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
        if (elapsedMs(d->callStart, getSystemTime()) > d->budget()) return;
    }
}

}  // namespace orvantis
