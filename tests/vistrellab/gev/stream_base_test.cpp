/*
 * Checks what IStream does by itself when a subclass supplies just the required methods: the sync
 * id that can be marked and cleared, and the defaults of the optional calls.
 */
#include <gtest/gtest.h>

#include "gev/GevInterfaces.h"

namespace {

// A stream that supplies only what every stream must; the rest is the base's.
class BareStream : public OrvantisStream::IStream {
public:
    void Open(bool) override {}
    void Close() override {}
    uint32_t GetPayloadSize() override { return 0; }
    int ReceiveImage(uint32_t) override { return 0; }
    void GetNextImage(uint8_t*, uint32_t, OrvantisStream::FrameInfo&) override {}
    void GetNextImageInfo(OrvantisStream::FrameInfo&) override {}
    void DropNextImage() override {}
    void DropFirstImage() override {}
};

TEST(GevStreamBase, SyncIdAndDefaults) {
    BareStream s;
    // Called through the interface, as a user of any stream would.
    OrvantisStream::IStream& stream = s;
    // -1 means that no id is marked, both at the start and after clearing.
    EXPECT_EQ(stream.GetLastSyncId(), -1);
    stream.MarkCheckLastFrame(42);
    EXPECT_EQ(stream.GetLastSyncId(), 42);
    stream.ClearCheckLastFrame();
    EXPECT_EQ(stream.GetLastSyncId(), -1);
    // Has no result to compare; it merely has to return.
    stream.PingRemote();
    EXPECT_EQ(stream.CreatLastFrameIfEmpty(), 0);
    EXPECT_EQ(stream.GetLastReadyBlkId(), -1);
}

}  // namespace
