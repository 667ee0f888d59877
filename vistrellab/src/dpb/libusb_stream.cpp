/*
 * Finds a camera by serial number or list position, claims its bulk interface and moves bytes over
 * it. The constructor looks up bus, address and packet size without keeping the device open; Open
 * walks the device list again and claims the device, after which Send and Receive work on the
 * handle that adopt stored. Bytes left over from a bulk packet wait in the stream object for the
 * next Receive, and Close discards them along with the handle. No lock is taken here, so calls on
 * one stream need ordering by the caller.
 */
#include "dpb/libusb_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpb/usb_api.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// What examining a device's interfaces found.
struct Examined {
    bool found = false;  // a qualifying interface
    int interface = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
    uint8_t serialIndex = 0;
    int zlp = 0;
    int outPacketSize = 0;
    int chunkSize = 0;
    uint8_t inEndpoint = 0;
    uint8_t outEndpoint = 0;
};

bool isCamera(const libusb_device_descriptor& d) { return d.idVendor == kUsbVendorId && d.idProduct == kUsbProductId; }

// Walks the active configuration for the first interface whose first
// alternate setting has exactly one bulk IN and one bulk OUT endpoint with
// packet sizes the stream can read.
bool examine(libusb_device* device, bool verbose, Examined& out) {
    const UsbApi& api = usbApi();
    libusb_device_descriptor desc{};
    if (api.get_device_descriptor(device, &desc) != 0 || !isCamera(desc)) return false;
    // Bus, address and serial index are filled in before the interface search, so they are set
    // even when no interface qualifies and the result is false.
    out.bus = api.get_bus_number(device);
    out.address = api.get_device_address(device);
    out.serialIndex = desc.iSerialNumber;
    libusb_config_descriptor* config = nullptr;
    const int r = api.get_active_config_descriptor(device, &config);
    if (r == LIBUSB_ERROR_NOT_FOUND) {
        if (verbose) std::printf("check_device(): Device %4x:%4x is unconfigured\n", desc.idVendor, desc.idProduct);
        return false;
    }
    if (r != 0 || config == nullptr) {
        if (verbose) std::printf("check_device(): Sanity check failed after getting active config\n");
        return false;
    }
    for (int i = 0; i < config->bNumInterfaces && !out.found; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1 || itf.altsetting == nullptr) continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        if (alt.bNumEndpoints != 2 || alt.endpoint == nullptr) continue;
        // Work goes into a copy, so an interface refused halfway leaves no endpoint or size behind
        // for the next one.
        Examined e = out;
        bool bulk = true;
        for (int k = 0; k < 2; ++k) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[k];
            if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) {
                bulk = false;
                break;
            }
            // Bit 7 of an endpoint address marks IN. Two IN endpoints would leave outEndpoint at
            // 0, which the check after the loop refuses.
            if (ep.bEndpointAddress & 0x80) {
                e.inEndpoint = ep.bEndpointAddress;
                e.chunkSize = ep.wMaxPacketSize;
            } else {
                e.outEndpoint = ep.bEndpointAddress;
                e.outPacketSize = ep.wMaxPacketSize;
            }
        }
        if (!bulk) continue;
        if (e.inEndpoint == 0 || e.outEndpoint == 0) {
            if (verbose) std::printf("check_device(): interface %d has no bulk IN and OUT pair\n", i);
            continue;
        }
        // A packet larger than the receive buffer would overrun it; a zero
        // packet size makes every read impossible.
        if (e.chunkSize <= 0 || e.chunkSize > libusb_stream::kRxBufferSize) {
            std::printf("check_device(): bulk IN max packet size %d not usable\n", e.chunkSize);
            continue;
        }
        e.zlp = alt.bInterfaceProtocol == 1 ? 1 : 0;
        e.interface = alt.bInterfaceNumber;
        e.found = true;
        out = e;
    }
    api.free_config_descriptor(config);
    return out.found;
}

// Reads the serial number through string descriptors over the claimed
// interface. False when the language list cannot be read.
bool readSerial(libusb_device_handle* handle, uint8_t serialIndex, bool verbose, std::string& serial) {
    const UsbApi& api = usbApi();
    unsigned char langs[256] = {};
    // Request 6 is the standard GET_DESCRIPTOR, and value 0x0300 asks for string descriptor 0, the
    // language table.
    const int n = api.control_transfer(handle, 0x80, 6, 0x0300, 0, langs, sizeof(langs), 2000);
    if (n <= 0) {
        if (verbose) std::printf("check_device(): Failed to get languages count\n");
        return false;
    }
    serial.clear();
    // The first two bytes are the descriptor's length and type, and each language takes two more:
    // an answer of 4 bytes gives one language.
    const int count = (std::min(n, 256) - 2) / 2;
    for (int i = 0; i < count; ++i) {
        const uint16_t lang = static_cast<uint16_t>(langs[2 + 2 * i] | (langs[3 + 2 * i] << 8));
        unsigned char text[256] = {};
        const int r = api.control_transfer(handle, 0x80, 6, static_cast<uint16_t>(0x0300 + serialIndex), lang, text,
                                           sizeof(text), 2000);
        // A language whose string cannot be read is passed over, and the first that answers ends
        // the search. If none does, the result is still true, with an empty serial.
        if (r <= 0) continue;
        const int units = std::min(r, 256) / 2;
        if (r > 3) {
            // Keeps the low byte of each UTF-16 unit and skips unit 0, the descriptor header. A
            // 26-byte answer has 13 units and yields 12 characters.
            for (int k = 1; k < units; ++k) serial.push_back(static_cast<char>(text[2 * k]));
        }
        break;
    }
    return true;
}

// Position id: 1-based decimal; 0 when invalid.
int positionOf(const std::string& id) {
    if (id.empty()) return 0;
    char* end = nullptr;
    const long v = std::strtol(id.c_str(), &end, 10);
    // Text without a leading number gives 0, and so do values outside the range, such as 0 or 10.
    if (end == id.c_str() || v < 1 || v > libusb_stream::kMaxPositions) return 0;
    return static_cast<int>(v);
}

// The device at a 1-based position among the matching devices of a list.
libusb_device* deviceAt(libusb_device** list, ssize_t count, int position) {
    // Counts by vendor and product alone, so a camera without a usable interface still takes up a
    // position. The pointer returned is borrowed from the list and needs its own reference to
    // outlive it.
    int seen = 0;
    for (ssize_t i = 0; i < count && seen < libusb_stream::kMaxPositions; ++i) {
        libusb_device_descriptor desc{};
        if (usbApi().get_device_descriptor(list[i], &desc) != 0 || !isCamera(desc)) continue;
        if (++seen == position) return list[i];
    }
    return nullptr;
}

}  // namespace

// State behind one stream: the id, the last known bus and address, the receive buffer and the open
// handle. The `unread` bytes starting at readPos have been received but not yet delivered.
class libusb_stream::stream_impl {
public:
    char id[56] = {};
    int timeout = 0;
    unsigned char rx[kRxBufferSize] = {};
    int unread = 0;
    unsigned char* readPos = rx;
    int bus = 0;
    int address = 0;
    int chunkSize = 0;
    // Null while the stream is closed; owned here and created only by adopt.
    usb_handle* handle = nullptr;

    bool isSerial() const { return std::strlen(id) == 12; }

    // Undoes adopt in order: the interface is released while the device handle is still valid,
    // then the handle is closed and the reference dropped. Leftover bytes are forgotten so that a
    // later Open does not deliver data from the earlier session. A second call does nothing.
    void closeHandle() {
        if (handle == nullptr) return;
        const UsbApi& api = usbApi();
        api.release_interface(handle->deviceHandle, handle->interface);
        api.close(handle->deviceHandle);
        api.unref_device(handle->device);
        delete handle;
        handle = nullptr;
        unread = 0;
        readPos = rx;
    }

    // Examines a device and reads its serial over the chosen interface;
    // with `keep` the device stays open and claimed for the caller.
    bool openAndRead(libusb_device* device, Examined& e, std::string& serial, libusb_device_handle*& out,
                     bool verbose) {
        const UsbApi& api = usbApi();
        out = nullptr;
        if (!examine(device, verbose, e)) return false;
        // Recorded before the device is opened, so the stream's bus and address change even if
        // opening, claiming or reading then fails. The serial search saves and restores them for
        // this reason.
        bus = e.bus;
        address = e.address;
        libusb_device_handle* h = nullptr;
        if (api.open(device, &h) != 0 || h == nullptr) return false;
        if (api.claim_interface(h, e.interface) != 0) {
            api.close(h);
            return false;
        }
        if (!readSerial(h, e.serialIndex, verbose, serial)) {
            api.release_interface(h, e.interface);
            api.close(h);
            return false;
        }
        // From here the caller owns an open handle with a claimed interface and must either adopt
        // it or release and close it.
        out = h;
        return true;
    }

    void adopt(libusb_device* device, libusb_device_handle* h, const Examined& e) {
        closeHandle();
        auto* record = new usb_handle();
        // The extra reference keeps the device alive once the caller frees the device list, which
        // drops the list's own references.
        record->device = usbApi().ref_device(device);
        record->deviceHandle = h;
        record->interface = e.interface;
        record->bus = e.bus;
        record->address = e.address;
        record->zlp = e.zlp;
        record->outPacketSize = e.outPacketSize;
        record->inEndpoint = e.inEndpoint;
        record->outEndpoint = e.outEndpoint;
        record->chunkSize = e.chunkSize;
        chunkSize = e.chunkSize;
        handle = record;
    }

    // Serial check (Open with a serial id): accepts the device whose serial
    // equals the id.
    bool check_device_sn(libusb_device* device) {
        Examined e;
        std::string serial;
        libusb_device_handle* h = nullptr;
        if (!openAndRead(device, e, serial, h, true)) return false;
        if (serial != id) {
            usbApi().release_interface(h, e.interface);
            usbApi().close(h);
            return false;
        }
        adopt(device, h, e);
        return true;
    }

    // Position check (Open with a position id).
    bool check_device(libusb_device* device) {
        Examined e;
        std::string serial;
        libusb_device_handle* h = nullptr;
        // The serial is read but not compared; a device whose language table cannot be read is
        // still refused.
        if (!openAndRead(device, e, serial, h, true)) return false;
        adopt(device, h, e);
        return true;
    }

    // Serial search: bus and address of the (last) device with this serial.
    void get_device_bus_id_sn() {
        const UsbApi& api = usbApi();
        libusb_device** list = nullptr;
        const ssize_t count = api.get_device_list(nullptr, &list);
        if (count < 0 || list == nullptr) return;
        for (ssize_t i = 0; i < count; ++i) {
            Examined e;
            std::string serial;
            libusb_device_handle* h = nullptr;
            const int savedBus = bus;
            const int savedAddress = address;
            const bool read = openAndRead(list[i], e, serial, h, false);
            bus = savedBus;
            address = savedAddress;
            if (!read) continue;
            api.release_interface(h, e.interface);
            api.close(h);
            // Only a match changes the stream's values; without one, bus, address and chunkSize
            // stay as they were before the search.
            if (serial == id) {
                bus = e.bus;
                address = e.address;
                chunkSize = e.chunkSize;
            }
        }
        api.free_device_list(list, 1);
    }

    // Position lookup: bus and address of the device at the position.
    void get_device_bus_id_pos() {
        const int position = positionOf(id);
        const UsbApi& api = usbApi();
        libusb_device** list = nullptr;
        const ssize_t count = api.get_device_list(nullptr, &list);
        if (count < 0 || list == nullptr) {
            std::printf("Invalid device id!\n");
            return;
        }
        libusb_device* device = position > 0 ? deviceAt(list, count, position) : nullptr;
        if (device == nullptr) {
            std::printf("Invalid device id!\n");
        } else {
            // The device is examined but not opened, so this lookup also works while another
            // handle has the interface claimed. Bus and address are set even when no interface
            // qualifies.
            Examined e;
            if (examine(device, false, e)) chunkSize = e.chunkSize;
            bus = api.get_bus_number(device);
            address = api.get_device_address(device);
        }
        api.free_device_list(list, 1);
    }

    void findBusAddress() {
        if (isSerial()) {
            get_device_bus_id_sn();
        } else {
            get_device_bus_id_pos();
        }
    }

    int readChunk(unsigned char* into, int length) {
        int transferred = 0;
        // Negative time-outs become 0, which libusb takes as no limit; 0 is also the initial
        // value.
        const int r = usbApi().bulk_transfer(handle->deviceHandle, handle->inEndpoint, into, length, &transferred,
                                             static_cast<unsigned>(timeout < 0 ? 0 : timeout));
        if (r == 0 || r == LIBUSB_ERROR_TIMEOUT) {
            // A time-out may still have delivered part of the data.
            return std::clamp(transferred, 0, length);
        }
        // Callers thus see a byte count, 0 when nothing arrived in time, or a negative error code.
        return r < 0 ? r : -1;
    }
};

libusb_stream::libusb_stream(const std::string& id) : m_id(id), m_impl(std::make_unique<stream_impl>()) {
    // The array starts zeroed and the copy stops at 55 characters, so the id stays terminated.
    std::strncpy(m_impl->id, id.c_str(), sizeof(m_impl->id) - 1);
    m_impl->findBusAddress();
}

libusb_stream::~libusb_stream() = default;

std::string libusb_stream::GetStreamID() { return m_id; }

int libusb_stream::Open() {
    stream_impl& s = *m_impl;
    // Opening an open stream succeeds and keeps the present handle and its unread bytes.
    if (s.handle != nullptr) return 0;
    const UsbApi& api = usbApi();
    libusb_device** list = nullptr;
    const ssize_t count = api.get_device_list(nullptr, &list);
    if (count < 0 || list == nullptr) return 1;
    if (s.isSerial()) {
        for (ssize_t i = 0; i < count && s.handle == nullptr; ++i) s.check_device_sn(list[i]);
    } else {
        const int position = positionOf(s.id);
        libusb_device* device = position > 0 ? deviceAt(list, count, position) : nullptr;
        if (device == nullptr) {
            std::printf("Invalid device id!\n");
        } else {
            s.check_device(device);
        }
    }
    api.free_device_list(list, 1);
    return s.handle != nullptr ? 0 : 1;
}

int libusb_stream::Send(const char* data, int len) {
    stream_impl& s = *m_impl;
    if (s.handle == nullptr) {
        // Without a device an empty write still returns its length, as it does on an open stream.
        if (len <= 0) return len;
        std::printf(">>>>>>>>> usb_write ret %d\n", -1);
        return -1;
    }
    const UsbApi& api = usbApi();
    int done = 0;
    while (done < len) {
        // 10000 bytes go out as 4096, 4096 and 1808, each piece with its own 100 ms limit.
        const int piece = std::min(len - done, kWritePiece);
        int transferred = 0;
        const int r = api.bulk_transfer(s.handle->deviceHandle, s.handle->outEndpoint,
                                        reinterpret_cast<unsigned char*>(const_cast<char*>(data + done)), piece,
                                        &transferred, kWriteTimeoutMs);
        // A short piece counts as a failure, and the caller learns only -1, not how many bytes had
        // already gone out.
        if (r != 0 || transferred != piece) {
            std::printf(">>>>>>>>> usb_write ret %d\n", -1);
            return -1;
        }
        done += piece;
    }
    // A bulk transfer ends at a packet shorter than the maximum. With 512-byte packets, 1024 bytes
    // fill two exactly, so an empty packet marks the end; 1000 bytes already end with a short one
    // of 488.
    if (s.handle->zlp && s.handle->outPacketSize > 0 && len > 0 && len % s.handle->outPacketSize == 0) {
        int transferred = 0;
        unsigned char none = 0;
        const int r =
            api.bulk_transfer(s.handle->deviceHandle, s.handle->outEndpoint, &none, 0, &transferred, kWriteTimeoutMs);
        if (r != 0 || transferred != 0) {
            std::printf(">>>>>>>>> usb_write ret %d\n", r != 0 ? r : transferred);
            return -1;
        }
    }
    return len;
}

int libusb_stream::Receive(char* buf, int len) {
    stream_impl& s = *m_impl;
    if (buf == nullptr || len <= 0) return 0;
    // Leftovers are delivered first and alone: with 412 bytes waiting, a request for 600 returns
    // 412 without touching the device, so callers must expect short reads.
    if (s.unread > 0) {
        const int n = std::min(len, s.unread);
        std::memcpy(buf, s.readPos, static_cast<size_t>(n));
        s.readPos += n;
        s.unread -= n;
        return n;
    }
    if (s.handle == nullptr) return 0;
    const int chunk = s.handle->chunkSize;
    // The chunk must fit rx, because the path for small requests reads a whole chunk into it.
    if (chunk <= 0 || chunk > kRxBufferSize) return 0;
    if (len >= chunk) {
        // Large requests bypass rx and are rounded down to whole packets: 1300 bytes with a chunk
        // of 512 ask for 1024. A length that is no multiple of the packet size could overflow when
        // the device sends a full packet.
        return s.readChunk(reinterpret_cast<unsigned char*>(buf), chunk * (len / chunk));
    }
    // A request smaller than one packet still asks for a full one. If 512 bytes arrive for a
    // request of 100, 412 stay in rx with readPos at offset 100.
    const int got = s.readChunk(s.rx, chunk);
    if (got <= 0) return got;
    const int n = std::min(len, got);
    std::memcpy(buf, s.rx, static_cast<size_t>(n));
    s.readPos = s.rx + n;
    s.unread = got - n;
    return n;
}

void libusb_stream::set_timeout(int ms) { m_impl->timeout = ms; }

int libusb_stream::get_timeout() { return m_impl->timeout; }

int libusb_stream::get_bus() { return m_impl->bus; }

int libusb_stream::get_addr() { return m_impl->address; }

int libusb_stream::chunk_size() const { return m_impl->chunkSize; }

// Repeats the constructor's lookup and leaves an open handle alone; the result is 0 even if no
// device was found.
int libusb_stream::update_bus_addr() {
    m_impl->findBusAddress();
    return 0;
}

int libusb_stream::Close() {
    m_impl->closeHandle();
    return 0;
}

int get_sn(libusb_device* device, char* serial) {
    QxSpdLogPrint(2, "get_sn 0");
    const UsbApi& api = usbApi();
    libusb_device_descriptor desc{};
    if (api.get_device_descriptor(device, &desc) != 0 || !isCamera(desc)) return -1;
    libusb_device_handle* h = nullptr;
    const int r = api.open(device, &h);
    if (r != 0 || h == nullptr) {
        std::printf("check_device(): Couldn't open device, some information will be missing, ret: %d\n", r);
        return -1;
    }
    unsigned char text[128] = {};
    // No interface is claimed for this, since string descriptors travel over the control endpoint.
    const int n = api.get_string_descriptor_ascii(h, desc.iSerialNumber, text, 127);
    api.close(h);
    if (n < 0) return -2;
    text[std::min(n, 127)] = 0;
    // strncpy pads with zeros, so all 128 bytes of the caller's buffer are written however short
    // the serial is.
    std::strncpy(serial, reinterpret_cast<const char*>(text), 127);
    serial[127] = 0;
    return 1;
}

}  // namespace orvantis
