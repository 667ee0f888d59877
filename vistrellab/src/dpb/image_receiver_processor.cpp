/*
 * Gathers the images of a camera's packet stream into frame buffers taken from the buffer manager
 * and hands completed frames to a callback. AcceptPacket chooses the place for a payload,
 * BeginPayloadWrite and EndPayloadWrite bracket the writing, and ProcessPacketOverride checks the
 * image and enters it in the frame record. m_mutex guards the frame state; the write guard and
 * write target are also used outside it, so the calls touching them must not overlap. ResetFrame
 * may arrive during a payload and is then carried out later.
 */
#include "dpb/image_receiver_processor.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "log/QxSpdLog.h"

namespace orvantis {

ImageReceiverProcessor::ImageReceiverProcessor(QxFrameBufferManager& manager) : m_manager(manager) {}

ImageReceiverProcessor::~ImageReceiverProcessor() = default;

void ImageReceiverProcessor::SetFrameArrivedCallback(FrameArrivedCallback callback, void* userData) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameCallback = callback;
    m_frameUserData = userData;
}

int32_t ImageReceiverProcessor::imageIndex() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imageIndex;
}

uint8_t ImageReceiverProcessor::lastFrameCounter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFrameCounter;
}

bool ImageReceiverProcessor::holdsBuffer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current != nullptr;
}

// The caller holds m_mutex. Passing true gives the buffer back as unfinished, where a completed
// frame passes false. m_imageIndex is left alone, so frame numbering goes on from its old value.
void ImageReceiverProcessor::DropCurrentLocked() {
    m_manager.doneFillingBuffer(m_current, true);
    m_current.reset();
    m_lastFrameCounter = 0;
    m_enteredComponents = 0;
    m_resetPending = false;
}

// False means the packet is of another type. True with a null destination means an image that has
// no place and is to be discarded.
bool ImageReceiverProcessor::AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader,
                                          char** destination, int* destinationLength) {
    if (header->type != kPacketTypeImage) return false;
    QxSpdLogPrint(2, ">>> AcceptPacket: %d", imageHeader->cameraIndex);
    *destination = nullptr;
    *destinationLength = 0;

    std::lock_guard<std::mutex> lock(m_mutex);
    // Carries out a deferred reset when the previous image never reached ProcessPacketOverride.
    if (m_resetPending) DropCurrentLocked();
    // A buffer taken back by stop, clear or close is not ours any more.
    if (m_current && m_current->isRevoked()) {
        // The counter stays as it is, so the rest of this frame is discarded below and the next
        // counter value asks for a new buffer.
        m_current.reset();
        m_enteredComponents = 0;
    }

    if (imageHeader->frameCounter == m_lastFrameCounter) {
        if (!m_current) return true;  // this frame has no buffer: discard
    } else {
        if (!m_current) {
            QxFrameBufferPtr buffer;
            // On failure the counter is not updated, so the next packet of this frame tries again.
            if (!m_manager.allocFillingBuffer(buffer) || !buffer) return true;
            m_current = std::move(buffer);
        }
        QX_FRAME_DATA& frame = m_current->frame();
        frame.userBuffer = m_current->address();
        frame.bufferSize = m_current->size();
        // A buffer still held from an incomplete frame is reused, and its earlier images are
        // abandoned here.
        frame.validCount = 0;
        m_enteredComponents = 0;
        // The running frame number wraps like the device's counter does.
        m_imageIndex = static_cast<int32_t>(static_cast<uint32_t>(m_imageIndex) +
                                            static_cast<uint8_t>(imageHeader->frameCounter - m_lastFrameCounter));
        // Must follow the difference above. That difference is taken in 8 bits and counts skipped
        // frames: from 254 to 1 it is 3.
        m_lastFrameCounter = imageHeader->frameCounter;
    }

    if (imageHeader->cameraIndex > 4) {
        QxSpdLogPrint(5, "AcceptPacket: not recog compID 0x%x", -1);
        return true;
    }
    const uint32_t component = componentOfCameraIndex(imageHeader->cameraIndex);
    if (m_enteredComponents & component) {
        // Reading it would overwrite the image the frame already holds.
        QxSpdLogPrint(2, "second image of comp(0x%x) in one frame, drop image", component);
        return true;
    }
    // A buffer revoked from here on refuses the first slice of the write.
    uint8_t* place = m_current->getSubBuffer(static_cast<int32_t>(component));
    const uint32_t room = m_current->getSubSize(static_cast<int32_t>(component));
    if (place == nullptr || room == 0) return true;
    // A second reference keeps the target for the unlocked write calls, while m_writing makes
    // ResetFrame wait.
    m_writeTarget = m_current;
    m_writing = true;
    *destination = reinterpret_cast<char*>(place);
    *destinationLength = room > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(room);
    QxSpdLogPrint(2, ">>> AcceptPacket: %d -> buffer(%p), size:%d", imageHeader->cameraIndex,
                  static_cast<void*>(m_current->address()), *destinationLength);
    return true;
}

// On false the caller must not write. On true the guard stays held until EndPayloadWrite or a
// later step releases it.
bool ImageReceiverProcessor::BeginPayloadWrite() {
    if (!m_writeTarget) return false;
    m_guard.emplace(*m_writeTarget);
    if (*m_guard) return true;
    m_guard.reset();
    return false;
}

void ImageReceiverProcessor::EndPayloadWrite() { m_guard.reset(); }

// m_writing stays set, so a ResetFrame before ProcessPacketOverride is still deferred.
void ImageReceiverProcessor::OnPayloadRead() {
    m_guard.reset();
    m_writeTarget.reset();
}

void ImageReceiverProcessor::ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) {
    QxSpdLogPrint(3, "====== packet_header->format: 0x%02x", header->type);
    if (header->type != kPacketTypeImage) return;

    // The payload has been written: the buffer may be taken back from now on.
    m_guard.reset();
    m_writeTarget.reset();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writing = false;
    if (m_resetPending) {
        DropCurrentLocked();
        return;
    }
    if (m_current && m_current->isRevoked()) {
        m_current.reset();
        m_enteredComponents = 0;
    }
    if (!m_current) {
        QxSpdLogPrint(2, "got img while no cur buffer");
        return;
    }
    const DataPacketImageHeader* ih = data.imageHeader;
    if (ih == nullptr || ih->cameraIndex > 4) return;
    QxSpdLogPrint(2, "img: width: %d, height: %d, pixel_format: %d", ih->width, ih->height, ih->formatIndex);
    // The 64-bit product cannot wrap at 32 bits and match a wrong length. 640 x 480 at 2 bytes per
    // pixel gives 614400.
    const uint64_t expected = uint64_t{ih->width} * ih->height * bytesPerPixelOfIndex(ih->formatIndex);
    QxSpdLogPrint(2, "packet_header->length: %d, image_len: %d", static_cast<int>(header->length),
                  static_cast<int>(expected));
    if (header->length != expected) {
        QxSpdLogPrint(2, "size missmatch, drop image");
        return;
    }
    const uint32_t component = componentOfCameraIndex(ih->cameraIndex);
    // Only an image read whole into its own part is entered.
    if (data.status != 0) {
        QxSpdLogPrint(4, "image of comp(0x%x) with %u bytes does not fit its part or arrived short (%d), drop image",
                      component, header->length, data.status);
        return;
    }
    if (header->length > m_current->getSubSize(static_cast<int32_t>(component))) {
        QxSpdLogPrint(4, "image of comp(0x%x) with %u bytes exceeds its part, drop image", component, header->length);
        return;
    }
    QX_FRAME_DATA& frame = m_current->frame();
    const int n = frame.validCount;
    // validCount is the index into image[], so it is checked against the array bounds first.
    if (n < 0 || n >= QX_FRAME_MAX_IMAGES || (m_enteredComponents & component)) {
        QxSpdLogPrint(2, "no room for image of comp(0x%x), drop image", component);
        return;
    }
    QX_IMAGE_DATA& image = frame.image[n];
    std::memset(&image, 0, sizeof(image));
    // With the flag set, high 1 and low 5 give 4294967301; otherwise the high word is ignored.
    image.timestamp =
        ih->timestampFlag != 0 ? (uint64_t{ih->timestampHigh} << 32) | ih->timestampLow : uint64_t{ih->timestampLow};
    image.imageIndex = m_imageIndex;
    // A zero-sized image is still entered, so its component counts towards completing the frame.
    image.status = expected == 0 ? QX_ERR_NO_DATA : 0;
    image.componentID = component;
    image.size = static_cast<int32_t>(header->length);
    // Only the pointer is stored; the pixels are not copied.
    image.buffer = reinterpret_cast<uint8_t*>(data.data);
    image.width = ih->width;
    image.height = ih->height;
    image.pixelFormat = pixelFormatOfIndex(ih->formatIndex);
    QxSpdLogPrint(2, "cam_id(%d) -> comp(0x%x)", ih->cameraIndex, component);
    frame.validCount = n + 1;
    m_enteredComponents |= component;

    const QxBufferLayoutPtr layout = m_current->layout();
    if (!layout) throw std::logic_error("frame buffer without layout");
    // Arrival order does not matter: with parts 1 and 2 the mask must reach 3.
    for (const BufferDesc& part : layout->descs()) {
        if ((m_enteredComponents & static_cast<uint32_t>(part.componentID)) == 0) return;
    }
    QxSpdLogPrint(2, "got whole frame");
    // Runs with m_mutex held, so the callback must not call locking methods such as imageIndex or
    // ResetFrame, which would deadlock. The buffer goes back to the manager only after it returns.
    if (m_frameCallback != nullptr) m_frameCallback(&frame, m_frameUserData);
    m_manager.doneFillingBuffer(m_current, false);
    // m_lastFrameCounter is kept, so late packets of this frame find no buffer and are discarded.
    m_current.reset();
    m_enteredComponents = 0;
}

// Unlike ResetFrame, this drops the buffer at once, even when a payload was under way.
void ImageReceiverProcessor::ClearPacket() {
    m_guard.reset();
    m_writeTarget.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writing = false;
    DropCurrentLocked();
}

void ImageReceiverProcessor::ResetFrame() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_writing) {
        // An image is being read into the buffer right now; the receive
        // path gives the buffer back once the read has ended.
        m_resetPending = true;
        m_lastFrameCounter = 0;
        return;
    }
    DropCurrentLocked();
}

}  // namespace orvantis
