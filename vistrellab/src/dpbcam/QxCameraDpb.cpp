/*
 * Maps the SDK's camera operations onto the property calls of a DPBCamVideoSource that talks over
 * one USB or TCP stream. Opening fetches the descriptor text, starting turns the component mask
 * into a work mode, and feature reads and writes are dispatched by component and then by feature
 * id. Image modes and gains need translation, because the device works with resolution indices and
 * packed gain words. Property calls answer a byte count, and a positive one is turned into 0 for
 * success. The source only borrows the stream, so it has to be destroyed first.
 */
#include "dpbcam/QxCameraDpb.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "dpb/dpb_status.h"
#include "dpb/dpb_types.h"
#include "dpb/tcp_stream.h"
#include "feature/QxComponent.h"
#include "feature/QxFeature.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureIds.h"
#include "feature/QxFeatureInt.h"
#include "interface/QxInterface.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// Descriptor text buffer of the open.
constexpr int kDescriptorCapacity = 102400;

// The gain word that means automatic gain.
constexpr int32_t kAutoGainWord = -1;

// Packs the width into bits 12 to 23 and the height into bits 0 to 11, the layout of the low 24
// bits of an image mode. 640x480 becomes 0x2801E0.
constexpr uint32_t sizeWord(uint32_t w, uint32_t h) { return (w << 12) | h; }

// The position in this table is the index exchanged with the device, so entries may not be
// reordered. Some sizes stand here twice: 640x480 at 2 and 14, 1280x960 at 3 and 15, and 320x240
// at 1 and 16.
constexpr uint32_t kResolutionSizes[QxCameraDpb::kResolutionCount] = {
    sizeWord(160, 120),  sizeWord(320, 240), sizeWord(640, 480),   sizeWord(1280, 960),  sizeWord(2592, 1944),
    sizeWord(320, 180),  sizeWord(640, 360), sizeWord(1280, 720),  sizeWord(320, 200),   sizeWord(640, 400),
    sizeWord(1280, 800), sizeWord(240, 320), sizeWord(480, 640),   sizeWord(960, 1280),  sizeWord(640, 480),
    sizeWord(1280, 960), sizeWord(320, 240), sizeWord(2560, 1920), sizeWord(1920, 1440),
};

// Indices that an image-mode value can be sent as: the first fourteen.
constexpr int kWritableResolutions = 14;
// The Bayer variants: 640x480, 1280x960 and 320x240 as raw colour.
constexpr int kFirstBayerResolution = 14;
constexpr int kLastBayerResolution = 16;
// This is the top byte of an image mode; the size word fills the other 24 bits.
constexpr uint32_t kBayer8Format = 0x11000000u;

// Copies the bytes instead of casting the pointer, because a caller's buffer need not be aligned
// for an int32_t.
int32_t loadI32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The value of an integer or enumeration write; false when too short.
bool intArgument(const void* value, int size, int32_t& out) {
    if (value == nullptr || size < static_cast<int>(sizeof(int32_t))) return false;
    out = loadI32(value);
    return true;
}

// Only the first byte of the value decides, and anything but zero in it counts as true.
bool boolArgument(const void* value, int size, bool& out) {
    if (value == nullptr || size < 1) return false;
    out = *static_cast<const unsigned char*>(value) != 0;
    return true;
}

// A property write's answer as a status: a byte count is success.
int writeStatus(int answer) { return answer > 0 ? 0 : answer; }

using dpb::status::kBadArgument;

using Getter = int (DPBCamVideoSource::*)(void*, int);
using Setter = int (DPBCamVideoSource::*)(const void*, int);

}  // namespace

// ---------------------------------------------------------------------------
// Tables

uint32_t QxCameraDpb::sizeOfResolution(uint32_t index) {
    // The answer for an unknown index is wider than 24 bits, so it can never equal the size part
    // of an image mode.
    return index < static_cast<uint32_t>(kResolutionCount) ? kResolutionSizes[index] : 0xFFFFFFFFu;
}

// Searches the writable sizes first and then prefers the raw index when the format is Bayer.
// 0x112801E0 finds index 2 and ends as 14, while 0x102801E0 stays at 2. A Bayer mode whose size
// has no raw variant, such as 1280x720, keeps its plain index 7, and an unknown size gives -1.
int QxCameraDpb::resolutionOfImageMode(uint32_t imageMode) {
    const uint32_t size = imageMode & 0xFFFFFFu;
    int index = -1;
    for (int i = 0; i < kWritableResolutions; ++i) {
        if (kResolutionSizes[i] == size) {
            index = i;
            break;
        }
    }
    if (index >= 0 && (imageMode & 0xFF000000u) == kBayer8Format) {
        for (int i = kFirstBayerResolution; i <= kLastBayerResolution; ++i) {
            if (kResolutionSizes[i] == size) return i;
        }
    }
    return index;
}

// sdkFormat is written only on a match; an unknown code answers false and leaves it untouched. The
// SDK values use only the top byte, as in an image mode, so the low 24 bits stay free for a size.
bool QxCameraDpb::sdkPixelFormat(uint32_t deviceCode, uint32_t& sdkFormat) {
    static constexpr struct {
        uint32_t device;
        uint32_t sdk;
    } kFormats[] = {
        {0x10080000u, 0x10000000u},  // mono 8-bit
        {0x10080090u, 0x11000000u},  // Bayer 8-bit
        {0x20100011u, 0x21000000u},  // YVYU
        {0x20100012u, 0x22000000u},  // YUYV
        {0x20180010u, 0x30000000u},  // RGB
        {0x20180013u, 0x32000000u},  // JPEG
        {0x30100020u, 0x20000000u},  // 16-bit depth
    };
    for (const auto& f : kFormats) {
        if (f.device == deviceCode) {
            sdkFormat = f.sdk;
            return true;
        }
    }
    return false;
}

// Bit 0x01 is set for either infrared sensor, and 0x10 and 0x20 tell which one. Left infrared with
// depth gives 0x13, both infrared sensors alone give 0x31, and a mask with none of the known
// components gives 0.
uint32_t QxCameraDpb::workModeOf(uint32_t components) {
    uint32_t mode = 0;
    if (components & (QX_COMPONENT_LEFT_IR | QX_COMPONENT_RIGHT_IR)) mode |= 0x01;
    if (components & QX_COMPONENT_DEPTH) mode |= 0x02;
    if (components & (QX_COMPONENT_COLOR | QX_COMPONENT_COLOR2)) mode |= 0x04;
    if (components & QX_COMPONENT_AUX) mode |= 0x08;
    if (components & QX_COMPONENT_LEFT_IR) mode |= 0x10;
    if (components & QX_COMPONENT_RIGHT_IR) mode |= 0x20;
    return mode;
}

// ---------------------------------------------------------------------------
// Lifecycle

QxCameraDpb::QxCameraDpb(QxInterface* iface, std::unique_ptr<ITransferStream> stream)
    : QxCamera(iface), m_stream(std::move(stream)) {
    QxSpdLogPrint(3, "undefine ORVANTIS_FOR_EMBED\n");
    m_source = std::make_unique<DPBCamVideoSource>(m_frameBufferManager);
    // The source gets a plain pointer while m_stream keeps the ownership.
    m_source->SetStream(m_stream.get());
    setInfoAfterConstruct(m_devInfo);
}

QxCameraDpb::~QxCameraDpb() {
    QxSpdLogPrint(2, "free dpb camera...");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aliveCount != 0) {
            // The receive thread ends before the facade and the stream go.
            m_source->CloseDevice();
            m_source.reset();
            --m_aliveCount;
            m_stream.reset();
        }
    }
    QxSpdLogPrint(2, "free dpb camera OK");
}

void QxCameraDpb::setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) {
    // Clearing the record first also terminates the texts: the memcpy calls below add no zero byte
    // of their own.
    info = QX_DEVICE_BASE_INFO{};
    if (m_interface != nullptr) info.iface = m_interface->info();
    if (!m_stream) return;
    // The id text always ends inside its field: at most 31 characters.
    const std::string id = m_stream->GetStreamID();
    const size_t n = id.size() < sizeof info.id - 1 ? id.size() : sizeof info.id - 1;
    std::memcpy(info.id, id.data(), n);
    info.usbInfo.bus = m_stream->get_bus();
    info.usbInfo.addr = m_stream->get_addr();
    // A TCP camera also carries its address, by which an open by IP finds
    // it again instead of connecting a second time.
    if (dynamic_cast<tcp_stream*>(m_stream.get()) != nullptr) {
        const size_t m = id.size() < sizeof info.netInfo.ip - 1 ? id.size() : sizeof info.netInfo.ip - 1;
        std::memcpy(info.netInfo.ip, id.data(), m);
    }
}

int QxCameraDpb::doOpen(std::string& desc) {
    QxSpdLogPrint(2, "port open dev");
    int result = 0;
    const int st = m_source->OpenDevice();
    // A firmware initialisation error does not end the open. Its code is added to m_openStatus,
    // the descriptor is still fetched, and the caller gets QX_ERR_FIRMWARE_INIT together with a
    // filled desc. Any other non-zero status ends the open at once.
    if (st == dpb::status::kFirmwareInitError) {
        m_openStatus |= static_cast<QX_FW_ERRORCODE>(m_source->get_fw_init_err_code());
        result = QX_ERR_FIRMWARE_INIT;
    } else if (st != 0) {
        QxSpdLogPrint(2, "port OpenDevice failed, err: %d", st);
        return QX_ERR_DEVICE;
    }

    QxSpdLogPrint(2, "fetch desc");
    std::vector<char> buffer(kDescriptorCapacity, '\0');
    int got = m_source->GetDeviceDescriptor(buffer.data(), kDescriptorCapacity);
    // A negative answer is tried once more; an answer of 0 bytes is not.
    if (got < 0) got = m_source->GetDeviceDescriptor(buffer.data(), kDescriptorCapacity);
    if (got < 0) {
        QxSpdLogPrint(5, "port read from dev failed");
        return QX_ERR_NO_DATA;
    }
    if (got == 0) {
        QxSpdLogPrint(5, "port read 0 desc");
        return QX_ERR_NO_DATA;
    }
    // A count above the capacity is cut, so that neither the search for the zero byte nor the copy
    // runs past the buffer.
    const size_t received = got < kDescriptorCapacity ? static_cast<size_t>(got) : kDescriptorCapacity;
    const void* zero = std::memchr(buffer.data(), '\0', received);
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - buffer.data()) : received;
    // The text ends before the first zero byte: 500 bytes received with a zero at offset 480 give
    // 480 characters. Without a zero byte, everything received is text.
    desc.assign(buffer.data(), length);
    return result;
}

int QxCameraDpb::doPostOpen() {
    // The version is taken from m_devInfo, which has to be filled in before this step; nothing
    // here asks the device for it.
    const QX_VERSION_INFO fw = m_devInfo.firmwareVersion;
    // Covers versions up to 2.0 whatever their patch number: 1.9 and 2.0 get keep-alive switched
    // off, while 2.1 keeps its setting.
    if (fw.major < 2 || (fw.major == 2 && fw.minor <= 0)) {
        m_source->GetReceiveController().SetKeepAliveOnoff(false);
    }
    QxSpdLogPrint(2, "firmware.major: %d, firmware.minor: %d, firmware.patch: %d", fw.major, fw.minor, fw.patch);
    m_source->GetParamProcessor().SetFirmwareVersionFlag(fw);
    return 0;
}

// Hands both callbacks to the source before the work mode is sent, so that they are in place when
// the device begins to deliver. The callbacks are fetched again at each start, so a change made in
// between takes effect here.
int QxCameraDpb::doStart(int componentMask) {
    QX_EVENT_CALLBACK event = nullptr;
    void* eventUser = nullptr;
    eventCallback(event, eventUser);
    m_source->SetEventCallback(event, eventUser);
    QX_IMU_CALLBACK imu = nullptr;
    void* imuUser = nullptr;
    imuCallback(imu, imuUser);
    m_source->SetImuCallback(imu, imuUser);

    const int32_t mode = static_cast<int32_t>(workModeOf(static_cast<uint32_t>(componentMask)));
    // The first frame of this capture starts in a fresh buffer.
    m_source->GetImageReceiver().ResetFrame();
    // Only a positive byte count is a success; 0 and negative answers both end as QX_ERR_DEVICE.
    if (m_source->SetWorkMode(&mode, sizeof mode) > 0) return 0;
    QxSpdLogPrint(5, "port set work mode failed");
    return QX_ERR_DEVICE;
}

int QxCameraDpb::doStop() {
    // Gives up a packet the device is still sending before anything else, so
    // that the buffers can be taken back at once.
    const int r = m_source->StopStreaming();
    // The receive thread is gone with the device: nothing to stop.
    if (r > 0 || r == dpb::status::kNeedsReceiveThread) return 0;
    QxSpdLogPrint(5, "Set work mode err(%d)\n", r);
    return QX_ERR_DEVICE;
}

// The source's answer goes back unchanged, without the conversion that property writes get.
int QxCameraDpb::doTrigger() { return m_source->TriggerOnce(); }

// The flag is ignored. The source and stream objects stay in place after the close; the destructor
// is what releases them.
int QxCameraDpb::doClose(bool) {
    // Gives up a packet being read before anything else (CloseDevice).
    m_source->CloseDevice();
    return 0;
}

// ---------------------------------------------------------------------------
// Feature reads and writes

int QxCameraDpb::doReadFeature(QxComponent* component, QxFeature* feature) {
    // A missing component or feature gets the same answer as an unsupported pair.
    if (component == nullptr || feature == nullptr) return QX_ERR_NOT_IMPLEMENTED;
    DPBCamVideoSource& src = *m_source;
    // One property read of `size` bytes stored whole into the feature.
    auto read = [&](Getter getter, int size) {
        // The buffer is sized for the extended trigger struct, and no row may ask for more than
        // that. It starts zeroed, so bytes the getter does not fill are stored in the feature as
        // zeros.
        unsigned char buf[sizeof(QX_TRIGGER_PARAM_EX)] = {};
        const int r = (src.*getter)(buf, size);
        if (r <= 0) return r;
        feature->setVal(buf, static_cast<size_t>(size));
        return 0;
    };
    const unsigned fid = feature->id();
    switch (component->id()) {
    case QX_COMPONENT_DEPTH:
    case QX_COMPONENT_COLOR:
        // Width and height are derived from the image mode, because the device reports a single
        // resolution index for all three.
        if (fid == feature_id::kWidth || fid == feature_id::kHeight || fid == feature_id::kImageMode)
            return readImageMode(component, feature);
        // Depth shares only the image-mode features with colour; the rows below address the RGB
        // sensor.
        if (component->id() == QX_COMPONENT_DEPTH) break;
        switch (fid) {
        case feature_id::kExposure:
            return read(&DPBCamVideoSource::GetRgbExpo, 4);
        case feature_id::kRedGain:
        case feature_id::kGreenGain:
        case feature_id::kBlueGain:
        case feature_id::kAnalogGain:
            return readColorGain(fid, feature);
        case feature_id::kAutoExposure:
            return read(&DPBCamVideoSource::GetRgbAutoExpo, 1);
        case feature_id::kAutoGain:
            return read(&DPBCamVideoSource::GetRgbAgc, 1);
        case feature_id::kAutoWhiteBalance:
            return read(&DPBCamVideoSource::GetRgbAWB, 1);
        case feature_id::kAecRegion:
            return read(&DPBCamVideoSource::GetRgbAecRoi, 16);
        default:
            break;
        }
        break;
    case QX_COMPONENT_LEFT_IR:
    case QX_COMPONENT_RIGHT_IR: {
        const bool left = component->id() == QX_COMPONENT_LEFT_IR;
        // Selector 0 is the left sensor and 1 the right. It goes to the device in the gain record
        // and also indexes the remembered manual gains.
        const int selector = left ? 0 : 1;
        switch (fid) {
        case feature_id::kExposure:
            return read(left ? &DPBCamVideoSource::GetIRLeftExpo : &DPBCamVideoSource::GetIRRightExpo, 4);
        case feature_id::kGain:
        case feature_id::kAnalogGain:
        case feature_id::kAutoGain:
            return readIrGain(selector, fid, feature);
        case feature_id::kAutoExposure:
            return read(left ? &DPBCamVideoSource::GetIRLeftAutoExpo : &DPBCamVideoSource::GetIRRightAutoExpo, 1);
        case feature_id::kUndistort:
            if (left) return read(&DPBCamVideoSource::GetUndistortIRStatus, 1);
            break;
        default:
            break;
        }
        break;
    }
    case QX_COMPONENT_LASER:
        if (fid == feature_id::kLaserPower) return read(&DPBCamVideoSource::GetLaserPow, 4);
        if (fid == feature_id::kLaserAuto) return read(&DPBCamVideoSource::GetLaserAutoCtrl, 1);
        break;
    case QX_COMPONENT_IMU:
        if (fid == feature_id::kImuRate) return read(&DPBCamVideoSource::GetImuFps, 4);
        if (fid == feature_id::kImuData) return read(&DPBCamVideoSource::GetImuDataOnoff, 1);
        break;
    case QX_COMPONENT_DEVICE:
        switch (fid) {
        case feature_id::kFramesPerTrigger:
            return read(&DPBCamVideoSource::GetFramePerTrigger, 4);
        case feature_id::kKeepAliveTimeout:
            return read(&DPBCamVideoSource::GetKeepAliveTimeout, 4);
        case feature_id::kCaptureTime:
            return read(&DPBCamVideoSource::GetCaptureTime, 4);
        case feature_id::kSyncType:
            return read(&DPBCamVideoSource::GetSyncType, 4);
        case feature_id::kKeepAlive:
            return read(&DPBCamVideoSource::GetKeepAliveOnoff, 1);
        case feature_id::kSensorSync:
            return read(&DPBCamVideoSource::GetCmosSync, 1);
        case feature_id::kSyncReady:
            return read(&DPBCamVideoSource::GetSyncReady, 1);
        case feature_id::kTriggerParam:
            // The plain and the extended trigger struct come from the same getter; the size passed
            // is what differs.
            return read(&DPBCamVideoSource::GetStructTriggerMode, sizeof(QX_TRIGGER_PARAM));
        case feature_id::kTriggerParamEx:
            return read(&DPBCamVideoSource::GetStructTriggerMode, sizeof(QX_TRIGGER_PARAM_EX));
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Each break above ends here, so a feature its component does not support is reported without
    // asking the device.
    return QX_ERR_NOT_IMPLEMENTED;
}

int QxCameraDpb::doWriteFeature(QxComponent* component, QxFeature* feature, const void* value, int size) {
    if (component == nullptr || feature == nullptr) return QX_ERR_NOT_IMPLEMENTED;
    DPBCamVideoSource& src = *m_source;
    // Passes on whatever byte count it is given. Rows that use it directly hand over the caller's
    // own size, with no length check in this method.
    auto write = [&](Setter setter, int bytes) { return writeStatus((src.*setter)(value, bytes)); };
    // The row's size, or the facade's refusal of a value that is too short.
    auto sized = [&](Setter setter, int bytes) {
        // A longer value is accepted, but only the row's bytes are passed on: 8 bytes given for a
        // 4-byte row send the first 4.
        if (value == nullptr || size < bytes) return kBadArgument;
        return write(setter, bytes);
    };
    const unsigned fid = feature->id();
    switch (component->id()) {
    case QX_COMPONENT_DEPTH:
    case QX_COMPONENT_COLOR:
        if (fid == feature_id::kImageMode) return writeImageMode(component, value, size);
        if (component->id() == QX_COMPONENT_DEPTH) break;
        switch (fid) {
        case feature_id::kExposure:
            return sized(&DPBCamVideoSource::SetRgbExpo, 4);
        case feature_id::kRedGain:
        case feature_id::kGreenGain:
        case feature_id::kBlueGain:
        case feature_id::kAnalogGain:
            return writeColorGain(fid, value, size);
        case feature_id::kAutoExposure:
            return sized(&DPBCamVideoSource::SetRgbAutoExpo, 1);
        case feature_id::kAutoGain:
            return sized(&DPBCamVideoSource::SetRgbAgc, 1);
        case feature_id::kAutoWhiteBalance:
            return sized(&DPBCamVideoSource::SetRgbAWB, 1);
        case feature_id::kAecRegion:
            return write(&DPBCamVideoSource::SetRgbAecRoi, size);
        default:
            break;
        }
        break;
    case QX_COMPONENT_LEFT_IR:
    case QX_COMPONENT_RIGHT_IR: {
        const bool left = component->id() == QX_COMPONENT_LEFT_IR;
        switch (fid) {
        case feature_id::kExposure:
            return sized(left ? &DPBCamVideoSource::SetIRLeftExpo : &DPBCamVideoSource::SetIRRightExpo, 4);
        case feature_id::kGain:
        case feature_id::kAnalogGain:
        case feature_id::kAutoGain:
            return writeIrGain(component, left ? 0 : 1, fid, value, size);
        case feature_id::kAutoExposure:
            return sized(left ? &DPBCamVideoSource::SetIRLeftAutoExpo : &DPBCamVideoSource::SetIRRightAutoExpo, 1);
        case feature_id::kUndistort:
            return sized(&DPBCamVideoSource::SetUndistortIR, 1);
        default:
            break;
        }
        break;
    }
    case QX_COMPONENT_LASER:
        if (fid == feature_id::kLaserPower) return sized(&DPBCamVideoSource::SetLaserPower, 4);
        if (fid == feature_id::kLaserAuto) return sized(&DPBCamVideoSource::SetLaserAutoCtrl, 1);
        break;
    case QX_COMPONENT_IMU:
        if (fid == feature_id::kImuRate) return sized(&DPBCamVideoSource::SetImuFps, 4);
        if (fid == feature_id::kImuData) return sized(&DPBCamVideoSource::SetImuDataOnoff, 1);
        break;
    case QX_COMPONENT_DEVICE:
        switch (fid) {
        case feature_id::kFramesPerTrigger:
            return write(&DPBCamVideoSource::SetFramePerTrigger, size);
        case feature_id::kKeepAliveTimeout: {
            int32_t t;
            // Decoded here because this setter takes the number itself instead of a pointer and a
            // length.
            if (!intArgument(value, size, t)) return kBadArgument;
            return writeStatus(src.SetKeepAliveTimeout(t));
        }
        case feature_id::kTriggerDelay:
            return sized(&DPBCamVideoSource::SetTriggerDelay, 4);
        case feature_id::kTriggerPolarity:
            return sized(&DPBCamVideoSource::SetTriggerPol, 4);
        case feature_id::kStreamAsync:
            return sized(&DPBCamVideoSource::SetStreamAsync, 4);
        case feature_id::kSyncType:
            return sized(&DPBCamVideoSource::SetSyncType, 4);
        case feature_id::kKeepAlive: {
            bool on;
            if (!boolArgument(value, size, on)) return kBadArgument;
            return writeStatus(src.SetKeepAliveOnoff(on));
        }
        case feature_id::kSensorSync:
            return sized(&DPBCamVideoSource::SetCmosSync, 1);
        case feature_id::kTriggerParam:
            // With m_simpleTrigger set, the struct is reduced to an on/off property; otherwise it
            // goes to the device whole, like the extended one.
            if (m_simpleTrigger) return writeTriggerStruct(value, size);
            return write(&DPBCamVideoSource::SetStructTriggerMode, size);
        case feature_id::kTriggerParamEx:
            return write(&DPBCamVideoSource::SetStructTriggerMode, size);
        default:
            break;
        }
        break;
    default:
        break;
    }
    return QX_ERR_NOT_IMPLEMENTED;
}

int QxCameraDpb::writeTriggerStruct(const void* value, int size) {
    // Two bytes are enough, because only the leading mode field is read; the other fields of the
    // struct are not sent.
    if (value == nullptr || size < 2) return kBadArgument;
    uint16_t mode;
    std::memcpy(&mode, value, sizeof mode);
    if (mode != 0 && mode != 1 && mode != 30) {
        QxSpdLogPrint(5, "only support QX_TRIGGER_MODE_OFF or QX_TRIGGER_MODE_SLAVE");
        return QX_ERR_NOT_IMPLEMENTED;
    }
    // Mode 1 switches the trigger on, and modes 0 and 30 switch it off. Other modes were refused
    // above, before anything was sent.
    const uint8_t on = mode == 1 ? 1 : 0;
    return writeStatus(m_source->SetTriggerMode(&on, 1));
}

// --- Image modes ---------------------------------------------------------------

int QxCameraDpb::readImageMode(QxComponent* component, QxFeature* feature) {
    const uint32_t cid = component->id();
    // m_imageModeComponents is a bit mask of the components whose image mode can be used, tested
    // before the device is asked.
    if ((m_imageModeComponents & cid) == 0) {
        QxSpdLogPrint(5, "not implemented image mode of depth in dpb");
        return QX_ERR_NOT_IMPLEMENTED;
    }
    // The preset lies outside the table, so an index that is not filled in cannot pass for a real
    // resolution.
    uint32_t index = 0xFF;
    const int r = cid == QX_COMPONENT_DEPTH ? m_source->GetDeivceDepthResolution(&index, sizeof index)
                                            : m_source->GetRgbResolution(&index, sizeof index);
    if (r <= 0) return r;
    const uint32_t size = sizeOfResolution(index);

    // The device index names a size; the enumeration entry of that size is
    // the mode. A Bayer index (14 to 16) and a plain one share their sizes:
    // the entry whose format matches the kind of index is taken first, so a
    // device in raw colour is not reported in its plain format or the
    // reverse; failing that, the first entry of the size.
    auto* modes = dynamic_cast<QxFeatureEnum*>(component->feature(feature_id::kImageMode).get());
    const bool bayerIndex = index >= kFirstBayerResolution && index <= kLastBayerResolution;
    const QX_ENUM_ENTRY* found = nullptr;
    // Without an enumeration feature the search is skipped and the read ends in QX_ERR_WRONG_MODE.
    if (modes != nullptr) {
        // Pass 0 demands size and kind of format, pass 1 the size alone. For index 14 and the
        // entries 0x102801E0 and 0x112801E0, pass 0 picks the second; if only the first exists,
        // pass 1 picks it.
        for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
            for (const auto& e : modes->entries()) {
                // A negative value ends the pass, so entries behind it are not looked at.
                if (e.value < 0) break;
                const uint32_t v = static_cast<uint32_t>(e.value);
                if ((v & 0xFFFFFFu) != size) continue;
                if (pass == 0 && (((v & 0xFF000000u) == kBayer8Format) != bayerIndex)) continue;
                found = &e;
                break;
            }
        }
    }
    if (found == nullptr) {
        QxSpdLogPrint(5, "depth resolution mode 0x%x not found", size);
        return QX_ERR_WRONG_MODE;
    }
    const uint32_t v = static_cast<uint32_t>(found->value);
    int32_t out;
    switch (feature->id()) {
    case feature_id::kWidth:
        // The mask drops the format byte: 0x112801E0 gives 0x280, a width of 640, and its low 12
        // bits 0x1E0 give a height of 480.
        out = static_cast<int32_t>((v >> 12) & 0xFFFu);
        break;
    case feature_id::kHeight:
        out = static_cast<int32_t>(v & 0xFFFu);
        break;
    default:
        out = static_cast<int32_t>(v);
        break;
    }
    feature->setVal(&out, sizeof out);
    return 0;
}

int QxCameraDpb::writeImageMode(QxComponent* component, const void* value, int size) {
    const uint32_t cid = component->id();
    if ((m_imageModeComponents & cid) == 0) {
        QxSpdLogPrint(5, "not impled img mode of 0x%x on dpb", cid);
        return QX_ERR_NOT_IMPLEMENTED;
    }
    int32_t mode;
    if (!intArgument(value, size, mode)) return kBadArgument;
    // Of the format only Bayer or not matters, so 0x102801E0 and 0x222801E0 both send index 2.
    const int index = resolutionOfImageMode(static_cast<uint32_t>(mode));
    // An unknown size is refused before anything is sent.
    if (index < 0) return QX_ERR_DEVICE;
    const int32_t sent = index;
    if (cid == QX_COMPONENT_DEPTH) return writeStatus(m_source->SetDeivceDepthResolution(&sent, sizeof sent));
    if (cid == QX_COMPONENT_COLOR || cid == QX_COMPONENT_COLOR2)
        return writeStatus(m_source->SetRgbResolution(&sent, sizeof sent));
    return 0;
}

// --- Gains ---------------------------------------------------------------------------

int QxCameraDpb::fetchGainWord(int selector, int32_t& word) {
    // The record serves as request and answer: the first word selects the sensor, and the second
    // receives its gain word.
    int32_t record[2] = {selector, 0};
    const int r = m_source->GetGainControl(record, sizeof record);
    if (r <= 0) return r;
    word = record[1];
    // The automatic word is not remembered; otherwise manualGainBase would hand it back as a
    // manual gain.
    if (word != kAutoGainWord) {
        m_lastManualGain[selector] = word;
        m_hasManualGain[selector] = true;
    }
    return r;
}

int QxCameraDpb::sendGainWord(int selector, int32_t word) {
    const int32_t record[2] = {selector, word};
    const int r = m_source->SetGainControl(record, sizeof record);
    // Remembered only once the device has taken the word, so a refused write does not change the
    // base of later ones.
    if (r > 0 && word != kAutoGainWord) {
        m_lastManualGain[selector] = word;
        m_hasManualGain[selector] = true;
    }
    return writeStatus(r);
}

// Gives the manual word to start from when the sensor is in automatic gain. The last manual word
// seen in a read or an accepted write comes first; before there is one, it is built from the
// minimums of the two gain features. Minimums of 16 for gain and 1 for analog gain make 0x110, and
// a feature the component lacks adds 0.
int32_t QxCameraDpb::manualGainBase(QxComponent* component, int selector) {
    if (m_hasManualGain[selector]) return m_lastManualGain[selector];
    int32_t word = 0;
    if (auto* gain = dynamic_cast<QxFeatureInt*>(component->feature(feature_id::kGain).get())) {
        word |= gain->range().min & 0xFF;
    }
    if (auto* analog = dynamic_cast<QxFeatureInt*>(component->feature(feature_id::kAnalogGain).get())) {
        word |= (analog->range().min & 0xF) << 8;
    }
    return word;
}

int QxCameraDpb::readIrGain(int selector, unsigned featureId, QxFeature* feature) {
    int32_t word = 0;
    const int r = fetchGainWord(selector, word);
    if (r <= 0) return r;
    // Automatic gain has no property of its own here; it is on exactly when the gain word is -1.
    if (featureId == feature_id::kAutoGain) {
        const unsigned char on = word == kAutoGainWord ? 1 : 0;
        feature->setVal(&on, 1);
        return 0;
    }
    // The low byte is the gain and the next four bits the analog gain, so the word 0x0210 reads as
    // 16 and 2.
    const int32_t v = featureId == feature_id::kGain ? (word & 0xFF) : ((word >> 8) & 0xF);
    feature->setVal(&v, sizeof v);
    return 0;
}

int QxCameraDpb::writeIrGain(QxComponent* component, int selector, unsigned featureId, const void* value, int size) {
    if (featureId == feature_id::kAutoGain) {
        bool on;
        if (!boolArgument(value, size, on)) return kBadArgument;
        // Switching automatic gain on replaces the whole word, so the current one need not be read
        // first.
        if (on) return sendGainWord(selector, kAutoGainWord);
    }
    int32_t v = 0;
    // When automatic gain is switched off, v stays 0 and neither branch below uses it.
    if (featureId != feature_id::kAutoGain && !intArgument(value, size, v)) return kBadArgument;

    int32_t word = 0;
    // Both gains share one word, so it is read first to keep the part that is not being written.
    // If that read fails, nothing is sent.
    const int r = fetchGainWord(selector, word);
    if (r <= 0) return r;
    // A sensor in automatic gain reports the word -1, which holds no manual
    // gain to keep: switching automatic gain off, or changing one part of
    // the manual word, starts from a manual word instead.
    if (word == kAutoGainWord) word = manualGainBase(component, selector);
    if (featureId == feature_id::kGain) {
        // Starting from 0x0210, a gain of 32 sends 0x0220, and an analog gain of 3 sends 0x0310.
        word = (word & 0xFF00) | v;
    } else if (featureId == feature_id::kAnalogGain) {
        word = (v << 8) | (word & 0xFF);
    }
    // For automatic gain switched off, this sends the manual base; a word that was already manual
    // is written again unchanged.
    return sendGainWord(selector, word);
}

int QxCameraDpb::readColorGain(unsigned featureId, QxFeature* feature) {
    int32_t gains[3] = {0, 0, 0};
    const int r = m_source->GetRgbGain(gains, sizeof gains);
    if (r <= 0) return r;
    // The analog gain is the second byte of the first word, eight bits wide here against four for
    // infrared. The channel gains are the low bytes of the three words, and the subtraction needs
    // the red, green and blue feature ids to be consecutive.
    const int32_t v = featureId == feature_id::kAnalogGain ? ((gains[0] >> 8) & 0xFF)
                                                           : (gains[featureId - feature_id::kRedGain] & 0xFF);
    feature->setVal(&v, sizeof v);
    return 0;
}

int QxCameraDpb::writeColorGain(unsigned featureId, const void* value, int size) {
    int32_t v;
    if (!intArgument(value, size, v)) return kBadArgument;
    int32_t gains[3] = {0, 0, 0};
    // The three words travel together in one property, so they are read first and written back
    // whole; this keeps the channels that are not being changed.
    const int r = m_source->GetRgbGain(gains, sizeof gains);
    if (r <= 0) return r;
    if (featureId == feature_id::kAnalogGain) {
        // Only the first word carries the analog gain: 0x0320 with a new value of 5 becomes
        // 0x0520, and the red gain in its low byte stays.
        gains[0] = (v << 8) | (gains[0] & 0xFF);
    } else {
        int32_t& g = gains[featureId - feature_id::kRedGain];
        // Keeps the second byte of the channel's word: 0x0120 with a new value of 64 becomes
        // 0x0140. For red, that byte is the analog gain.
        g = (g & 0xFF00) | v;
    }
    return writeStatus(m_source->SetRgbGain(gains, sizeof gains));
}

}  // namespace orvantis
