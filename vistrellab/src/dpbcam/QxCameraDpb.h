// The USB/TCP camera kind: a camera reached over a byte stream (USB bulk
// transfers or a TCP connection) that speaks the data-packet protocol. Every
// device operation goes through the camera's own DPBCamVideoSource, which it
// creates over its frame buffer manager and owns together with the stream.
//
// Beyond the base camera it keeps:
//  - the image-mode components: the image components whose image-mode
//    enumeration (feature 0x3109) the descriptor completion composed from the
//    device's format and resolution lists, and whose mode is therefore
//    translated to and from the device's resolution index;
//  - the simple-trigger flag: set when the descriptor has no usable trigger
//    structure 0x7523, so that writes of it switch the plain trigger mode;
//  - per IR sensor the last manual gain word the device reported, so that
//    switching automatic gain off can hand the sensor a manual word.
//
// Feature hooks run under the base camera's feature lock, which also
// serialises the two commands of a gain word's read-modify-write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camera/QxCamera.h"
#include "dpb/dpb_cam_video_source.h"
#include "dpb/transfer_stream.h"

namespace orvantis {

class QxFeature;
class QxComponent;

class QxCameraDpb : public QxCamera {
public:
    // Resolution index of the device -> image size, and back.
    static constexpr int kResolutionCount = 19;
    // width << 12 | height of a device resolution index; 0xFFFFFFFF for an
    // index without a size.
    static uint32_t sizeOfResolution(uint32_t index);
    // The device index of an image-mode value's size (its low 24 bits); the
    // Bayer variants for 8-bit Bayer values; -1 when the device has none.
    static int resolutionOfImageMode(uint32_t imageMode);
    // Device pixel format code -> SDK pixel format; false when it has none.
    static bool sdkPixelFormat(uint32_t deviceCode, uint32_t& sdkFormat);
    // Work-mode bits of a mask of enabled components.
    static uint32_t workModeOf(uint32_t components);

    // Takes ownership of the stream; binds the camera's video source to it and
    // fills the device information from the stream.
    QxCameraDpb(QxInterface* iface, std::unique_ptr<ITransferStream> stream);
    ~QxCameraDpb() override;

    ITransferStream* stream() const { return m_stream.get(); }
    DPBCamVideoSource& videoSource() { return *m_source; }
    uint32_t imageModeComponents() const { return m_imageModeComponents; }
    bool simpleTrigger() const { return m_simpleTrigger; }

protected:
    void setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) override;
    int doOpen(std::string& desc) override;
    int doPostParseDesc() override;
    int doPostOpen() override;
    int doClose(bool reboot) override;
    int doStart(int componentMask) override;
    int doStop() override;
    int doTrigger() override;
    int doReadFeature(QxComponent* component, QxFeature* feature) override;
    int doWriteFeature(QxComponent* component, QxFeature* feature, const void* value, int size) override;

private:
    // Descriptor completion steps (QxCameraDpbDescriptor.cpp).
    void composeImageModes();
    void completeTrigger();
    void completeAnalogGain();

    // Feature hooks by component.
    int readImageMode(QxComponent* component, QxFeature* feature);
    int writeImageMode(QxComponent* component, const void* value, int size);
    int readIrGain(int selector, unsigned featureId, QxFeature* feature);
    int writeIrGain(QxComponent* component, int selector, unsigned featureId, const void* value, int size);
    int readColorGain(unsigned featureId, QxFeature* feature);
    int writeColorGain(unsigned featureId, const void* value, int size);
    int writeTriggerStruct(const void* value, int size);

    // The device's gain word of an IR sensor (remembered when it is manual);
    // the facade's answer on failure.
    int fetchGainWord(int selector, int32_t& word);
    int sendGainWord(int selector, int32_t word);
    // The manual word to fall back on for a sensor in automatic gain: the
    // last manual word it reported, else the minima of the gain features.
    int32_t manualGainBase(QxComponent* component, int selector);

    std::unique_ptr<ITransferStream> m_stream;
    std::unique_ptr<DPBCamVideoSource> m_source;
    uint32_t m_imageModeComponents = 0;
    bool m_simpleTrigger = false;
    int32_t m_lastManualGain[2] = {0, 0};
    bool m_hasManualGain[2] = {false, false};
};

}  // namespace orvantis
