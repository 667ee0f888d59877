// The GigE Vision client's three abstract types: an interface that finds
// devices on one host adapter, a device, and an image stream of a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvantisStream {

// What a stream reports with an image it hands out.
struct FrameInfo {
    uint64_t timestamp = 0;  // the block's timestamp, from its leader
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;   // 0: a block without image data
    uint32_t size = 0;     // bytes GetNextImage copied
    uint32_t trailer = 0;  // the block's trailer word
};

class IDevice;
class IStream;

class IInterface {
public:
    virtual ~IInterface() = default;

    // Searches for devices for `windowMs` milliseconds and replaces the list.
    virtual void UpdateDevices(uint64_t windowMs) = 0;
    virtual const std::vector<std::shared_ptr<IDevice>>& GetDevices() const = 0;
    virtual void ClearDevices() = 0;

    std::string name;
};

class IDevice {
public:
    virtual ~IDevice() = default;

    // Failures are POCO exceptions.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void ListDataStreams(std::vector<std::shared_ptr<IStream>>& streams) = 0;
    // Any length, split into packets; the address must be a multiple of 4.
    virtual void ReadMemory(uint64_t address, uint8_t* buffer, uint32_t& length) = 0;
    virtual void WriteMemory(uint64_t address, const uint8_t* data, uint32_t& length) = 0;

    std::string id;
};

class IStream {
public:
    virtual ~IStream() = default;

    virtual void Open(bool resend) = 0;
    virtual void Close() = 0;
    virtual uint32_t GetPayloadSize() = 0;
    // 1 an image can be handed out, 0 nothing ready yet, -1 not acceptable.
    virtual int ReceiveImage(uint32_t imageSize) = 0;
    virtual void GetNextImage(uint8_t* buffer, uint32_t bufferSize, FrameInfo& info) = 0;
    virtual void GetNextImageInfo(FrameInfo& info) = 0;
    virtual void DropNextImage() = 0;
    virtual void DropFirstImage() = 0;
    virtual void PingRemote() {}
    virtual int CreatLastFrameIfEmpty() { return 0; }
    virtual void MarkCheckLastFrame(int id) { lastSyncId = id; }
    virtual void ClearCheckLastFrame() { lastSyncId = kNoSyncId; }
    virtual int GetLastSyncId() { return lastSyncId; }
    virtual int GetLastReadyBlkId() { return kNoBlock; }

    static constexpr int kNoSyncId = -1;
    static constexpr int kNoBlock = -1;

    // Set by the frame receiver while the stream's task receives: one value
    // stored and read atomically.
    std::atomic<int> lastSyncId{kNoSyncId};
    std::string name;
};

}  // namespace OrvantisStream
