// Turns the image packets (type 2) of a USB/TCP camera into frames in the
// application's buffers: takes a buffer from the camera's frame buffer
// manager, has the parser read each image straight into its component's part
// of the buffer, enters each image into the buffer's frame record and hands
// the buffer over as full once every part of its layout holds its image.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "QXApi.h"
#include "buffer/QxFrameBufferManager.h"
#include "dpb/packet_processor.h"

namespace orvantis {

class ImageReceiverProcessor : public IPacketProcessor {
public:
    using FrameArrivedCallback = void (*)(QX_FRAME_DATA* frame, void* userData);

    explicit ImageReceiverProcessor(QxFrameBufferManager& manager);
    ~ImageReceiverProcessor() override;

    bool AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                      int* destinationLength) override;
    // Gives the buffer being filled back as empty and forgets the frame
    // counter (end of the receive thread).
    void ClearPacket() override;
    void ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) override;
    // Each slice of an image written into the current buffer holds the
    // buffer's write guard; a buffer taken back refuses the next slice.
    bool BeginPayloadWrite() override;
    void EndPayloadWrite() override;
    // The image bytes are in: the buffer is not written any more.
    void OnPayloadRead() override;

    void SetFrameArrivedCallback(FrameArrivedCallback callback, void* userData);

    // For the camera's capture start: gives a half-filled buffer back as
    // empty and resets the frame counter to 0, so that the first frame of
    // the new capture starts in a fresh buffer. Safe beside the receive
    // thread: an image being read at that moment is dropped.
    void ResetFrame();

    int32_t imageIndex() const;
    uint8_t lastFrameCounter() const;
    bool holdsBuffer() const;

private:
    void DropCurrentLocked();

    QxFrameBufferManager& m_manager;
    mutable std::mutex m_mutex;
    QxFrameBufferPtr m_current;
    int32_t m_imageIndex = 0;
    uint8_t m_lastFrameCounter = 0;
    uint32_t m_enteredComponents = 0;  // components whose image the frame holds
    FrameArrivedCallback m_frameCallback = nullptr;
    void* m_frameUserData = nullptr;

    // The image being read into the current buffer. The write guard is held
    // for one slice of the payload at a time (one bounded stream read), so a
    // stop or clear that takes the buffer back waits at most for the slice
    // in progress, never for a device that trickles its bytes. Only the
    // thread that reads packets touches m_writeTarget and the guard;
    // m_writing tells the others (under m_mutex) that an image is being
    // read. Lock order: the controller's stream lock, m_mutex, the manager's
    // mutex, a buffer's write lock; no other lock is taken while the guard
    // is held.
    QxFrameBufferPtr m_writeTarget;
    std::optional<QxFrameBuffer::WriteGuard> m_guard;
    bool m_writing = false;
    bool m_resetPending = false;
};

}  // namespace orvantis
