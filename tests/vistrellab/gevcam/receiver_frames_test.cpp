// The network frame receiver over scripted streams: how it lines streams up
// on one frame (newer ready block ids, the 16-bit wrap, timestamps), what a
// failed, throwing or unacceptable stream costs, frames without a free
// buffer, and the records of the frames it fills.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "QXApi.h"
#include "ScriptedStream.h"
#include "WaitUntil.h"
#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "gevcam/QxGevReceiver.h"

namespace {

using orvantis::QxBufferLayout;
using orvantis::QxBufferLayoutPtr;
using orvantis::QxFrameBuffer;
using orvantis::QxFrameBufferManager;
using orvantis::QxFrameBufferPtr;
using orvantis::QxGevReceiver;
using vxtest::image;
using vxtest::ScriptedStream;
using vxtest::ScriptedTurn;

constexpr uint32_t kComponents[] = {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR, QX_COMPONENT_LEFT_IR};
constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 2;
constexpr uint32_t kPartBytes = kWidth * kHeight;  // 8-bit mono
constexpr int kWaitMs = 20000;

// A receiver over `count` scripted streams (depth, colour, left IR), each
// with a 4 x 2 mono part in the frame layout, on a clock the test moves.
struct ReceiverRig {
    explicit ReceiverRig(std::size_t count) {
        std::vector<QxBufferLayout::ImagePart> parts;
        for (std::size_t i = 0; i < count; ++i) {
            streams.push_back(std::make_shared<ScriptedStream>());
            working.push_back({streams.back(), kComponents[i], kPartBytes});
            parts.push_back({static_cast<int32_t>(kComponents[i]), static_cast<uint32_t>(QX_PIXEL_FORMAT_MONO),
                             kWidth, kHeight});
        }
        EXPECT_EQ(QxBufferLayout::build(parts, layout), 0);
        EXPECT_EQ(manager.setBufferLayout(layout), 0);
    }
    ~ReceiverRig() { receiver.stop(); }

    void lend(int count) {
        for (int i = 0; i < count; ++i) {
            memory.emplace_back(layout->volume(), uint8_t{0});
            auto buffer = std::make_shared<QxFrameBuffer>(memory.back().data(), static_cast<int32_t>(layout->volume()));
            ASSERT_EQ(buffer->setLayout(layout), 0);
            ASSERT_EQ(manager.emptyEnq(buffer), 0);
        }
    }

    // The next full frame; an empty record when none comes.
    QX_FRAME_DATA fetch() {
        QxFrameBufferPtr out;
        EXPECT_EQ(manager.fullDeq(out, kWaitMs), 0) << "no frame";
        return out ? out->frame() : QX_FRAME_DATA{};
    }

    std::size_t dropCount(std::size_t stream) { return streams[stream]->dropped().size(); }

    std::shared_ptr<vxtest::SteppedReceiverClock> clock = std::make_shared<vxtest::SteppedReceiverClock>();
    std::vector<std::shared_ptr<ScriptedStream>> streams;
    QxGevReceiver::WorkingStreams working;
    QxBufferLayoutPtr layout;
    std::deque<std::vector<uint8_t>> memory;
    QxFrameBufferManager manager;
    QxGevReceiver receiver{working, manager, clock};
};

// The records of one fetched frame: block ids (from the trailer word), parts,
// bytes and statuses.
void expectFrame(const ReceiverRig& rig, const QX_FRAME_DATA& frame, const std::vector<int>& ids,
                 const std::vector<int>& statuses) {
    ASSERT_EQ(frame.validCount, static_cast<int32_t>(ids.size()));
    ASSERT_NE(frame.userBuffer, nullptr);
    EXPECT_EQ(frame.bufferSize, static_cast<int32_t>(rig.layout->volume()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const QX_IMAGE_DATA& img = frame.image[i];
        EXPECT_EQ(img.componentID, kComponents[i]);
        EXPECT_EQ(img.reserved[0], ids[i]);
        EXPECT_EQ(img.status, statuses.empty() ? 0 : statuses[i]);
        EXPECT_EQ(img.imageIndex, 0);
        EXPECT_NE(img.timestamp, 0u);
        const auto* start = static_cast<uint8_t*>(frame.userBuffer);
        EXPECT_EQ(img.buffer, start + rig.layout->descByID(static_cast<int32_t>(kComponents[i]))->offset);
        ASSERT_EQ(img.size, static_cast<int32_t>(kPartBytes));
        for (uint32_t k = 0; k < kPartBytes; ++k) {
            EXPECT_EQ(img.buffer[k], vxtest::blockByte(static_cast<uint16_t>(ids[i]), k)) << "byte " << k;
        }
    }
}

ScriptedTurn withTime(uint16_t id, uint64_t timestamp) { return image(id, timestamp); }
ScriptedTurn withoutData(uint16_t id) {
    ScriptedTurn t = image(id);
    t.height = 0;
    return t;
}
ScriptedTurn largerLeader(uint16_t id) {
    ScriptedTurn t = image(id);
    t.width = kWidth * 2;
    t.dataSize = kPartBytes * 2;
    return t;
}
ScriptedTurn infoThrows(uint16_t id) {
    ScriptedTurn t = image(id);
    t.infoThrows = true;
    return t;
}

struct FrameCase {
    const char* name;
    std::vector<std::vector<ScriptedTurn>> first;  // per stream, before start
    int lentFirst;
    // After this holds: `then` is pushed and `lentThen` buffers lent.
    std::function<bool(ReceiverRig&)> until;
    std::vector<std::vector<ScriptedTurn>> then;
    int lentThen;
    std::vector<std::vector<int>> frames;  // block id per stream, per frame
    std::vector<std::vector<int>> statuses;  // per frame; empty: all 0
    std::vector<std::size_t> drops;          // blocks dropped per stream
    const char* logged;
};

TEST(GevReceiverFramesThreaded, LinesStreamsUpAndFillsFrames) {
    const auto marked = [](std::size_t stream, int id) {
        return [stream, id](ReceiverRig& rig) {
            const std::vector<int> marks = rig.streams[stream]->marks();
            return !marks.empty() && marks.back() == id;
        };
    };
    const auto droppedOnEach = [](ReceiverRig& rig) { return rig.dropCount(0) >= 1 && rig.dropCount(1) >= 1; };
    const FrameCase cases[] = {
        {"A ready with 7, B receiving: B is marked 7 and skips its older block",
         {{image(7)}, {}}, 1, marked(1, 7), {{}, {image(6), image(7)}}, 0, {{7, 7}}, {}, {0, 1}, nullptr},
        {"A ready with 5, B with 7, C receiving: C is marked 7, A restarted with mark 7, B kept",
         {{image(5), image(7)}, {image(7)}, {}}, 1, marked(2, 7), {{}, {}, {image(7)}}, 0, {{7, 7, 7}}, {},
         {1, 0, 0}, nullptr},
        {"both ready, timestamps 1,000,000 and 1,033,000: the older block goes, ids are not compared",
         {{withTime(7, 1'000'000), withTime(8, 1'033'000)}, {withTime(7, 1'033'000), withTime(8, 1'066'000)}}, 1,
         nullptr, {}, 0, {{8, 7}}, {}, {1, 0}, nullptr},
        {"after locking a stream is unacceptable: one block goes on every stream",
         {{image(1), vxtest::unacceptable(2), image(3)}, {image(1), image(2), image(3)}}, 2, nullptr, {}, 0,
         {{1, 1}, {3, 3}}, {}, {1, 1}, "drop one image"},
        {"after locking a stream throws: the task fails and one block goes on every stream",
         {{image(1), vxtest::malformed(), image(2), image(3)}, {image(1), image(2), image(3)}}, 2, nullptr, {}, 0,
         {{1, 1}, {3, 3}}, {}, {1, 1}, "[0] stream failed: Data error: scripted malformed packet"},
        {"a pass that throws: its blocks are dropped and the receiver goes on",
         {{infoThrows(1), image(2)}, {image(1), image(2)}}, 1, nullptr, {}, 0, {{2, 2}}, {}, {1, 1},
         "Receiver pass failed"},
        {"no free buffer: the frame's blocks are dropped on every stream",
         {{image(1)}, {image(1)}}, 0, droppedOnEach, {{image(2)}, {image(2)}}, 1, {{2, 2}}, {}, {1, 1},
         "drop one image for no frame buffer available"},
        {"a block of height 0 is delivered with status -1018",
         {{withoutData(1)}, {image(1)}}, 1, nullptr, {}, 0, {{1, 1}}, {{QX_ERR_NO_DATA, 0}}, {0, 0}, nullptr},
        {"a leader larger than the part is delivered with status -1018",
         {{largerLeader(1)}, {image(1)}}, 1, nullptr, {}, 0, {{1, 1}}, {{QX_ERR_NO_DATA, 0}}, {0, 0}, nullptr},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::LogCapture log;
        ReceiverRig rig(c.first.size());
        for (std::size_t s = 0; s < c.first.size(); ++s) rig.streams[s]->push(c.first[s]);
        rig.lend(c.lentFirst);
        ASSERT_EQ(rig.receiver.start(), 0);
        if (c.until) {
            ASSERT_TRUE(vxtest::waitUntil([&] { return c.until(rig); }, kWaitMs));
            rig.lend(c.lentThen);
            for (std::size_t s = 0; s < c.then.size(); ++s) rig.streams[s]->push(c.then[s]);
        }
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const QX_FRAME_DATA frame = rig.fetch();
            expectFrame(rig, frame, c.frames[f], f < c.statuses.size() ? c.statuses[f] : std::vector<int>{});
        }
        for (std::size_t s = 0; s < rig.streams.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            EXPECT_EQ(rig.dropCount(s), c.drops[s]);
            EXPECT_EQ(rig.streams[s]->overlaps(), 0) << "a block operation while the stream's task received";
            EXPECT_EQ(rig.streams[s]->lastPayloadSize(), kPartBytes);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        EXPECT_EQ(rig.receiver.stop(), 0);
        EXPECT_EQ(rig.manager.fullCount(), 0u) << "no frame beyond those expected";
    }
}

// Ready ids 0xFFFE (A) and 0x0002 (B) in one pass with C receiving: the id
// after the wrap is the newest, so C is marked 2 and A is not restarted;
// A's older blocks then go by their timestamps and the first frame is 2.
TEST(GevReceiverFramesThreaded, BlockIdAfterTheWrapIsNewest) {
    ReceiverRig rig(3);
    ScriptedStream& a = *rig.streams[0];
    ScriptedStream& b = *rig.streams[1];
    ScriptedStream& c = *rig.streams[2];
    rig.lend(1);
    a.holdNext(ScriptedStream::Info);
    a.push({image(0xFFFE, vxtest::frameTime(0)), image(0xFFFF, vxtest::frameTime(1)), image(1, vxtest::frameTime(2)),
            image(2, vxtest::frameTime(3))});
    ASSERT_EQ(rig.receiver.start(), 0);

    // The receiver looks at A's block; meanwhile B's block becomes ready.
    ASSERT_TRUE(vxtest::waitUntil([&] { return a.held(ScriptedStream::Info); }, kWaitMs));
    b.push({image(2, vxtest::frameTime(3))});
    ASSERT_TRUE(vxtest::waitUntil([&] { return b.readyAnswers() > 0; }, kWaitMs));
    a.release(ScriptedStream::Info);

    ASSERT_TRUE(vxtest::waitUntil(
        [&] {
            const std::vector<int> marks = c.marks();
            return !marks.empty() && marks.back() == 2;
        },
        kWaitMs));
    EXPECT_TRUE(a.marks().empty()) << "65534 is not below 2: A keeps its block";
    EXPECT_TRUE(a.dropped().empty());

    c.push({image(2, vxtest::frameTime(3))});
    expectFrame(rig, rig.fetch(), {2, 2, 2}, {});
    EXPECT_EQ(a.dropped(), (std::vector<int>{0xFFFE, 0xFFFF, 1}));
    EXPECT_TRUE(b.dropped().empty());
    EXPECT_TRUE(c.dropped().empty());
}

// Stop takes the buffers back while the receiver copies a frame: taking back
// waits for the copy, the frame is not delivered, and the receiver goes on
// with the buffer lent again.
TEST(GevReceiverFramesThreaded, BufferTakenBackDuringTheCopyWaitsAndIsNotDelivered) {
    ReceiverRig rig(2);
    ScriptedStream& b = *rig.streams[1];
    rig.lend(1);
    b.holdNext(ScriptedStream::Image);
    rig.streams[0]->push({image(1)});
    b.push({image(1)});
    ASSERT_EQ(rig.receiver.start(), 0);
    ASSERT_TRUE(vxtest::waitUntil([&] { return b.held(ScriptedStream::Image); }, kWaitMs));
    ASSERT_EQ(rig.manager.fillingCount(), 1u);

    std::atomic<bool> takenBack{false};
    std::thread stopper([&] {
        rig.manager.setAllEmpty();
        takenBack = true;
    });
    // The buffer has left the filling queue: the take-back now waits for
    // the copy in progress.
    ASSERT_TRUE(vxtest::waitUntil([&] { return rig.manager.fillingCount() == 0; }, kWaitMs));
    EXPECT_FALSE(takenBack.load()) << "taking back returned while the receiver wrote into the buffer";
    b.release(ScriptedStream::Image);
    stopper.join();
    EXPECT_EQ(rig.manager.fullCount(), 0u) << "a frame in a buffer taken back is not delivered";
    EXPECT_EQ(b.delivered(), (std::vector<int>{1}));

    for (const auto& s : rig.streams) s->push({image(2)});
    expectFrame(rig, rig.fetch(), {2, 2}, {});
}

}  // namespace
