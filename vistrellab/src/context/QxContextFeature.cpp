// The context's typed feature calls. Each addresses one feature by (device
// handle, component id, feature id), finds it in the camera's feature model,
// tests its value type and the call's own arguments, and then answers from the
// model or hands the value to the camera's feature read or write.
//
// Locks: the context mutex only while the camera is found; from the component
// lookup to the end the camera's feature lock, so a descriptor parse cannot
// replace the model under the call. The call keeps its shared references to
// the camera and the feature until it returns.
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "camera/QxCamera.h"
#include "context/QxContext.h"
#include "feature/QxComponent.h"
#include "feature/QxFeature.h"
#include "feature/QxFeatureByteArray.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"

namespace orvantis {

namespace {

// Type bits a call accepts; kAnyType for the descriptive calls that serve
// every kind.
constexpr unsigned kAnyType = 0;

// A string feature's text must end inside a text field of the device record
// (its terminator included): the text given to QXSetString is read no further.
constexpr std::size_t kStringValueBytes = sizeof(QX_DEVICE_BASE_INFO::userDefinedName);

// A caller's byte count as the camera's signed size; larger counts are cut to
// the largest one (no buffer of the camera's model is that large).
int signedSize(uint32_t size) { return size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

// A found feature, with the camera that holds it. The feature lock is held
// while it exists.
struct FeatureRef {
    QxCamera& camera;
    QxComponent* component;
    std::shared_ptr<QxFeature> feature;

    int read(void* buffer, int size) { return camera.readFeature(component, feature.get(), buffer, size, true); }
    int write(const void* value, int size) { return camera.writeFeature(component, feature.get(), value, size); }

    // A fixed-size value; *out is set only when the read succeeds.
    template <class T>
    int readValue(T* out) {
        T v{};
        const int st = read(&v, sizeof v);
        if (st == QX_SUCCESS) *out = v;
        return st;
    }

    // Exactly the feature's size (structures and byte arrays), else -1011.
    int readExact(void* buffer, uint32_t size) {
        if (size != feature->size()) return QX_ERR_WRONG_SIZE;
        return read(buffer, signedSize(size));
    }
    int writeExact(const void* value, uint32_t size) {
        if (size != feature->size()) return QX_ERR_WRONG_SIZE;
        return write(value, signedSize(size));
    }
};

// Resolution common to every typed call: camera (-1007), component (-1008),
// feature (-1009, or `missing` when given), type bits (-1010); then `body`
// runs under the camera's feature lock.
template <class Missing, class Body>
QX_STATUS resolve(QxContext& ctx, QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                  unsigned typeBits, Missing&& missing, Body&& body) {
    std::shared_ptr<QxCamera> cam = ctx.GetCameraByHandle(hDevice);
    if (!cam) return QX_ERR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> lock(cam->featureMutex());
    std::shared_ptr<QxComponent> component = cam->componentManager().component(componentID);
    if (!component) return QX_ERR_INVALID_COMPONENT;
    std::shared_ptr<QxFeature> feature = component->feature(static_cast<int32_t>(featureID));
    if (!feature) return missing();
    if (typeBits != kAnyType && (feature->id() & QX_FEATURE_TYPE_MASK) != typeBits) return QX_ERR_WRONG_TYPE;
    FeatureRef ref{*cam, component.get(), std::move(feature)};
    return body(ref);
}

template <class Body>
QX_STATUS resolve(QxContext& ctx, QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                  unsigned typeBits, Body&& body) {
    return resolve(
        ctx, hDevice, componentID, featureID, typeBits, []() -> QX_STATUS { return QX_ERR_INVALID_FEATURE; },
        static_cast<Body&&>(body));
}

// As resolve, with the feature as its own kind: `body(ref, kind)`. A feature
// whose class does not match its type bits is refused as of the wrong type.
template <class Kind, class Body>
QX_STATUS resolveAs(QxContext& ctx, QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                    unsigned typeBits, Body&& body) {
    return resolve(ctx, hDevice, componentID, featureID, typeBits, [&](FeatureRef& ref) -> QX_STATUS {
        Kind* kind = dynamic_cast<Kind*>(ref.feature.get());
        if (kind == nullptr) return QX_ERR_WRONG_TYPE;
        return body(ref, *kind);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Presence and description

QX_STATUS QxContext::QXHasFeature(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* value) {
    return resolve(
        *this, hDevice, componentID, featureID, kAnyType,
        [&]() -> QX_STATUS {
            *value = false;
            return QX_SUCCESS;
        },
        [&](FeatureRef&) -> QX_STATUS {
            *value = true;
            return QX_SUCCESS;
        });
}

QX_STATUS QxContext::QXGetFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                      QX_FEATURE_INFO* pFeatureInfo) {
    // Once the component is found the info names the feature asked for, even
    // when there is no such feature.
    auto clear = [&] {
        std::memset(pFeatureInfo, 0, sizeof *pFeatureInfo);
        pFeatureInfo->componentID = componentID;
        pFeatureInfo->featureID = featureID;
    };
    return resolve(
        *this, hDevice, componentID, featureID, kAnyType,
        [&]() -> QX_STATUS {
            clear();
            return QX_ERR_INVALID_FEATURE;
        },
        [&](FeatureRef& ref) -> QX_STATUS {
            clear();
            QxFeature& f = *ref.feature;
            const bool available = f.isAvailable();
            const bool implemented = f.IsImplemented();
            pFeatureInfo->isValid = available && implemented;
            int access = f.accessMode();
            if (f.isLocked()) access &= ~2;
            pFeatureInfo->accessMode = static_cast<uint8_t>(access & 0xFF);
            pFeatureInfo->writableAtRun = f.writableAtRun();
            const std::string& name = f.name();
            const std::size_t n = name.size() < sizeof pFeatureInfo->name ? name.size() : sizeof pFeatureInfo->name;
            std::memcpy(pFeatureInfo->name, name.data(), n);
            const uint32_t bind = static_cast<uint32_t>(f.bindID());
            pFeatureInfo->bindComponentID = bind & 0xFFFF0000u;
            pFeatureInfo->bindFeatureID = bind & 0xFFFFu;
            return QX_SUCCESS;
        });
}

// ---------------------------------------------------------------------------
// Integer and float

QX_STATUS QxContext::QXGetIntRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                   QX_INT_RANGE* pIntRange) {
    return resolveAs<QxFeatureInt>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_INT,
                                   [&](FeatureRef&, QxFeatureInt& f) -> QX_STATUS {
                                       *pIntRange = f.range();
                                       return QX_SUCCESS;
                                   });
}

QX_STATUS QxContext::QXGetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t* pValue) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_INT,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.readValue(pValue); });
}

QX_STATUS QxContext::QXSetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t value) {
    return resolveAs<QxFeatureInt>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_INT,
                                   [&](FeatureRef& ref, QxFeatureInt& f) -> QX_STATUS {
                                       const int st = QxFeatureInt::checkValue(value, f.range());
                                       if (st != QX_SUCCESS) return st;
                                       return ref.write(&value, sizeof value);
                                   });
}

QX_STATUS QxContext::QXGetFloatRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                     QX_FLOAT_RANGE* pFloatRange) {
    return resolveAs<QxFeatureFloat>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_FLOAT,
                                     [&](FeatureRef&, QxFeatureFloat& f) -> QX_STATUS {
                                         *pFloatRange = f.range();
                                         return QX_SUCCESS;
                                     });
}

QX_STATUS QxContext::QXGetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float* pValue) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_FLOAT,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.readValue(pValue); });
}

QX_STATUS QxContext::QXSetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float value) {
    return resolveAs<QxFeatureFloat>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_FLOAT,
                                     [&](FeatureRef& ref, QxFeatureFloat& f) -> QX_STATUS {
                                         // A NaN is never in range.
                                         const int st = QxFeatureFloat::checkValue(value, f.range());
                                         if (st != QX_SUCCESS) return st;
                                         return ref.write(&value, sizeof value);
                                     });
}

// ---------------------------------------------------------------------------
// Enumeration

QX_STATUS QxContext::QXGetEnumEntryCount(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                         uint32_t* pEntryCount) {
    return resolveAs<QxFeatureEnum>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_ENUM,
                                    [&](FeatureRef&, QxFeatureEnum& f) -> QX_STATUS {
                                        *pEntryCount = static_cast<uint32_t>(f.entries().size());
                                        return QX_SUCCESS;
                                    });
}

QX_STATUS QxContext::QXGetEnumEntryInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                        QX_ENUM_ENTRY* pEnumDescription, uint32_t entryCount,
                                        uint32_t* pFilledEntryCount) {
    return resolveAs<QxFeatureEnum>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_ENUM,
                                    [&](FeatureRef&, QxFeatureEnum& f) -> QX_STATUS {
                                        uint32_t n = 0;
                                        for (const auto& entry : f.entries()) {
                                            if (n >= entryCount) break;
                                            pEnumDescription[n++] = entry;
                                        }
                                        *pFilledEntryCount = n;
                                        return QX_SUCCESS;
                                    });
}

QX_STATUS QxContext::QXGetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                               uint32_t* pValue) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_ENUM,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.readValue(pValue); });
}

QX_STATUS QxContext::QXSetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t value) {
    return resolveAs<QxFeatureEnum>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_ENUM,
                                    [&](FeatureRef& ref, QxFeatureEnum& f) -> QX_STATUS {
                                        for (const auto& entry : f.entries()) {
                                            if (static_cast<uint32_t>(entry.value) == value)
                                                return ref.write(&value, sizeof value);
                                        }
                                        return QX_ERR_INVALID_PARAMETER;
                                    });
}

// ---------------------------------------------------------------------------
// Boolean

QX_STATUS QxContext::QXGetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* pValue) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_BOOL, [&](FeatureRef& ref) -> QX_STATUS {
        unsigned char v = 0;
        const int st = ref.readValue(&v);
        if (st == QX_SUCCESS) *pValue = v != 0;
        return st;
    });
}

QX_STATUS QxContext::QXSetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool value) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_BOOL, [&](FeatureRef& ref) -> QX_STATUS {
        const unsigned char v = value ? 1 : 0;
        return ref.write(&v, 1);
    });
}

// ---------------------------------------------------------------------------
// String

QX_STATUS QxContext::QXGetStringLength(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                       uint32_t* pLength) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_STRING, [&](FeatureRef& ref) -> QX_STATUS {
        *pLength = static_cast<uint32_t>(ref.feature->size());
        return QX_SUCCESS;
    });
}

QX_STATUS QxContext::QXGetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, char* pBuffer,
                                 uint32_t bufferSize) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_STRING,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.read(pBuffer, signedSize(bufferSize)); });
}

QX_STATUS QxContext::QXSetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                 const char* pBuffer) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_STRING, [&](FeatureRef& ref) -> QX_STATUS {
        // A text with no terminator among its first bytes is too long; the
        // bytes past them are never read.
        const std::size_t length = strnlen(pBuffer, kStringValueBytes);
        if (length >= kStringValueBytes) return QX_ERR_OUT_OF_RANGE;
        const std::string text(pBuffer, length);
        return ref.write(text.c_str(), static_cast<int>(length + 1));
    });
}

// ---------------------------------------------------------------------------
// Structure and byte array

QX_STATUS QxContext::QXGetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pStruct,
                                 uint32_t structSize) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_STRUCT,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.readExact(pStruct, structSize); });
}

QX_STATUS QxContext::QXSetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                 const void* pStruct, uint32_t structSize) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_STRUCT,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.writeExact(pStruct, structSize); });
}

QX_STATUS QxContext::QXGetByteArraySize(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                        uint32_t* pSize) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_BYTEARRAY,
                   [&](FeatureRef& ref) -> QX_STATUS {
                       *pSize = static_cast<uint32_t>(ref.feature->size());
                       return QX_SUCCESS;
                   });
}

QX_STATUS QxContext::QXGetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                    void* pBuffer, uint32_t bufferSize) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_BYTEARRAY,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.readExact(pBuffer, bufferSize); });
}

QX_STATUS QxContext::QXSetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                    const void* pBuffer, uint32_t bufferSize) {
    return resolve(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_BYTEARRAY,
                   [&](FeatureRef& ref) -> QX_STATUS { return ref.writeExact(pBuffer, bufferSize); });
}

QX_STATUS QxContext::QXGetByteArrayAttr(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                        QX_BYTEARRAY_ATTR* pAttr) {
    return resolveAs<QxFeatureByteArray>(*this, hDevice, componentID, featureID, QX_FEATURE_TYPE_BYTEARRAY,
                                         [&](FeatureRef&, QxFeatureByteArray& f) -> QX_STATUS {
                                             *pAttr = f.attr();
                                             return QX_SUCCESS;
                                         });
}

}  // namespace orvantis
