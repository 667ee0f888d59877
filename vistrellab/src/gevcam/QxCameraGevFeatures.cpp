// Feature reads and writes of the network camera. Most features map plainly
// onto the device by their value type: numbers, enumerations and booleans
// are one 32-bit register at the feature's address, strings, byte arrays and
// structures a block of device memory there. A few ids reach the client's
// own settings, standard GigE Vision registers, the stream statistics or the
// host-time synchronisation instead. Device failures arrive as POCO
// exceptions and leave each hook as a status; a failed hook changes nothing
// in the feature.
#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "feature/QxFeature.h"
#include "feature/QxFeatureIds.h"
#include "gev/GevDevice.h"
#include "gev/GevHeartBeater.h"
#include "gev/GevStatus.h"
#include "gevcam/QxCameraGev.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr int kLogDebug = 2;
constexpr int kLogError = 5;

constexpr size_t kRegisterBytes = 4;
constexpr size_t kStatisticsFields = 4;  // packets received and lost, frames delivered and dropped
constexpr size_t kStatisticsBytes = kStatisticsFields * sizeof(uint64_t);
constexpr int32_t kSyncTypeHostTime = 1;  // sync type value that keeps the device on the host's time

// The first four bytes of a written value (fewer when the caller gave fewer;
// the rest stays zero).
uint32_t firstWord(const void* value, int size) {
    // A null or empty value gives 0. On a little-endian host the single byte 5 gives the word 5,
    // and of an 8-byte value only the low half is used.
    uint32_t word = 0;
    if (value != nullptr && size > 0) {
        std::memcpy(&word, value, std::min(static_cast<size_t>(size), sizeof word));
    }
    return word;
}

uint8_t firstByte(const void* value, int size) {
    return value != nullptr && size > 0 ? *static_cast<const uint8_t*>(value) : 0;
}

// The word is stored as raw bits with no conversion by type: for a float feature a register
// holding 0x3F800000 becomes 1.0.
void setWord(QxFeature* feature, uint32_t word) { feature->setVal(&word, kRegisterBytes); }

void setFlag(QxFeature* feature, bool on) {
    const uint8_t byte = on ? 1 : 0;
    feature->setVal(&byte, sizeof byte);
}

bool isMemoryType(unsigned type) {
    return type == QX_FEATURE_TYPE_STRING || type == QX_FEATURE_TYPE_BYTEARRAY || type == QX_FEATURE_TYPE_STRUCT;
}

bool isWordType(unsigned type) {
    return type == QX_FEATURE_TYPE_INT || type == QX_FEATURE_TYPE_FLOAT || type == QX_FEATURE_TYPE_ENUM;
}

}  // namespace

void QxCameraGev::StructRevertVal(std::vector<uint8_t>& value, QxFeature* feature) {
    (void)value;
    (void)feature;
    // Reached when m_byteOrderFlag is set and a structure takes the plain memory path. The hooks
    // catch it and return QX_ERR_DEVICE, so on such a device these structures are neither read nor
    // written.
    throw Poco::Exception("Should not be here");
}

// Offers the feature to readSpecial first and goes by the value type only when no special id
// claimed it. The feature is set last, after the device has answered, so an exception or a short
// block leaves the old value in place.
int QxCameraGev::doReadFeature(QxComponent* component, QxFeature* feature) {
    (void)component;
    if (feature == nullptr) return QX_ERR_INVALID_FEATURE;
    try {
        // Raised inside the try so that a camera without a device ends as QX_ERR_DEVICE, like a
        // failed exchange.
        if (!m_device) throw Poco::NullPointerException("no device");
        bool served = false;
        const int special = readSpecial(feature, served);
        if (served) return special;

        const unsigned type = feature->type();
        const uint32_t address = feature->address();
        if (isWordType(type)) {
            setWord(feature, m_device->readOne(address));
            return 0;
        }
        if (type == QX_FEATURE_TYPE_BOOL) {
            setFlag(feature, m_device->readOne(address) != 0);
            return 0;
        }
        if (!isMemoryType(type)) return QX_ERR_NOT_IMPLEMENTED;

        const size_t size = feature->size();
        std::vector<uint8_t> buffer(size, 0);
        uint32_t length = static_cast<uint32_t>(size);
        m_device->ReadMemory(address, buffer.data(), length);
        // length went in as the wanted count. A different count afterwards means the block is not
        // whole, and it is refused before setVal sees it.
        if (length != size) return QX_ERR_DEVICE;
        if (type == QX_FEATURE_TYPE_STRUCT && m_byteOrderFlag) StructRevertVal(buffer, feature);
        feature->setVal(buffer.data(), size);
        return 0;
    } catch (const Orvantis::GevRPCException& e) {
        QxSpdLogPrint(kLogDebug, "Device refused the read of feature 0x%04x: %s", feature->id(),
                      e.displayText().c_str());
        // This handler stands ahead of the general one so that the caller gets the status the
        // exception carries instead of the catch-all QX_ERR_DEVICE.
        return e.code();
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Failed to read feature, error message: %s", e.message().c_str());
        return QX_ERR_DEVICE;
    }
}

// Sends the value to the device and leaves the feature object alone: what the feature holds
// changes only when something else sets it, for example a later doReadFeature.
int QxCameraGev::doWriteFeature(QxComponent* component, QxFeature* feature, const void* value, int size) {
    (void)component;
    if (feature == nullptr) return QX_ERR_INVALID_FEATURE;
    try {
        if (!m_device) throw Poco::NullPointerException("no device");
        bool served = false;
        const int special = writeSpecial(feature, value, size, served);
        if (served) return special;

        const unsigned type = feature->type();
        const uint32_t address = feature->address();
        if (isWordType(type)) {
            m_device->writeOne(address, firstWord(value, size));
            return 0;
        }
        if (type == QX_FEATURE_TYPE_BOOL) {
            // A boolean value is one byte, so only the first byte counts even when the caller
            // passes more. It fills the low byte of the 32-bit register.
            m_device->writeOne(address, firstByte(value, size));
            return 0;
        }
        if (!isMemoryType(type)) return QX_ERR_NOT_IMPLEMENTED;

        std::vector<uint8_t> bytes;
        if (value != nullptr && size > 0) {
            const auto* first = static_cast<const uint8_t*>(value);
            bytes.assign(first, first + size);
        }
        // Has to stay ahead of WriteMemory: when it raises, the device's memory is still
        // untouched.
        if (type == QX_FEATURE_TYPE_STRUCT && m_byteOrderFlag) StructRevertVal(bytes, feature);
        uint32_t length = static_cast<uint32_t>(bytes.size());
        m_device->WriteMemory(address, bytes.data(), length);
        return length == bytes.size() ? 0 : QX_ERR_DEVICE;
    } catch (const Orvantis::GevRPCException& e) {
        QxSpdLogPrint(kLogError, "Failed to write feature, error message: %s", e.message().c_str());
        return e.code();
    } catch (const Poco::Exception& e) {
        QxSpdLogPrint(kLogError, "Failed to write feature, error message: %s", e.message().c_str());
        return QX_ERR_DEVICE;
    }
}

// Serves the ids whose value does not lie at the feature's address. The return value counts only
// when `served` comes back true; the 0 of the default case means nothing. kSyncType is handled in
// writeSpecial but not here, so reading it takes the plain path by value type.
int QxCameraGev::readSpecial(QxFeature* feature, bool& served) {
    served = true;
    switch (feature->id()) {
    case feature_id::kAcceptablePercent:
        setWord(feature, m_device->acceptablePercentage.load());
        return 0;
    case feature_id::kLinkCmdTimeout:
        setWord(feature, m_device->controlTimeoutMs.load());
        return 0;
    case feature_id::kKeepAliveTimeout:
        setWord(feature, m_device->readOne(gev_reg::kHeartbeatTimeout));
        return 0;
    case feature_id::kGvspResend:
        setFlag(feature, m_device->GetResendEnable());
        return 0;
    case feature_id::kKeepAlive:
        // The register bit means disabled, so the feature is its inverse: a configuration of 0x4
        // has the bit clear and reads as on, 0x5 reads as off.
        setFlag(feature, (m_device->readOne(gev_reg::kGvcpConfiguration) & gev_reg::kHeartbeatDisable) == 0);
        return 0;
    case feature_id::kStatistics:
        return readStatistics(feature);
    default:
        served = false;
        return 0;
    }
}

int QxCameraGev::writeSpecial(QxFeature* feature, const void* value, int size, bool& served) {
    served = true;
    const uint32_t word = firstWord(value, size);
    switch (feature->id()) {
    case feature_id::kAcceptablePercent:
        // This setting and the next live in the client's device object, so writing them causes no
        // exchange with the device.
        m_device->acceptablePercentage = word;
        return 0;
    case feature_id::kLinkCmdTimeout:
        m_device->controlTimeoutMs = word;
        return 0;
    case feature_id::kKeepAliveTimeout:
        m_device->writeOne(gev_reg::kHeartbeatTimeout, word);
        return 0;
    case feature_id::kGvspResend:
        // A refusal arrives here as a non-zero result, not as an exception, and has to be turned
        // into a status by hand.
        if (m_device->SetResendEnable(firstByte(value, size) != 0) != 0) {
            QxSpdLogPrint(kLogError, "The device does not support the resend feature");
            return QX_ERR_NOT_IMPLEMENTED;
        }
        return 0;
    case feature_id::kKeepAlive: {
        // The register is read first because its other bits must survive the write. From 0x6,
        // turning keep alive off writes 0x7 and turning it on writes 0x6. If the read raises,
        // nothing is written.
        const uint32_t config = m_device->readOne(gev_reg::kGvcpConfiguration);
        const bool keepAlive = firstByte(value, size) != 0;
        m_device->writeOne(gev_reg::kGvcpConfiguration,
                           keepAlive ? config & ~gev_reg::kHeartbeatDisable : config | gev_reg::kHeartbeatDisable);
        return 0;
    }
    case feature_id::kSyncType:
        return writeSyncType(feature, static_cast<int32_t>(word));
    default:
        served = false;
        return 0;
    }
}

int QxCameraGev::readStatistics(QxFeature* feature) {
    // Has to run before the totals are copied from the device object below.
    m_device->updateStatics();
    const uint64_t totals[kStatisticsFields] = {m_device->packetsReceived, m_device->packetsLost,
                                                m_device->framesDelivered, m_device->framesDropped};
    static_assert(sizeof totals == kStatisticsBytes);
    // The record goes into the leading bytes the feature has; a shorter
    // feature gets what fits and the rest of a longer one stays.
    const size_t size = feature->size();
    if (size == 0) return 0;
    std::vector<uint8_t> value(size, 0);
    // Fetches the present value first, because setVal below writes the full size and would
    // otherwise replace the bytes behind the record with zeros.
    feature->getVal(value.data(), size);
    // The record has 32 bytes. A 40-byte feature keeps its bytes 32 to 39, and a 16-byte one gets
    // only the packets received and lost.
    std::memcpy(value.data(), totals, std::min(size, kStatisticsBytes));
    feature->setVal(value.data(), size);
    return 0;
}

// Writes the register first, so that a device that refuses the value leaves the heartbeat's time
// setting as it was. Any value other than 1 then ends the periodic time writing; 1 starts it after
// a first write of the time.
int QxCameraGev::writeSyncType(QxFeature* feature, int32_t value) {
    m_device->writeOne(feature->address(), static_cast<uint32_t>(value));
    OrvantisStream::Gev::GevHeartBeater& heartbeat = m_device->heartbeat();
    if (value != kSyncTypeHostTime) {
        heartbeat.setTimeSync(false);
        return 0;
    }
    uint8_t record[OrvantisStream::Gev::GevHeartBeater::kTimeRecordBytes];
    // The time is written once right here, so the device need not wait for the heartbeat's next
    // turn. The periodic writing is switched on only after this write: if it raises,
    // setTimeSync(true) is not reached.
    OrvantisStream::Gev::GevHeartBeater::encodeHostTime(m_device->clock()->wallMicros(), record);
    uint32_t length = sizeof record;
    m_device->WriteMemory(gev_reg::kHostTime, record, length);
    // From now on the heartbeat thread writes the time again periodically.
    heartbeat.setTimeSync(true);
    return 0;
}

}  // namespace orvantis
