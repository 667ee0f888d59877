/*
 * Answers the SDK's libusb calls from a list of fake devices held in memory. Constructing a
 * FakeUsb makes it the current one and installs a table of static functions, which find their
 * devices through that one global pointer, so the calls need a live FakeUsb. Enumeration hands out
 * disguised pointers to the fake devices, open wraps one in a handle, and bulk transfers go from
 * the handle to the device's backend, which supplies or takes the bytes. Along the way the calls
 * record opens, closes, claims and transfer sizes under the current object's mutex for tests to
 * inspect.
 */
#include "FakeUsb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace vxtest {

// ---- recording backend ----------------------------------------------------------

bool RecordingBackend::write(const uint8_t* data, int len) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_written.insert(m_written.end(), data, data + len);
    return true;
}

// Never waits, whatever the time-out: an empty queue gives 0 at once, which bulk_transfer reports
// as a time-out. Bytes leave in the order they were queued; with 10 queued, a read of 4 returns
// the first 4 and leaves 6.
int RecordingBackend::read(uint8_t* data, int len, unsigned) {
    std::lock_guard<std::mutex> l(m_mutex);
    const int n = std::min(len, static_cast<int>(m_queued.size()));
    std::memcpy(data, m_queued.data(), static_cast<size_t>(n));
    m_queued.erase(m_queued.begin(), m_queued.begin() + n);
    return n;
}

void RecordingBackend::queue(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_queued.insert(m_queued.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> RecordingBackend::written() const {
    std::lock_guard<std::mutex> l(m_mutex);
    // The copy is made under the lock, so a test can examine it while transfers go on.
    return m_written;
}

FakeUsbDevice usbCamera(const std::string& serial, uint8_t address, uint16_t maxPacket,
                        std::shared_ptr<FakeUsbBackend> backend) {
    FakeUsbDevice d;
    d.serial = serial;
    d.address = address;
    FakeInterface itf;
    // One bulk endpoint in each direction (attribute 2 is bulk): 0x81 has the direction bit set
    // and is read by the host, 0x01 is written by it.
    itf.endpoints = {{0x81, 2, maxPacket}, {0x01, 2, maxPacket}};
    d.interfaces.push_back(itf);
    d.backend = std::move(backend);
    return d;
}

// ---- the stand-in table ------------------------------------------------------------

namespace {

// The libusb functions carry no pointer to the fake, so they reach it here; one FakeUsb at a time
// can be current.
FakeUsb* g_current = nullptr;

// What a libusb_device_handle pointer really points to; open allocates one and close deletes it.
struct Handle {
    FakeUsbDevice* device;
};

// A configuration descriptor with the storage of its parts.
struct ConfigBlock {
    // Must stay the first member: callers hold only its address, and free_config_descriptor casts
    // that back to the whole block.
    libusb_config_descriptor config{};
    std::vector<libusb_interface> interfaces;
    std::vector<libusb_interface_descriptor> alts;
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints;
};

// A libusb_device pointer is the address of an element of m_devices, so that vector must not be
// resized while the SDK holds one.
FakeUsbDevice* dev(libusb_device* d) { return reinterpret_cast<FakeUsbDevice*>(d); }

// USB standard requests and descriptors the stand-in answers.
constexpr uint8_t kDeviceToHost = 0x80;       // bmRequestType of a standard read
constexpr uint8_t kGetDescriptor = 6;         // bRequest
constexpr uint16_t kLanguageTable = 0x0300;   // string descriptor 0: the language ids
constexpr uint16_t kSerialString = 0x0303;    // string descriptor 3: the serial number
constexpr uint16_t kEnglishUS = 0x0409;       // the one language id offered
constexpr uint8_t kStringDescriptorType = 3;  // bDescriptorType of a string descriptor
constexpr uint8_t kSerialIndex = 3;           // iSerialNumber of every fake device
constexpr uint8_t kEndpointIn = 0x80;         // direction bit of an endpoint address

}  // namespace

struct FakeUsbCalls {
    static int init(libusb_context**) { return 0; }
    static void exit(libusb_context*) {}

    static ssize_t get_device_list(libusb_context*, libusb_device*** list) {
        FakeUsb* f = g_current;
        // One slot more than there are devices, for the null that ends a libusb list: two devices
        // take three slots and the call returns 2.
        auto** out = new libusb_device*[f->m_devices.size() + 1];
        for (size_t i = 0; i < f->m_devices.size(); ++i) out[i] = reinterpret_cast<libusb_device*>(&f->m_devices[i]);
        out[f->m_devices.size()] = nullptr;
        *list = out;
        return static_cast<ssize_t>(f->m_devices.size());
    }
    // Frees the array alone; the flag asking to drop references has no effect because fake devices
    // are not reference-counted.
    static void free_device_list(libusb_device** list, int) { delete[] list; }

    static int get_device_descriptor(libusb_device* d, libusb_device_descriptor* desc) {
        std::memset(desc, 0, sizeof(*desc));
        desc->idVendor = dev(d)->vendor;
        desc->idProduct = dev(d)->product;
        desc->iSerialNumber = kSerialIndex;
        desc->bNumConfigurations = 1;
        return 0;
    }

    static int get_active_config_descriptor(libusb_device* d, libusb_config_descriptor** config) {
        FakeUsbDevice* device = dev(d);
        if (!device->configured) return LIBUSB_ERROR_NOT_FOUND;
        auto* block = new ConfigBlock();
        const size_t n = device->interfaces.size();
        // All three vectors get their full size before the loop, because the descriptors point
        // into them and later growth would leave those pointers dangling.
        block->interfaces.resize(n);
        block->alts.resize(n);
        block->endpoints.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const FakeInterface& fi = device->interfaces[i];
            for (const FakeEndpoint& e : fi.endpoints) {
                libusb_endpoint_descriptor ed{};
                ed.bEndpointAddress = e.address;
                ed.bmAttributes = e.attributes;
                ed.wMaxPacketSize = e.maxPacket;
                block->endpoints[i].push_back(ed);
            }
            libusb_interface_descriptor& alt = block->alts[i];
            alt = libusb_interface_descriptor{};
            alt.bInterfaceNumber = fi.number;
            alt.bInterfaceProtocol = fi.protocol;
            alt.bNumEndpoints = static_cast<uint8_t>(fi.endpoints.size());
            // Taken only after the inner loop has added the last endpoint, since push_back may
            // move the storage.
            alt.endpoint = block->endpoints[i].data();
            block->interfaces[i].altsetting = &alt;
            block->interfaces[i].num_altsetting = 1;
        }
        block->config.bNumInterfaces = static_cast<uint8_t>(n);
        block->config.interface = block->interfaces.data();
        *config = &block->config;
        return 0;
    }
    static void free_config_descriptor(libusb_config_descriptor* config) {
        delete reinterpret_cast<ConfigBlock*>(config);
    }

    static uint8_t get_bus_number(libusb_device* d) { return dev(d)->bus; }
    static uint8_t get_device_address(libusb_device* d) { return dev(d)->address; }
    static libusb_device* ref_device(libusb_device* d) { return d; }
    static void unref_device(libusb_device*) {}

    static int open(libusb_device* d, libusb_device_handle** handle) {
        std::lock_guard<std::mutex> l(g_current->m_mutex);
        ++dev(d)->opens;
        ++g_current->m_handles;
        *handle = reinterpret_cast<libusb_device_handle*>(new Handle{dev(d)});
        return 0;
    }
    static void close(libusb_device_handle* h) {
        auto* handle = reinterpret_cast<Handle*>(h);
        {
            // Covers just the counters; the handle itself belongs to the caller and is deleted
            // outside the lock.
            std::lock_guard<std::mutex> l(g_current->m_mutex);
            ++handle->device->closes;
            --g_current->m_handles;
        }
        delete handle;
    }
    static int claim_interface(libusb_device_handle* h, int number) {
        std::lock_guard<std::mutex> l(g_current->m_mutex);
        // Keeps a history rather than a state: claiming an interface twice adds two entries, and
        // release_interface removes none.
        reinterpret_cast<Handle*>(h)->device->claimed.push_back(number);
        return 0;
    }
    static int release_interface(libusb_device_handle*, int) { return 0; }

    static int control_transfer(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                unsigned char* data, uint16_t length, unsigned int) {
        FakeUsbDevice* d = reinterpret_cast<Handle*>(h)->device;
        // Any request but a standard descriptor read fails with the code libusb gives for a
        // stalled control transfer.
        if (type != kDeviceToHost || request != kGetDescriptor) return LIBUSB_ERROR_PIPE;
        if (value == kLanguageTable && index == 0) {
            // The first byte is the descriptor's whole length; the language id follows low byte
            // first, as 09 04.
            const unsigned char langs[4] = {4, kStringDescriptorType, kEnglishUS & 0xFF, kEnglishUS >> 8};
            const int n = std::min<int>(length, 4);
            std::memcpy(data, langs, static_cast<size_t>(n));
            return n;
        }
        if (value == kSerialString && index == kEnglishUS) {
            if (!d->serialReadable) return LIBUSB_ERROR_PIPE;
            // The length byte counts the two header bytes and two for each character, so the
            // serial "AB12" gives 10. It has room for serials of up to 126 characters.
            std::vector<unsigned char> s{static_cast<unsigned char>(2 + 2 * d->serial.size()), kStringDescriptorType};
            for (char c : d->serial) {
                // String descriptors hold UTF-16 with the low byte first, so a plain ASCII
                // character is followed by a zero byte.
                s.push_back(static_cast<unsigned char>(c));
                s.push_back(0);
            }
            // A short buffer gets the front of the descriptor, while its first byte still tells
            // the full length.
            const int n = std::min<int>(length, static_cast<int>(s.size()));
            std::memcpy(data, s.data(), static_cast<size_t>(n));
            return n;
        }
        return LIBUSB_ERROR_PIPE;
    }

    static int bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                             int* transferred, unsigned int timeout) {
        FakeUsbDevice* d = reinterpret_cast<Handle*>(h)->device;
        *transferred = 0;
        if (endpoint & kEndpointIn) {
            {
                // The lock ends before the backend is called: a read may wait without limit, and
                // holding the mutex would block opens, closes and the other transfers meanwhile.
                std::lock_guard<std::mutex> l(g_current->m_mutex);
                // Records the size asked for, before the read, so transfers that time out are
                // listed too.
                d->inTransfers.push_back(length);
            }
            const int n = d->backend->read(data, length, timeout);
            // A negative backend result looks like an unplugged device, while 0 bytes looks like a
            // time-out that the caller may retry.
            if (n < 0) return LIBUSB_ERROR_NO_DEVICE;
            if (n == 0) return LIBUSB_ERROR_TIMEOUT;
            *transferred = n;
            return 0;
        }
        {
            std::lock_guard<std::mutex> l(g_current->m_mutex);
            d->outTransfers.push_back(length);
        }
        // A zero-length transfer is recorded and succeeds without reaching the backend.
        if (length > 0 && !d->backend->write(data, length)) return LIBUSB_ERROR_NO_DEVICE;
        *transferred = length;
        return 0;
    }

    static int get_string_descriptor_ascii(libusb_device_handle* h, uint8_t, unsigned char* data, int length) {
        FakeUsbDevice* d = reinterpret_cast<Handle*>(h)->device;
        if (!d->serialReadable) return LIBUSB_ERROR_PIPE;
        // Copies one byte per character, unlike the two-byte units control_transfer sends for the
        // same serial.
        const int n = std::min<int>(length, static_cast<int>(d->serial.size()));
        std::memcpy(data, d->serial.data(), static_cast<size_t>(n));
        return n;
    }
};

namespace {

// The entries are matched by position, so their order must follow the members of UsbApi.
// Neighbours with the same signature, such as get_bus_number and get_device_address, could be
// swapped without a compile error.
const orvantis::UsbApi kFakeApi = {
    FakeUsbCalls::init,
    FakeUsbCalls::exit,
    FakeUsbCalls::get_device_list,
    FakeUsbCalls::free_device_list,
    FakeUsbCalls::get_device_descriptor,
    FakeUsbCalls::get_active_config_descriptor,
    FakeUsbCalls::free_config_descriptor,
    FakeUsbCalls::get_bus_number,
    FakeUsbCalls::get_device_address,
    FakeUsbCalls::ref_device,
    FakeUsbCalls::unref_device,
    FakeUsbCalls::open,
    FakeUsbCalls::close,
    FakeUsbCalls::claim_interface,
    FakeUsbCalls::release_interface,
    FakeUsbCalls::control_transfer,
    FakeUsbCalls::bulk_transfer,
    FakeUsbCalls::get_string_descriptor_ascii,
};

}  // namespace

FakeUsb::FakeUsb(std::vector<FakeUsbDevice> devices) : m_devices(std::move(devices)) {
    // Set before the table is installed, so the first call through it already finds the devices.
    g_current = this;
    orvantis::setUsbApi(&kFakeApi);
}

FakeUsb::~FakeUsb() {
    // The table is withdrawn before the pointer its functions depend on is cleared.
    orvantis::setUsbApi(nullptr);
    g_current = nullptr;
}

// Opens minus closes over all devices: three opens and two closes give 1.
int FakeUsb::openHandles() const { return m_handles; }

FakeUsb* FakeUsb::current() { return g_current; }

}  // namespace vxtest
