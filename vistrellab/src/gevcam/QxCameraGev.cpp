/*
 * Drives a network camera through its GevDevice: registers for opening, triggering and rebooting,
 * data streams for capture. Opening reads the descriptor and the component id of each stream;
 * starting matches those ids against the caller's mask, opens the chosen streams and lists them in
 * m_workingStreams for the receiver. The receiver has to run before the device starts sending and
 * has to be stopped before the streams are closed. The device calls report failure by POCO
 * exceptions, which the do methods turn into status codes and log lines.
 */
#include "gevcam/QxCameraGev.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer/QxBufferLayout.h"
#include "gev/GevClock.h"
#include "gev/GevDevice.h"
#include "gev/GevStatus.h"
#include "gev/GvcpCodes.h"
#include "gev/NetAdditions.h"
#include "gevcam/QxGevReceiver.h"
#include "interface/QxInterface.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr int kLogDebug = 2;
constexpr int kLogWarning = 4;
constexpr int kLogError = 5;

using OrvantisStream::Gev::GevDevice;

// The 48-bit MAC as upper-case pairs, most significant byte first.
std::string macText(uint64_t mac) {
    // Six pairs and five colons make 17 characters, plus the closing zero. 0x001A2B3C4D5E gives
    // "00:1A:2B:3C:4D:5E".
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned((mac >> 40) & 0xFF),
                  unsigned((mac >> 32) & 0xFF), unsigned((mac >> 24) & 0xFF), unsigned((mac >> 16) & 0xFF),
                  unsigned((mac >> 8) & 0xFF), unsigned(mac & 0xFF));
    return text;
}

std::string dotted(uint32_t address) { return Orvantis::Net::fromInt(address).toString(); }

// Turns a missing device into a POCO exception, so that the handlers of the calling method report
// it as an error code instead of a null pointer being followed.
GevDevice& deviceOf(const std::shared_ptr<GevDevice>& device) {
    if (!device) throw Poco::NullPointerException("network camera without device");
    return *device;
}

}  // namespace

QxCameraGev::QxCameraGev(QxInterface* iface, std::shared_ptr<GevDevice> device)
    : QxCamera(iface), m_device(std::move(device)) {
    setInfoAfterConstruct(m_devInfo);
    // A camera built without a device still gets a receiver, which then runs on the system clock.
    m_receiver = std::make_unique<QxGevReceiver>(m_workingStreams, m_frameBufferManager,
                                                 m_device ? m_device->clock() : OrvantisStream::Gev::GevClock::system());
}

QxCameraGev::~QxCameraGev() {
    bool alive = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        alive = m_aliveCount != 0;
    }
    // Closing waits for the device: the camera mutex is not held meanwhile
    // (the last reference is going, no other call can come).
    if (alive && isInUse()) close(false);
    if (m_device && m_offlineRegistered) {
        // No offline report may reach this camera any more; stop() returns at
        // once when the report itself is destroying the camera.
        m_device->heartbeat().setOfflineCallback(nullptr, nullptr);
        m_device->heartbeat().stop();
    }
    // The mutex was free during the close and the heartbeat stop, so the count is tested again
    // instead of relying on the value read above.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aliveCount != 0) {
        m_device.reset();
        --m_aliveCount;
    }
}

// Validity is judged by the model name alone: a camera whose model field holds the marker text is
// refused by doOpen before the device is touched.
bool QxCameraGev::isValid() { return fieldText(m_devInfo.modelName) != kInvalidNetCamModel; }

void QxCameraGev::setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) {
    // Cleared first, so that without an interface or a device the matching fields stay zero and
    // keep nothing from an earlier fill.
    info = QX_DEVICE_BASE_INFO{};
    if (m_interface != nullptr) info.iface = m_interface->info();
    if (!m_device) return;
    const OrvantisStream::Gev::DiscoveryInfo& d = m_device->info();
    setFieldText(info.id, d.serial);
    setFieldText(info.vendorName, d.manufacturer);
    setFieldText(info.userDefinedName, d.userName);
    setFieldText(info.modelName, d.model);
    setFieldText(info.netInfo.mac, macText(d.mac));
    setFieldText(info.netInfo.ip, dotted(d.ip));
    setFieldText(info.netInfo.netmask, dotted(d.mask));
    setFieldText(info.netInfo.gateway, dotted(d.gateway));
}

// Opens the device, then reads the descriptor, the byte order, the error register and the stream
// component ids, in that order, and returns at the first step that fails. An error bit reported by
// the device does not cut this short: it is returned as QX_ERR_FIRMWARE_INIT only at the end, when
// desc and the ids are already filled.
int QxCameraGev::doOpen(std::string& desc) {
    if (!isValid()) {
        QxSpdLogPrint(kLogError, "Invalid device info!");
        return QX_ERR_DEVICE;
    }
    try {
        GevDevice& device = deviceOf(m_device);
        // Registered before Open so that a connection lost right after opening is already
        // reported. The heartbeat now holds a raw pointer to this camera, and m_offlineRegistered
        // makes the destructor take it back.
        device.heartbeat().setOfflineCallback(&QxCameraGev::offlineCb, this);
        m_offlineRegistered = true;
        device.Open();
    } catch (const Poco::IllegalStateException& e) {
        // IllegalStateException is itself a POCO exception, so this handler has to stay ahead of
        // the general one for QX_ERR_BUSY to be returned.
        QxSpdLogPrint(kLogError, "The device is already open. Error details: %s", e.message().c_str());
        return QX_ERR_BUSY;
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Exception occurred while opening device: %s, error code: %d", e.message().c_str(),
                      e.code());
        return QX_ERR_TIMEOUT;
    }

    if (const int st = readDescriptor(desc); st != 0) return st;

    try {
        m_byteOrderFlag = m_device->readOne(gev_reg::kByteOrder) != 0;
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Failed to read endian: error message: %s, error code: %d", e.message().c_str(),
                      e.code());
        return QX_ERR_TIMEOUT;
    }

    try {
        // The bits are added to those already in m_openStatus, so a zero read here does not erase
        // an error recorded earlier.
        m_openStatus |= m_device->readOne(gev_reg::kDeviceError);
    } catch (const Orvantis::GevRPCException& e) {
        // Older devices do not have the register.
        QxSpdLogPrint(kLogDebug, "Failed to read error code from legacy device: %d", e.code());
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Failed to read error code: Error message: %s Error code: %d", e.message().c_str(),
                      e.code());
        return QX_ERR_TIMEOUT;
    }

    if (const int st = readStreamComponentIds(); st != 0) return st;
    return m_openStatus.load() != 0 ? QX_ERR_FIRMWARE_INIT : QX_SUCCESS;
}

// Reads the length register first and then that many bytes of descriptor memory. The length comes
// from the device, so zero and values above the maximum are refused before any memory is allocated
// from it. desc is changed only on success.
int QxCameraGev::readDescriptor(std::string& desc) {
    try {
        const uint32_t length = m_device->readOne(gev_reg::kDescriptorLength);
        if (length == 0) {
            QxSpdLogPrint(kLogError, "Device descriptor length is 0");
            return QX_ERR_TIMEOUT;
        }
        if (length > gev_reg::kMaxDescriptorLength) {
            QxSpdLogPrint(kLogError, "Device descriptor length %u out of range", length);
            return QX_ERR_TIMEOUT;
        }
        std::vector<uint8_t> text(std::size_t{length} + 1, 0);
        uint32_t read = length;
        m_device->ReadMemory(gev_reg::kDescriptorMemory, text.data(), read);
        // The text ends at the first zero byte, or at the full length if there is none. A length
        // of 100 with a zero at index 80 gives 80 characters.
        const auto end = std::find(text.begin(), text.begin() + length, uint8_t{0});
        desc.assign(text.begin(), end);
        return QX_SUCCESS;
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Failed to read device description: %s, error code: %d", e.message().c_str(),
                      e.code());
        return QX_ERR_TIMEOUT;
    }
}

// Learns which component each stream carries; entry i of m_streamComponentIds belongs to stream i
// of the device's list. The stream list is fetched here only for its size.
int QxCameraGev::readStreamComponentIds() {
    try {
        std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
        m_device->ListDataStreams(streams);
        if (streams.empty()) {
            QxSpdLogPrint(kLogError, "No data stream found");
            return QX_ERR_DEVICE;
        }
        const std::size_t n = streams.size();
        streams.clear();  // the camera keeps no stream until capture
        // Ids from an earlier open are kept while the number of streams is the same; the registers
        // are read again only when it differs.
        if (n == m_streamComponentIds.size()) return QX_SUCCESS;

        std::vector<uint32_t> ids(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Registers are 4 bytes apart, so stream 2 has its id at the base address plus 8.
            ids[i] = gev_reg::kStreamComponentIds + static_cast<uint32_t>(4 * i);
        }
        // One packet carries a limited number of addresses.
        for (std::size_t first = 0; first < n; first += OrvantisStream::Gvcp::kMaxReadRegCount) {
            const auto count =
                static_cast<uint16_t>(std::min<std::size_t>(n - first, OrvantisStream::Gvcp::kMaxReadRegCount));
            // Passed in as the number wanted and compared afterwards with the number the device
            // answered.
            uint16_t delivered = count;
            // The same array serves as input and output: each address is replaced by the value
            // read from it.
            m_device->ReadReg(ids.data() + first, ids.data() + first, delivered);
            if (delivered != count) {
                m_streamComponentIds.clear();
                QxSpdLogPrint(kLogError, "Failed to read stream component IDs");
                return QX_ERR_DEVICE;
            }
        }
        // Taken over only when every group has been read, so a partly filled list is never kept.
        m_streamComponentIds = std::move(ids);
        return QX_SUCCESS;
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Failed to update component ID: Error message: %s, Error code: %d",
                      e.message().c_str(), e.code());
        return QX_ERR_DEVICE;
    }
}

int QxCameraGev::doOverrideRemoteDev(const std::string& desc) {
    try {
        GevDevice& device = deviceOf(m_device);
        // The closing zero is sent too, so a text of 10 characters writes 11 bytes; readDescriptor
        // relies on such a zero to find the end.
        uint32_t length = static_cast<uint32_t>(desc.size() + 1);
        device.WriteMemory(gev_reg::kDescriptorMemory, reinterpret_cast<const uint8_t*>(desc.c_str()), length);
        // Written only after the whole text has gone out: a failed memory write throws and skips
        // this line.
        device.writeOne(gev_reg::kDescriptorStored, 1);
        return QX_SUCCESS;
    } catch (const Poco::Exception&) {
        return QX_ERR_DEVICE;
    }
}

// A failed reboot request is only logged. The device is closed in either case, and the result of
// that close alone decides the returned status.
int QxCameraGev::doClose(bool reboot) {
    if (reboot) {
        try {
            deviceOf(m_device).writeOne(gev_reg::kReboot, 1);
        } catch (const Poco::Exception& e) {
            QxSpdLogPrint(kLogError, "Exception occurred while setting reboot: %s, Error code: %d", e.message().c_str(),
                          e.code());
        }
    }
    try {
        deviceOf(m_device).Close();
        return QX_SUCCESS;
    } catch (const Poco::TimeoutException& e) {
        QxSpdLogPrint(kLogError, "Exception occurred during stop operation due to timeout: %s", e.message().c_str());
        return QX_ERR_TIMEOUT;
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Exception occurred while closing device: %s, Error code: %d", e.message().c_str(),
                      e.code());
        return QX_ERR_ERROR;
    }
}

// Opens the streams whose component id shares a bit with the mask and appends them to
// m_workingStreams. A component without an image mode is skipped with a warning, but a failing
// mode query ends the call with its status, leaving the entries added so far in the list.
int QxCameraGev::openWorkingStreams(uint32_t componentMask) {
    GevDevice& device = deviceOf(m_device);
    std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
    device.ListDataStreams(streams);
    for (std::size_t i = 0; i < m_streamComponentIds.size(); ++i) {
        const uint32_t id = m_streamComponentIds[i];
        if ((id & componentMask) == 0) continue;
        std::vector<QxImageInfo> infos;
        // The ids may come from an earlier listing. An index beyond the present streams leaves
        // infos empty, so the check below skips it before streams[i] is used.
        if (i < streams.size()) {
            const int st = getImageInfos(static_cast<int>(id), infos);
            if (st != 0) return st;
        }
        if (infos.empty()) {
            // The frame layout has no part for it either.
            QxSpdLogPrint(kLogWarning, "Component 0x%x has no image mode: stream %d not opened", id,
                          static_cast<int>(i));
            continue;
        }
        streams[i]->Open(device.GetResendEnable());
        const QxImageInfo& image = infos.front();
        // Bytes of one image in the first listed mode, multiplied before dividing so that formats
        // with a fractional byte count come out right: 640 x 480 at 12 bits gives 460800.
        const uint32_t payload = image.width * image.height * QxBufferLayout::bitsPerPixel(image.pixelFormat) / 8;
        m_workingStreams.push_back(WorkingStreamInfo{streams[i], id, payload});
    }
    return QX_SUCCESS;
}

// Builds the stream list, starts the receiver and only then tells the device to send. A mask that
// selects no usable stream is an invalid parameter, and in that case neither the receiver nor the
// device is started.
int QxCameraGev::doStart(int componentMask) {
    m_workingStreams.clear();
    try {
        if (const int st = openWorkingStreams(static_cast<uint32_t>(componentMask)); st != QX_SUCCESS) return st;
        if (m_workingStreams.empty()) {
            QxSpdLogPrint(kLogError, "No image stream selected by component mask 0x%x", componentMask);
            return QX_ERR_INVALID_PARAMETER;
        }
        m_receiver->setPingInterval(QxGevReceiver::kDefaultPingMicros);
        // Runs before StartAcquisition so that the first packets already find a reader. This step
        // can also fail with standard exceptions, hence the second handler.
        m_receiver->start();
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Exception occurred while starting the device. Exception message: %s, Error code: %d",
                      e.message().c_str(), e.code());
        return QX_ERR_ERROR;
    } catch (const std::exception& e) {
        QxSpdLogPrint(kLogError, "Exception occurred while starting the device. Exception message: %s, Error code: %d",
                      e.what(), 0);
        return QX_ERR_ERROR;
    }
    try {
        m_device->StartAcquisition();
        return QX_SUCCESS;
    } catch (const Poco::Exception& e) {
        // The device did not start, so the receiver must not be left running on its streams.
        m_receiver->stop();
        QxSpdLogPrint(kLogError, "Exception occurred while starting the device. Exception message: %s, Error code: %d",
                      e.message().c_str(), e.code());
        return QX_ERR_ERROR;
    }
}

// Stops the device, then the receiver, then closes the streams. A failure does not end the
// sequence: it is noted in status and the receiver is stopped all the same. If both the stop and a
// close fail, the later failure is the one returned.
int QxCameraGev::doStop() {
    int status = QX_SUCCESS;
    const auto failed = [&status](const Poco::Exception& e) {
        // Both handlers below catch the base class, so the timeout is recognised by its runtime
        // type.
        if (dynamic_cast<const Poco::TimeoutException*>(&e) != nullptr) {
            QxSpdLogPrint(kLogError, "Stop operation timed out: %s", e.message().c_str());
            status = QX_ERR_TIMEOUT;
        } else {
            QxSpdLogPrint(kLogError, "Exception occurred while stopping the device: %s, Error code: %d",
                          e.message().c_str(), e.code());
            status = QX_ERR_ERROR;
        }
    };
    bool acquisitionStopped = false;
    try {
        deviceOf(m_device).StopAcquisition();
        acquisitionStopped = true;
    } catch (const Poco::Exception& e) {
        failed(e);
    }
    // The streams are the receiver's until its threads have been joined.
    m_receiver->stop();
    // Streams are closed one by one only when the device accepted the stop; otherwise the list
    // just gives up its references.
    if (acquisitionStopped) {
        try {
            for (const WorkingStreamInfo& working : m_workingStreams) working.stream->Close();
        } catch (const Poco::Exception& e) {
            failed(e);
        }
    }
    m_workingStreams.clear();
    return status;
}

// Fires one software trigger by a register write. A refusal by the device is logged at debug level
// and its own code is returned unchanged, so callers can see values here other than the QX_ERR
// ones.
int QxCameraGev::doTrigger() {
    try {
        deviceOf(m_device).writeOne(gev_reg::kTrigger, 1);
        return QX_SUCCESS;
    } catch (const Orvantis::GevRPCException& e) {
        QxSpdLogPrint(kLogDebug, "Failed to send trigger signal: %s", e.message().c_str());
        return e.code();
    } catch (const Poco::TimeoutException& e) {
        QxSpdLogPrint(kLogError, "Trigger signal timed out: %s", e.message().c_str());
        return QX_ERR_TIMEOUT;
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Trigger operation failed: %s", e.message().c_str());
        return QX_ERR_DEVICE;
    }
}

// Called by the heartbeat with the camera pointer given in doOpen. Being static, it fits a plain
// function pointer and gets its object from context. The user's callback is fetched at each
// report, so one set after opening is used too.
void QxCameraGev::offlineCb(void* context) {
    auto* camera = static_cast<QxCameraGev*>(context);
    if (camera == nullptr) return;
    QX_EVENT_CALLBACK callback = nullptr;
    void* user = nullptr;
    camera->eventCallback(callback, user);
    if (callback == nullptr) return;
    QxSpdLogPrint(kLogWarning, "The device is currently offline");
    QX_EVENT_INFO info;
    // The record lives on this stack frame, so the callback must copy whatever it wants to keep.
    std::memset(&info, 0, sizeof info);
    info.eventId = QX_EVENT_DEVICE_OFFLINE;
    callback(&info, user);
}

}  // namespace orvantis
