// The camera base class: what every camera of the SDK shares. It owns the
// device information, the open and capture states, the frame buffer manager
// with the current frame layout, the feature model built from the device
// descriptor (components, features, formula nodes with their script context,
// constraints with theirs), the frame post-process chain, the camera mutex and
// the feature lock. It drives the open, parse, start, stop and close sequences,
// feature and register access, buffer lending and frame fetch; transport work
// is left to the camera kinds through the virtual hooks below.
//
// Lifecycle. Open, close, start and stop may be called from any thread, also
// at the same time on one camera: at most one of them runs at a time, and a
// call that comes while another one runs is refused at once, never kept
// waiting (a stop or close made from the receive thread's device-lost event
// callback must not wait for a call that waits for that thread). Refusals:
//  - open: -1016 while open, while an open or another call runs, or while a
//    capture runs;
//  - close: -1017 while not open (also while an open is still running) or
//    while a close runs; -1016 while a start or stop runs;
//  - start: -1016 while capturing or while any other call runs;
//  - stop: -1017 while not capturing (also while a start is still running),
//    or while a stop or close runs.
// isInUse() is true from the start of an open until its end and while the
// camera is open (through its close).
//
// Locks:
//  - The state mutex guards which lifecycle call runs; it is held only to
//    claim and to end a call, never across a hook. The open and capture
//    flags are atomics, written only by the running lifecycle call.
//  - The feature lock (recursive) serialises the feature model: every feature
//    read and write, register access, feature list and the descriptor parse
//    hold it, and a formula node that reads or writes other features of the
//    same camera re-enters it on the same thread.
//  - The camera mutex guards the alive count and the current frame layout: it
//    is held by enqueue (while it gives the layout to the new buffer and
//    lends it), by the replacement of the layout, by start while it gives the
//    layout to the free buffers, by the size query and while the alive count
//    changes. It is always taken before the frame buffer manager's mutex and
//    never held while anything waits for a frame or a device.
//  - A fetch waits on the frame buffer manager's own mutex and condition, so
//    enqueue, stop, clear and close go on while it waits; stop, clear and
//    close wake it (it returns without a frame), so a fetch without time-out
//    never outlives the capture it waits on.
//  - The feature lock is never held while the camera mutex is taken, nor the
//    reverse.
//  - Stop and close first wake waiting fetches and close the pool to
//    fillers, then call the kind's hook (which makes the transport let go of
//    a frame it is receiving), and only then take the buffers back, waiting
//    for a filler's write in progress without holding the manager's mutex.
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
    static constexpr QX_FW_ERRORCODE kOpenDescFilesFailed = 0x40000;        // descriptor files step
    static constexpr QX_FW_ERRORCODE kOpenDescParseFailed = 0x80000;        // descriptor parse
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
    // failed for -1024); any other status leaves it closed. See the header
    // comment for the calls refused while another one runs.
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
    // Lends `size` bytes at `address` with the current layout. -1006 when
    // that memory overlaps memory lent already and not yet fetched.
    int enqueueBuffer(void* address, int size);
    // Waits for the oldest complete frame (negative time-out: no limit; 0: no
    // wait), runs the post-process chain on it and copies its frame record.
    // Holds no camera lock while it waits.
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
    // One entry per enabled component that has an image mode 0x3109, in
    // ascending component order. A failed read of an image mode is returned
    // as it is (no layout is built without one of its images).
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
    QX_FW_ERRORCODE openStatus() const { return m_openStatus.load(); }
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

    // Descriptor completion shared by the kinds: gives the fifth image source
    // (component 0x1000000) its fixed image mode, mono 8-bit 4 x 512, unless
    // the descriptor declares an available one. Feature lock held.
    void completeAuxImageMode();

    // The registered callback pairs, each read as one pair.
    void eventCallback(QX_EVENT_CALLBACK& callback, void*& userData);
    void imuCallback(QX_IMU_CALLBACK& callback, void*& userData);

    // Guarded by the feature lock (the descriptor fields are rewritten by
    // every parse); the kinds' constructors and lifecycle hooks also use it.
    QX_DEVICE_BASE_INFO m_devInfo{};
    // Written by the running open (and its doOpen); atomic for the readers.
    std::atomic<QX_FW_ERRORCODE> m_openStatus{0};
    QX_EVENT_CALLBACK m_eventCallback = nullptr;               // guarded by m_callbackMutex
    void* m_eventUserData = nullptr;                           // guarded by m_callbackMutex
    QX_IMU_CALLBACK m_imuCallback = nullptr;                   // guarded by m_callbackMutex
    void* m_imuUserData = nullptr;                             // guarded by m_callbackMutex
    QxFrameBufferManager m_frameBufferManager;                 // locks itself
    QxBufferLayoutPtr m_bufferLayout;                          // guarded by m_mutex
    std::unique_ptr<QxComponentManager> m_componentManager;    // guarded by m_featureMutex
    std::unique_ptr<QxConstraintManager> m_constraintManager;  // guarded by m_featureMutex
    // Declared by the running open; used by fetch (a capture never runs
    // while an open does).
    ImageFramePostProcess m_postProcess;
    QxInterface* m_interface;                   // set at construction
    std::atomic<bool> m_isOpen{false};          // written by the running lifecycle call
    std::atomic<bool> m_openInProgress{false};  // written under m_stateMutex
    std::atomic<bool> m_isCapturing{false};     // written by the running lifecycle call
    std::string m_descriptor;                   // guarded by m_featureMutex
    std::atomic<uint32_t> m_enabledComponents{0};
    int32_t m_aliveCount = 0;             // guarded by m_mutex
    std::mutex m_mutex;                   // the camera mutex
    std::recursive_mutex m_featureMutex;  // the feature lock
    std::mutex m_callbackMutex;

private:
    // The lifecycle call that runs on this camera, if any.
    enum class LifecycleStep : uint8_t { None, Opening, Closing, Starting, Stopping };

    // Claims the lifecycle for `step`: 0, or the status of a call refused
    // because of the camera's state or another call that runs.
    int beginStep(LifecycleStep step);
    // Ends the running lifecycle call.
    void endStep();
    // Ends the lifecycle call of its scope, also when a hook throws.
    struct StepScope {
        QxCamera& camera;
        ~StepScope() { camera.endStep(); }
    };

    std::mutex m_stateMutex;
    LifecycleStep m_step = LifecycleStep::None;  // guarded by m_stateMutex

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
