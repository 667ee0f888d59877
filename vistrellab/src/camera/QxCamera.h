// The camera base class: what every camera of the SDK shares. It owns the
// device information, the open and capture states, the frame buffer manager
// with the current frame layout, the feature model built from the device
// descriptor (components, features, formula nodes with their script context,
// constraints with theirs), the frame post-process chain, the camera mutex and
// the feature lock. It drives the open, parse, start, stop and close sequences,
// feature and register access, buffer lending and frame fetch; transport work
// is left to the camera kinds through the virtual hooks below.
//
// Locks:
//  - The feature lock (recursive) serialises the feature model: every feature
//    read and write, register access, feature list and the descriptor parse
//    hold it, and a formula node that reads or writes other features of the
//    same camera re-enters it on the same thread.
//  - The camera mutex is held by fetch for its whole wait for a full buffer,
//    by enqueue, by the replacement of the frame layout, by start while it
//    gives the layout to the free buffers, and while the alive count changes.
//    It is always taken before the frame buffer manager's mutex.
//  - The feature lock is never held while the camera mutex is taken, nor the
//    reverse, so a fetch waiting for a frame never blocks a feature call.
//  Open, close, stop and trigger take no lock of the camera besides the
//  feature lock of the parse (start only the camera mutex while it hands the
//  layout out); the application serialises them per camera.
//  Stop, clear and close wake a waiting fetch (it returns without a frame),
//  so a fetch without time-out never outlives the capture it waits on.
//
// The feature model is replaced whole: a descriptor is parsed into a new
// model, which takes the place of the current one only when it is complete;
// a text that does not parse leaves the previous model in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QXApi.h"
#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "feature/QxComponentManager.h"
#include "feature/QxConstraintManager.h"
#include "feature/QxFeatureHost.h"
#include "imgproc/ImageFramePostProcess.h"

namespace orvantis {

class QxInterface;

class QxCamera : public QxFeatureHost {
public:
    // One image source of a frame, from a component's image mode 0x3109.
    struct QxImageInfo {
        uint32_t componentId;
        uint32_t pixelFormat;
        uint32_t width;
        uint32_t height;
    };

    // Failure bits of an open, besides those the device reports itself.
    static constexpr QX_FW_ERRORCODE kOpenDescFilesFailed = 0x40000;     // descriptor files step
    static constexpr QX_FW_ERRORCODE kOpenDescParseFailed = 0x80000;     // descriptor parse
    static constexpr QX_FW_ERRORCODE kOpenRemoteOverrideFailed = 0x100000;  // storing an override in the device

    // The post-process declaration used when the descriptor has none.
    static constexpr const char* kDefaultPostProcess = "AWQAUAA=";

    explicit QxCamera(QxInterface* iface);
    virtual ~QxCamera();
    QxCamera(const QxCamera&) = delete;
    QxCamera& operator=(const QxCamera&) = delete;

    virtual bool isValid() { return true; }

    // --- Lifecycle -----------------------------------------------------------
    // 0 or -1024 leave the camera open (openStatus() tells which steps
    // failed for -1024); any other status leaves it closed.
    int open();
    int close(bool reboot);
    int start();
    int stop();
    int trigger();
    // Parses the text into a new feature model and makes it the current
    // descriptor; only a text that parses is stored in the device.
    int overrideDescriptor(const char* text);

    // --- Frames ----------------------------------------------------------------
    // Rebuilds the frame layout from the image modes of the enabled
    // components.
    int updateBufferLayout();
    // Lends `size` bytes at `address` with the current layout.
    int enqueueBuffer(void* address, int size);
    // Waits for the oldest complete frame (negative time-out: no limit; 0: no
    // wait), runs the post-process chain on it and copies its frame record.
    int fetchFrame(QX_FRAME_DATA* frame, int timeout);
    // Forgets every lent buffer and wakes a waiting fetch.
    void clearBufferQueue();
    // Bytes a buffer needs for the current layout; 0 on success.
    int frameBufferSize(uint32_t& size);

    // --- Feature and register access ------------------------------------
    // checkAvailable: the typed reads of the context pass true, the reads
    // that gather formula and rule parameters false. buffer may be null (the
    // read then only refreshes the cached value).
    int readFeature(QxComponent* component, QxFeature* feature, void* buffer, int size, bool checkAvailable) override;
    int writeFeature(QxComponent* component, QxFeature* feature, const void* value, int size) override;
    int readRegister(unsigned int address, void* buffer, int size);
    int writeRegister(unsigned int address, const void* buffer, int size);
    int getFeatureCnt(unsigned int componentId, unsigned int* count);
    int getFeatureList(unsigned int componentId, QX_FEATURE_INFO* infos, unsigned int capacity, unsigned int* filled);
    // The intrinsic matrix 0x7000 of the component scaled from its calibration
    // size to the current image size. `out` may be null. A size of 0 or
    // below gives -1013: the matrix cannot be scaled.
    int getCurIntrinsic(QxComponent* component, QxFeature* feature, QX_CAMERA_INTRINSIC* out);
    virtual int getImageInfos(int componentMask, std::vector<QxImageInfo>& infos);

    // --- Descriptor and components ----------------------------------------
    // The descriptor files of the working directory: overrides and copies.
    int checkCamDescIO(std::string& desc, bool& overridden);
    // Parses a descriptor into the feature model (under the feature lock).
    int parseDesc(const std::string& desc);
    int updateDeviceInfo();
    uint32_t getComponentIDs();
    bool hasComponents(unsigned int mask);

    // --- State for the context -------------------------------------------------
    bool isOpen() const { return m_isOpen.load(); }
    // Open, or an open in progress: a device list keeps such a camera.
    bool isInUse() const { return m_isOpen.load() || m_openInProgress.load(); }
    bool isCapturing() const { return m_isCapturing.load(); }
    QX_FW_ERRORCODE openStatus() const { return m_openStatus; }
    uint32_t enabledComponents() const { return m_enabledComponents.load(); }
    void setEnabledComponents(uint32_t mask) { m_enabledComponents.store(mask); }
    void setEventCallback(QX_EVENT_CALLBACK callback, void* userData);
    void setImuCallback(QX_IMU_CALLBACK callback, void* userData);
    // The current descriptor text.
    std::string descriptor();
    // A copy of the device information, taken under the feature lock.
    QX_DEVICE_BASE_INFO deviceInfoCopy();

    QxComponentManager& componentManager() { return *m_componentManager; }
    QxConstraintManager& constraintManager() { return *m_constraintManager; }
    std::recursive_mutex& featureMutex() { return m_featureMutex; }
    const QX_DEVICE_BASE_INFO& deviceInfo() const { return m_devInfo; }
    QxInterface* getInterface() const { return m_interface; }
    QxFrameBufferManager& frameBufferManager() { return m_frameBufferManager; }
    const ImageFramePostProcess& postProcess() const { return m_postProcess; }

protected:
    // --- Hooks of the camera kinds ----------------------------------------
    virtual void setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) = 0;
    // Opens the transport and puts the device's descriptor into `desc`; 0,
    // or -1024 after OR-ing the device's error bits into m_openStatus.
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
    virtual void doEnqueueBuffer(QxFrameBufferPtr buffer) { (void)buffer; }

    // The registered callback pairs, each read as one pair.
    void eventCallback(QX_EVENT_CALLBACK& callback, void*& userData);
    void imuCallback(QX_IMU_CALLBACK& callback, void*& userData);

    QX_DEVICE_BASE_INFO m_devInfo{};
    QX_FW_ERRORCODE m_openStatus = 0;
    QX_EVENT_CALLBACK m_eventCallback = nullptr;
    void* m_eventUserData = nullptr;
    QX_IMU_CALLBACK m_imuCallback = nullptr;
    void* m_imuUserData = nullptr;
    QxFrameBufferManager m_frameBufferManager;
    QxBufferLayoutPtr m_bufferLayout;
    std::unique_ptr<QxComponentManager> m_componentManager;
    std::unique_ptr<QxConstraintManager> m_constraintManager;
    ImageFramePostProcess m_postProcess;
    QxInterface* m_interface;
    std::atomic<bool> m_isOpen{false};
    std::atomic<bool> m_openInProgress{false};
    std::atomic<bool> m_isCapturing{false};
    std::string m_descriptor;
    std::atomic<uint32_t> m_enabledComponents{0};
    int32_t m_aliveCount = 0;
    std::mutex m_mutex;
    std::recursive_mutex m_featureMutex;
    std::mutex m_callbackMutex;

private:
    // A feature model built apart from the camera's current one; after
    // installModel it holds the model (and device information) it replaced.
    struct FeatureModel {
        std::unique_ptr<QxComponentManager> components;
        std::unique_ptr<QxConstraintManager> constraints;
        QX_DEVICE_BASE_INFO devInfo{};
    };
    // Parses the text into a new, complete model. Feature lock held.
    int buildModel(const std::string& text, FeatureModel& model);
    // Makes a built model the current one and completes it (device
    // information, the kind's additions); on failure the previous model
    // stays. Feature lock held.
    int installModel(FeatureModel& model);
    // Puts back the model that installModel replaced. Feature lock held.
    void restoreModel(FeatureModel& model);
};

}  // namespace orvantis
