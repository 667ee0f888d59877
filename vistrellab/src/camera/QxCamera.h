// The camera base class: what every camera of the SDK shares. It owns the
// device information, the feature model built from the device descriptor
// (components, features, formula nodes with their script context, constraints
// with theirs) and the feature lock, and it drives feature and register
// access. Transport work is left to the camera kinds through the virtual
// hooks below.
//
// Locks: the feature lock (recursive) serialises the feature model: every
// feature read and write, register access, feature list and the descriptor
// parse hold it, and a formula node that reads or writes other features of
// the same camera re-enters it on the same thread. It is never held while the
// camera mutex is taken, nor the reverse.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QXApi.h"
#include "feature/QxComponentManager.h"
#include "feature/QxConstraintManager.h"

namespace orvantis {

class QxInterface;

class QxCamera {
public:
    // One image source of a frame, from a component's image mode 0x3109.
    struct QxImageInfo {
        uint32_t componentId;
        uint32_t pixelFormat;
        uint32_t width;
        uint32_t height;
    };

    explicit QxCamera(QxInterface* iface);
    virtual ~QxCamera();
    QxCamera(const QxCamera&) = delete;
    QxCamera& operator=(const QxCamera&) = delete;

    virtual bool isValid() { return true; }

    // --- Feature and register access ------------------------------------
    // checkAvailable: the typed reads of the context pass true, the reads
    // that gather formula and rule parameters false. buffer may be null (the
    // read then only refreshes the cached value).
    int readFeature(QxComponent* component, QxFeature* feature, void* buffer, int size, bool checkAvailable);
    int writeFeature(QxComponent* component, QxFeature* feature, const void* value, int size);
    int readRegister(unsigned int address, void* buffer, int size);
    int writeRegister(unsigned int address, void* buffer, int size);
    int getFeatureCnt(unsigned int componentId, unsigned int* count);
    int getFeatureList(unsigned int componentId, QX_FEATURE_INFO* infos, unsigned int capacity, unsigned int* filled);
    // The intrinsic matrix 0x7000 of the component scaled from its calibration
    // size to the current image size. `out` may be null.
    int getCurIntrinsic(QxComponent* component, QxFeature* feature, QX_CAMERA_INTRINSIC* out);
    virtual int getImageInfos(int componentMask, std::vector<QxImageInfo>& infos);

    // --- Descriptor and components ----------------------------------------
    // Parses a descriptor into the feature model (under the feature lock).
    int parseDesc(const std::string& desc);
    int updateDeviceInfo();
    uint32_t getComponentIDs();
    bool hasComponents(unsigned int mask);

    QxComponentManager& componentManager() { return m_componentManager; }
    QxConstraintManager& constraintManager() { return m_constraintManager; }
    std::recursive_mutex& featureMutex() { return m_featureMutex; }
    const QX_DEVICE_BASE_INFO& deviceInfo() const { return m_devInfo; }
    bool isCapturing() const { return m_isCapturing; }
    QxInterface* getInterface() const { return m_interface; }

protected:
    // --- Hooks of the camera kinds ----------------------------------------
    virtual void setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) = 0;
    virtual int doOpen(std::string& desc) = 0;
    virtual int doOverrideRemoteDev(const std::string& desc) {
        (void)desc;
        return 0;
    }
    virtual int doPostParseDesc() { return 0; }
    virtual int doPostOpen() { return 0; }
    virtual int doClose(bool reboot) = 0;
    virtual int doStart(int componentMask) = 0;
    virtual int doStop() = 0;
    virtual int doTrigger() = 0;
    // Stores the device's current value of the feature in the feature
    // object; -1003 for a feature the kind does not serve.
    virtual int doReadFeature(QxComponent* component, QxFeature* feature) = 0;
    // Sends the value to the device; -1003 for a feature the kind does not
    // serve.
    virtual int doWriteFeature(QxComponent* component, QxFeature* feature, const void* value, int size) = 0;

    QX_DEVICE_BASE_INFO m_devInfo{};
    QX_FW_ERRORCODE m_openStatus = 0;
    QX_EVENT_CALLBACK m_eventCallback = nullptr;
    void* m_eventUserData = nullptr;
    QX_IMU_CALLBACK m_imuCallback = nullptr;
    void* m_imuUserData = nullptr;
    // The frame buffer manager and the current frame layout join here.
    QxComponentManager m_componentManager;
    QxConstraintManager m_constraintManager;
    // The frame post-process chain joins here.
    QxInterface* m_interface;
    bool m_isOpen = false;
    bool m_isCapturing = false;
    std::string m_descriptor;
    uint32_t m_enabledComponents = 0;
    int32_t m_aliveCount = 0;
    std::mutex m_mutex;
    std::recursive_mutex m_featureMutex;
};

}  // namespace orvantis
