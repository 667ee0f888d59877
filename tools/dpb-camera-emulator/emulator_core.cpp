/*
 * Plays the camera side of a connection: answers host commands, sends image, IMU and time-sync
 * packets on schedule and injects configured faults. One thread drives a session, alternating
 * between timedWork, which sends what is due, and a bounded read whose bytes feed cuts into
 * packets. Handlers run under the core's mutex and only queue answers in outbox_; flush writes
 * them once the lock is released, so a slow pipe does not hold up state readers. Device state,
 * counters and the log belong to the core and outlast a session. InProcessEmulator runs sessions
 * on a thread of its own over a pipe pair.
 */
#include "emulator_core.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "synthetic.h"

namespace dpbemu {

namespace {

constexpr size_t kMaxHostPayload = 0x10000;  // larger host packets are read and dropped
// Caps only the copy kept in the log; handlers get the whole payload.
constexpr size_t kLoggedPayloadBytes = 512;
// Beyond this the oldest entry goes, while the counters keep their totals.
constexpr size_t kMaxLoggedPackets = 100000;
constexpr int kMaxWaitMs = 20;  // longest read wait of the session loop
// Samples are gathered over this interval: at 200 samples per second a packet carries about two.
constexpr int kImuPacketIntervalUs = 10000;
constexpr int kMaxImuSamplesPerPacket = 256;
constexpr int kAuxWidth = 4;
constexpr int kAuxHeight = 512;

// Error codes of the emulator's own failure replies.
constexpr uint32_t kErrUnknownCommand = 0x20;
// Sent when the payload is shorter than minimumLength asks for, before a handler reads its fields.
constexpr uint32_t kErrShortRequest = 0x21;
constexpr uint32_t kErrBadValue = 0x22;

// Reply status values (tables with a status field).
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusBadSensor = -1;
constexpr int32_t kStatusBadValue = -2;

constexpr int32_t kMaxExposure = 1000000;

}  // namespace

// Monotonic clock for all pacing and timeouts, so a change of the system time cannot stall or rush
// a session.
int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall clock, used here only to derive the first clock offset; pacing must not depend on it, since
// it can jump.
int64_t wallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Compares numerically from major to patch, so 2.9.9 sorts before 2.10.0, which a comparison of
// the texts would get wrong.
bool operator<(const FirmwareVersion& a, const FirmwareVersion& b) {
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

bool parseFirmwareVersion(const std::string& text, FirmwareVersion& out) {
    int major = 0, minor = 0, patch = 0;
    char tail = 0;
    // The extra %c catches trailing text: "3.1.4" converts three items and passes, while "3.1.4b"
    // converts four and is refused. The blank before it lets trailing white space through.
    if (std::sscanf(text.c_str(), " %d.%d.%d %c", &major, &minor, &patch, &tail) != 3) return false;
    // The firmware reply packs minor and patch into 8 bits each, so larger numbers would spill
    // into their neighbours. On failure out is left unchanged.
    if (major < 0 || minor < 0 || patch < 0 || major > 255 || minor > 255 || patch > 255) return false;
    out = FirmwareVersion{major, minor, patch};
    return true;
}

const char* toString(MalformedKind kind) {
    switch (kind) {
    case MalformedKind::None:
        return "none";
    case MalformedKind::BadVersion:
        return "bad-version";
    case MalformedKind::Garbage:
        return "garbage";
    case MalformedKind::Truncated:
        return "truncated";
    case MalformedKind::ShortImageHeader:
        return "short-image-header";
    case MalformedKind::UnknownType:
        return "unknown-type";
    }
    return "?";
}

// Compares against toString, so both directions share one set of names. None is not in the list:
// the text "none" returns false and leaves out unchanged.
bool parseMalformedKind(const std::string& text, MalformedKind& out) {
    for (MalformedKind k : {MalformedKind::BadVersion, MalformedKind::Garbage, MalformedKind::Truncated,
                            MalformedKind::ShortImageHeader, MalformedKind::UnknownType}) {
        if (text == toString(k)) {
            out = k;
            return true;
        }
    }
    return false;
}

const char* toString(SessionEnd end) {
    switch (end) {
    case SessionEnd::PeerClosed:
        return "peer closed";
    case SessionEnd::Stopped:
        return "stopped";
    case SessionEnd::DroppedByFault:
        return "dropped by fault";
    case SessionEnd::KeepAliveLost:
        return "keep-alive lost";
    case SessionEnd::WriteFailed:
        return "write failed";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// One connection.

class EmulatorCore::Session {
public:
    // Session numbers start at 1, so with firstSessionOnly set a host that reconnects meets a
    // camera without faults. faultsActive_ reads cfg_, which therefore has to be declared before
    // it.
    Session(EmulatorCore& core, BytePipe& pipe, int index)
        : core_(core),
          pipe_(pipe),
          index_(index),
          cfg_(core.config_),
          faultsActive_(!cfg_.faults.firstSessionOnly || index == 1) {}

    SessionEnd run();

private:
    // Parser position in the host stream. It is kept between calls of feed because a packet may be
    // split over reads at any byte.
    enum class Rx { Sync, Header, Payload, Discard };

    // Host stream.
    void feed(const uint8_t* data, size_t size);
    void onPacket(const PacketHeader& header, const uint8_t* payload, size_t size);
    void handleParam(const PacketHeader& header, const uint8_t* p, size_t n);
    void handleRegister(const PacketHeader& header, const uint8_t* p, size_t n);
    void handleMgmt(const PacketHeader& header, const uint8_t* p, size_t n);
    bool applyFaultRules(const PacketHeader& header, uint32_t word);

    // Replies (queued while the core's mutex is held, written by flush()).
    void reply(const PacketHeader& request, const std::vector<uint8_t>& payload);
    void failReply(const PacketHeader& request, uint32_t word, uint32_t error);
    // For packets the camera sends unasked. Their id comes from a counter in the core, which runs
    // on from one session to the next instead of echoing a request.
    void queueDevicePacket(uint8_t type, const std::vector<uint8_t>& payload);
    bool flush();
    bool send(const std::vector<uint8_t>& bytes);
    bool sendBytes(const uint8_t* data, size_t size);

    // Streaming and timed work.
    bool timedWork(int64_t now, SessionEnd& end);
    bool frameBoundaryFaults(SessionEnd& end);
    bool sendFrame();
    bool sendImu(int64_t now);
    bool sendMalformed();
    bool sendOversize();
    bool sendJunk();
    // Sends the first `headerBytes` of an image packet and keeps the rest
    // to trickle.
    bool startTrickle(const std::vector<uint8_t>& packet, size_t headerBytes, uint8_t camera);
    bool trickleStep(int64_t now);
    void endTrickle(const char* how);
    void goSilent();
    int64_t nextDeadline(int64_t now) const;
    bool framesWanted() const;
    bool streamingDue(int64_t now) const;
    bool watchdogActive() const;
    SessionEnd finish(SessionEnd end);

    EmulatorCore& core_;
    BytePipe& pipe_;
    const int index_;
    // Read without the mutex, unlike state_ and stats_, since no code here changes the
    // configuration after construction.
    const EmulatorConfig& cfg_;
    const bool faultsActive_;

    int64_t startUs_ = 0;
    // Refreshed by each complete host packet, even one too large to handle; stray bytes and
    // refused headers do not count. The keep-alive watchdog measures from here.
    int64_t lastHostPacketUs_ = 0;
    // Once set it stays set for the session. Host packets are still read and applied, but
    // sendBytes discards the output.
    bool silent_ = false;

    // Receive state.
    Rx rx_ = Rx::Sync;
    int syncCount_ = 0;
    uint8_t headerBytes_[kHeaderSize] = {};
    size_t headerFill_ = 0;
    PacketHeader header_;
    std::vector<uint8_t> payload_;
    size_t remaining_ = 0;

    // Encoded packets waiting for flush, in sending order. Only the session's own thread touches
    // it.
    std::vector<std::vector<uint8_t>> outbox_;
    bool presenceAnswered_ = false;

    // Streaming.
    bool streaming_ = false;
    int64_t nextFrameUs_ = 0;
    uint32_t frameNumber_ = 0;    // restarts with each capture start
    uint64_t sessionFrames_ = 0;  // frames sent in this session
    // Frames still owed to software triggers; sendFrame takes one off for each frame sent in
    // trigger mode.
    int pendingTriggerFrames_ = 0;
    // Rendered images by camera, format and size. They stay unstamped, as stampImage works on the
    // copy in packet_.
    std::map<std::tuple<uint8_t, uint8_t, int, int>, std::vector<uint8_t>> patterns_;
    // Kept as a member so that its allocation is reused from image to image.
    std::vector<uint8_t> packet_;

    bool imuRunning_ = false;
    int imuRunningFps_ = 0;
    int64_t imuStartUs_ = 0;
    int64_t nextImuUs_ = 0;
    uint64_t imuSent_ = 0;
    // Counts encoded samples over the whole session. A change of rate resets imuSent_ but not
    // this, so the numbering runs on.
    uint32_t imuSequence_ = 0;

    // Zero means the camera sends no time-sync requests.
    int64_t nextTimeSyncUs_ = 0;
    bool malformedDone_ = false;
    bool oversizeDone_ = false;

    // Trickled image.
    bool trickleDue_ = false;   // the next image sent starts the trickle
    bool trickleDone_ = false;  // started once this session
    bool trickling_ = false;
    // Holds a copy, because packet_ is overwritten by the next image.
    std::vector<uint8_t> trickleRest_;
    size_t trickleAt_ = 0;
    int64_t nextTrickleUs_ = 0;
    std::vector<uint8_t> junk_;
};

SessionEnd EmulatorCore::Session::run() {
    startUs_ = steadyMicros();
    // Starting the watchdog clock here means a host that connects and never speaks is timed out
    // too.
    lastHostPacketUs_ = startUs_;
    if (cfg_.timeSyncIntervalMs > 0) nextTimeSyncUs_ = startUs_ + cfg_.timeSyncIntervalMs * 1000LL;
    {
        // Streaming and the keep-alive settings belong to one connection.
        std::lock_guard<std::mutex> lock(core_.mutex_);
        // Supplies the initial keep-alive values. Exposure, gains, trigger settings and the clock
        // offset are not reset, so they survive a reconnect as in a camera that stayed powered.
        const DeviceState defaults;
        core_.stats_.sessions = index_;
        core_.state_.workMode = 0;
        core_.state_.keepAliveOn = defaults.keepAliveOn;
        core_.state_.keepAliveTimeoutMs = defaults.keepAliveTimeoutMs;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        if (core_.stopRequested()) return finish(SessionEnd::Stopped);
        SessionEnd end;
        // Timed work runs before the read, so its waiting time is computed from deadlines that
        // have just been moved on. end is set whenever this returns false.
        if (!timedWork(steadyMicros(), end)) return finish(end);

        // The clock is read again because the writes in timedWork may have taken a while; the
        // older time would make the wait too long.
        const int64_t now = steadyMicros();
        // A deadline already passed gives a wait of zero, so the read only polls.
        const int64_t waitUs = std::clamp<int64_t>(nextDeadline(now) - now, 0, kMaxWaitMs * 1000LL);
        // Rounds up to whole milliseconds: 300 us left becomes 1 ms. Rounding down would give 0
        // and spin until the deadline.
        const int n = pipe_.read(buffer.data(), buffer.size(), static_cast<int>((waitUs + 999) / 1000));
        if (n < 0) return finish(SessionEnd::PeerClosed);
        if (n > 0) {
            feed(buffer.data(), static_cast<size_t>(n));
            // feed has released the mutex by now, so a blocking write does not hold up other
            // threads.
            if (!flush()) return finish(SessionEnd::WriteFailed);
        }
    }
}

// Common exit of run. It closes the pipe, clears the work mode so that observers no longer see a
// capture, and hands back its argument so callers can return it directly.
SessionEnd EmulatorCore::Session::finish(SessionEnd end) {
    // Has to precede the lock below, since endTrickle takes the same mutex.
    if (trickling_) endTrickle("session ended");
    pipe_.close();
    std::lock_guard<std::mutex> lock(core_.mutex_);
    core_.state_.workMode = 0;
    core_.stats_.lastEnd = end;
    core_.logged_.notify_all();
    return end;
}

// Takes the mutex itself, so it must not be called with the mutex held; the same goes for
// framesWanted. A timeout of 0 switches the watchdog off even while keep-alive is on.
bool EmulatorCore::Session::watchdogActive() const {
    if (!cfg_.keepAliveWatchdog) return false;
    if (cfg_.firmware < FirmwareVersion{2, 1, 0}) return false;  // older firmware has no keep-alive
    std::lock_guard<std::mutex> lock(core_.mutex_);
    return core_.state_.keepAliveOn && core_.state_.keepAliveTimeoutMs > 0;
}

bool EmulatorCore::Session::framesWanted() const {
    if (!streaming_) return false;
    std::lock_guard<std::mutex> lock(core_.mutex_);
    // Mode 0 runs freely; in other modes frames flow only while triggers are owed.
    return core_.state_.trigger.mode == 0 || pendingTriggerFrames_ > 0;
}

// The time test comes first and spares taking the mutex when no frame is due.
bool EmulatorCore::Session::streamingDue(int64_t now) const { return now >= nextFrameUs_ && framesWanted(); }

int64_t EmulatorCore::Session::nextDeadline(int64_t now) const {
    // The cap bounds how late a stop request or a state change from another thread is noticed: 20
    // ms at most spent in one wait.
    int64_t next = now + kMaxWaitMs * 1000LL;
    if (trickling_) return std::min(next, nextTrickleUs_);  // nothing else goes out meanwhile
    if (framesWanted()) next = std::min(next, nextFrameUs_);
    if (imuRunning_) next = std::min(next, nextImuUs_);
    if (nextTimeSyncUs_ > 0) next = std::min(next, nextTimeSyncUs_);
    return next;
}

// Runs the time-driven parts of the loop; false ends the session with `end`.
bool EmulatorCore::Session::timedWork(int64_t now, SessionEnd& end) {
    // Faults set by time count from the start of the session, not from the start of a capture.
    const int64_t elapsedMs = (now - startUs_) / 1000;
    const FaultConfig& f = cfg_.faults;
    if (faultsActive_) {
        // Silence is tested before the drop, so when both are due the camera goes quiet first and
        // then disconnects.
        if (!silent_ && f.silent.afterMs >= 0 && elapsedMs >= f.silent.afterMs) goSilent();
        if (f.drop.afterMs >= 0 && elapsedMs >= f.drop.afterMs) {
            std::lock_guard<std::mutex> lock(core_.mutex_);
            ++core_.stats_.faultsFired;
            end = SessionEnd::DroppedByFault;
            return false;
        }
        // Held back during a trickle: the image header has already promised a length, and extra
        // bytes would be taken for pixels. The flag and the time condition keep their values, so
        // the fault fires in a later round.
        if (!trickling_ && !malformedDone_ && f.malformed != MalformedKind::None && f.malformedWhen.afterMs >= 0 &&
            elapsedMs >= f.malformedWhen.afterMs && !sendMalformed()) {
            end = SessionEnd::WriteFailed;
            return false;
        }
        if (!trickling_ && !oversizeDone_ && f.oversizeWhen.afterMs >= 0 && elapsedMs >= f.oversizeWhen.afterMs &&
            !sendOversize()) {
            end = SessionEnd::WriteFailed;
            return false;
        }
        // Only arms the trickle; it starts with the next image that sendFrame builds.
        if (!trickleDone_ && f.trickle.afterMs >= 0 && elapsedMs >= f.trickle.afterMs) trickleDue_ = true;
    }
    if (watchdogActive()) {
        int timeoutMs;
        {
            std::lock_guard<std::mutex> lock(core_.mutex_);
            timeoutMs = core_.state_.keepAliveTimeoutMs;
        }
        // Compared in microseconds; the LL factor keeps the product out of int range. With a
        // timeout of 3000 ms the session ends once more than 3,000,000 us have passed without a
        // packet.
        if (now - lastHostPacketUs_ > timeoutMs * 1000LL) {
            end = SessionEnd::KeepAliveLost;
            return false;
        }
    }
    // While an image trickles out, returning here keeps frames, IMU data and time-sync requests
    // from landing in the middle of its pixels.
    if (trickling_) {
        if (trickleStep(now)) return true;
        end = SessionEnd::WriteFailed;
        return false;
    }

    // Streaming follows the work mode.
    uint16_t workMode;
    bool imuOn;
    int imuFps;
    {
        // Copies what is needed and lets go, because the calls below take the same mutex or write
        // to the pipe.
        std::lock_guard<std::mutex> lock(core_.mutex_);
        workMode = core_.state_.workMode;
        imuOn = core_.state_.imuOn;
        imuFps = core_.state_.imuFps;
    }
    if (workMode != 0 && !streaming_) {
        streaming_ = true;
        // Only the frame number restarts with a capture; sessionFrames_ runs on, so faults counted
        // in frames span several captures.
        frameNumber_ = 0;
        nextFrameUs_ = now;
    } else if (workMode == 0 && streaming_) {
        streaming_ = false;
        // Triggers left unserved must not release frames in the next capture.
        pendingTriggerFrames_ = 0;
    }
    if (streamingDue(now)) {
        // Runs before sendFrame, so a fault set to 5 frames fires after the fifth frame and ahead
        // of the sixth.
        if (!frameBoundaryFaults(end)) return false;
        if (!sendFrame()) {
            end = SessionEnd::WriteFailed;
            return false;
        }
        const int fps = std::max(1, cfg_.fps);
        // Stepping from the planned time instead of now keeps the average rate steady: at 30 fps
        // frames are planned 33333 us apart however late each one is noticed.
        nextFrameUs_ += 1000000LL / fps;
        if (nextFrameUs_ < now) nextFrameUs_ = now + 1000000LL / fps;  // fell behind: no burst
    }

    if (imuOn && imuFps > 0 && (!imuRunning_ || imuFps != imuRunningFps_)) {
        imuRunning_ = true;  // (re)starts the sample clock, so a new rate brings no burst
        imuRunningFps_ = imuFps;
        imuStartUs_ = now;
        nextImuUs_ = now;
        imuSent_ = 0;
    } else if ((!imuOn || imuFps <= 0) && imuRunning_) {
        imuRunning_ = false;
    }
    // The packet goes out at the interval, and sendImu works out from the clock how many samples
    // have fallen due.
    if (imuRunning_ && now >= nextImuUs_) {
        if (!silent_ && !sendImu(now)) {
            end = SessionEnd::WriteFailed;
            return false;
        }
        nextImuUs_ = now + kImuPacketIntervalUs;
    }

    if (nextTimeSyncUs_ > 0 && now >= nextTimeSyncUs_) {
        // The next request is scheduled before this one is written, so it does not wait for an
        // answer from the host.
        nextTimeSyncUs_ = now + cfg_.timeSyncIntervalMs * 1000LL;
        std::vector<uint8_t> payload;
        {
            // Covers both the clock offset and the core's packet id counter, which
            // queueDevicePacket advances without locking. The write follows after the block.
            std::lock_guard<std::mutex> lock(core_.mutex_);
            ByteWriter(payload).u32(kMgmtTimeSyncRequest).u32(0).i64(now + core_.state_.clockOffsetUs);
            queueDevicePacket(kTypeMgmt, payload);
        }
        if (!flush()) {
            end = SessionEnd::WriteFailed;
            return false;
        }
    }
    return true;
}

// Faults counted in frames fire just before the next frame.
bool EmulatorCore::Session::frameBoundaryFaults(SessionEnd& end) {
    if (!faultsActive_) return true;
    const FaultConfig& f = cfg_.faults;
    // A negative count turns the trigger off; 0 fires before the first frame of the session.
    const auto reached = [this](const FaultTrigger& t) {
        return t.afterFrames >= 0 && sessionFrames_ >= static_cast<uint64_t>(t.afterFrames);
    };
    if (!silent_ && reached(f.silent)) goSilent();
    if (reached(f.drop)) {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        ++core_.stats_.faultsFired;
        end = SessionEnd::DroppedByFault;
        return false;
    }
    if (!malformedDone_ && f.malformed != MalformedKind::None && reached(f.malformedWhen) && !sendMalformed()) {
        end = SessionEnd::WriteFailed;
        return false;
    }
    if (!oversizeDone_ && reached(f.oversizeWhen) && !sendOversize()) {
        end = SessionEnd::WriteFailed;
        return false;
    }
    // sendFrame comes next, so the very next image starts the trickle.
    if (!trickleDone_ && reached(f.trickle)) trickleDue_ = true;
    return true;
}

// Drops answers not yet written as well, so nothing queued before the fault slips out after it.
// Locks the mutex, so the caller must not hold it.
void EmulatorCore::Session::goSilent() {
    silent_ = true;
    outbox_.clear();
    std::lock_guard<std::mutex> lock(core_.mutex_);
    ++core_.stats_.faultsFired;
}

bool EmulatorCore::Session::sendFrame() {
    // Only the three fields used below are copied; the rest of st holds defaults.
    DeviceState st;
    int64_t clockOffset;
    {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        st.workMode = core_.state_.workMode;
        st.depthResolution = core_.state_.depthResolution;
        st.colorResolution = core_.state_.colorResolution;
        clockOffset = core_.state_.clockOffsetUs;
        // A triggered frame is used up here, before anything is sent, so a silent camera works off
        // its triggers too.
        if (core_.state_.trigger.mode != 0 && pendingTriggerFrames_ > 0) --pendingTriggerFrames_;
    }
    ++frameNumber_;
    // Counted before the silent test, so faults set by frame count still come due while nothing is
    // sent.
    ++sessionFrames_;
    if (silent_) return true;  // the frame passes unseen
    if (faultsActive_ && cfg_.faults.junkBetweenFrames > 0 && !sendJunk()) return false;
    const FaultConfig& f = cfg_.faults;
    // sessionFrames_ already includes this frame. With wrongLengthFrame 10 and wrongLengthCount 3,
    // frames 10, 11 and 12 are shortened; a count of 0 is treated as 1.
    const bool shortImages = faultsActive_ && f.wrongLengthFrame > 0 &&
                             sessionFrames_ >= static_cast<uint64_t>(f.wrongLengthFrame) &&
                             sessionFrames_ < static_cast<uint64_t>(f.wrongLengthFrame) +
                                                  static_cast<uint64_t>(std::max(1, f.wrongLengthCount));

    const uint16_t wm = st.workMode;
    // The general IR bit alone selects both IR cameras, but a specific bit overrides it: 0x01
    // sends left and right, 0x11 only left.
    const bool anyIrOnly = (wm & kWorkAnyIR) && !(wm & (kWorkLeftIR | kWorkRightIR));
    // Taken once, so that all images of a frame carry the same timestamp and can be matched by it.
    const uint64_t timestamp = static_cast<uint64_t>(steadyMicros() + clockOffset);
    int images = 0;
    for (uint8_t cam = 0; cam < kCameraCount; ++cam) {
        ImageShape shape;
        shape.cameraIndex = cam;
        Resolution res;
        switch (cam) {
        case kCamLeftIR:
        case kCamRightIR:
            // This continue moves on to the next camera of the loop, not out of the switch alone;
            // cameras that are off build no packet.
            if (!(wm & (cam == kCamLeftIR ? kWorkLeftIR : kWorkRightIR)) && !anyIrOnly) continue;
            shape.formatIndex = kFmtMono8;
            shape.width = cfg_.irWidth;
            shape.height = cfg_.irHeight;
            break;
        case kCamColor:
            // An index outside the table leaves this camera out of the frame.
            if (!(wm & kWorkColor) || !resolutionOfIndex(st.colorResolution, res)) continue;
            shape.formatIndex =
                isBayerResolutionIndex(st.colorResolution) ? static_cast<uint8_t>(kFmtBayer8) : cfg_.colorFormat;
            shape.width = res.width;
            shape.height = res.height;
            break;
        case kCamDepth:
            if (!(wm & kWorkDepth) || !resolutionOfIndex(st.depthResolution, res)) continue;
            shape.formatIndex = kFmtDepth16;
            shape.width = res.width;
            shape.height = res.height;
            break;
        default:
            if (!(wm & kWorkAux)) continue;
            shape.formatIndex = kFmtMono8;
            shape.width = kAuxWidth;
            shape.height = kAuxHeight;
            break;
        }
        auto key = std::make_tuple(shape.cameraIndex, shape.formatIndex, shape.width, shape.height);
        // Rendering happens once per shape; later frames reuse the pixels and differ by the stamp.
        auto it = patterns_.find(key);
        if (it == patterns_.end()) {
            std::vector<uint8_t> pixels;
            renderImage(shape, pixels, cfg_.depthSpeckles);
            it = patterns_.emplace(key, std::move(pixels)).first;
        }
        const std::vector<uint8_t>& pixels = it->second;
        size_t size = pixels.size();
        if (shortImages && size > 0) {
            // Cuts off one row, so the size no longer fits the announced height: 614400 bytes in
            // 480 rows lose 1280. An image with a single row, or with less than a byte per row,
            // loses one byte instead.
            const size_t row = size / static_cast<size_t>(std::max(1, shape.height));
            size -= (shape.height > 1 && row > 0) ? row : 1;
        }

        ImageHeader ih;
        ih.width = static_cast<uint16_t>(shape.width);
        ih.height = static_cast<uint16_t>(shape.height);
        ih.timestamp = timestamp;
        ih.cameraIndex = cam;
        ih.formatIndex = shape.formatIndex;
        // The wire field has 8 bits, so frame 256 is sent as 0.
        ih.frameCounter = static_cast<uint8_t>(frameNumber_ & 0xFF);
        ih.wideTimestamp = true;

        PacketHeader h;
        h.type = kTypeImage;
        // Uses the shortened size, so the framing stays intact and the receiver finds the next
        // packet; only width and height contradict the data.
        h.length = static_cast<uint32_t>(imageHeaderSize(true) + size);
        packet_.clear();
        packet_.reserve(kPrefixSize + h.length);
        appendPrefix(packet_, h);
        appendImageHeader(packet_, ih);
        // Offset of the first pixel, 32 here: 16 bytes of prefix and 16 of image header. It places
        // the stamp and also tells startTrickle how much to send at once.
        const size_t at = packet_.size();
        packet_.insert(packet_.end(), pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(size));
        stampImage(packet_.data() + at, size, frameNumber_, cam, shape.formatIndex);
        if (trickleDue_) {
            // The rest of the frame never follows this image.
            if (!startTrickle(packet_, at, cam)) return false;
            ++images;
            break;
        }
        if (!send(packet_)) return false;
        ++images;
    }
    std::lock_guard<std::mutex> lock(core_.mutex_);
    ++core_.stats_.framesSent;
    core_.stats_.imagesSent += static_cast<uint64_t>(images);
    return true;
}

bool EmulatorCore::Session::sendImu(int64_t now) {
    const int fps = imuRunningFps_;
    int64_t clockOffset;
    {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        clockOffset = core_.state_.clockOffsetUs;
    }
    // Sample 0 is due at the start, hence the plus one. At 200 samples per second, 10000 us after
    // the start, 10000 * 200 / 1000000 + 1 = 3 are due; with one already sent, two follow.
    const uint64_t due = static_cast<uint64_t>((now - imuStartUs_) * fps / 1000000) + 1;
    if (due <= imuSent_) return true;
    const uint64_t count = std::min<uint64_t>(due - imuSent_, kMaxImuSamplesPerPacket);
    std::vector<uint8_t> payload(count * kImuRecordSize);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t n = imuSent_ + i;
        // Computed from the sample number and not by adding a rounded step, so rounding errors do
        // not pile up at rates such as 300.
        const int64_t t = imuStartUs_ + static_cast<int64_t>(n * 1000000ULL / static_cast<uint64_t>(fps));
        // The sequence number advances only for samples that are sent, so samples skipped by the
        // cap show as a jump in time and not in the numbering.
        encodeImuSample(makeImuSample(imuSequence_++, static_cast<uint64_t>(t + clockOffset)),
                        payload.data() + i * kImuRecordSize);
    }
    imuSent_ = due;  // samples beyond one packet's worth are skipped, not bunched
    PacketHeader h;
    h.type = kTypeImu;
    if (!send(encodePacket(h, payload))) return false;
    std::lock_guard<std::mutex> lock(core_.mutex_);
    ++core_.stats_.imuPacketsSent;
    core_.stats_.imuSamplesSent += count;
    return true;
}

bool EmulatorCore::Session::sendMalformed() {
    // Set before anything is written, so the fault fires once per session, even when silence
    // swallows it.
    malformedDone_ = true;
    {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        ++core_.stats_.faultsFired;
    }
    if (silent_) return true;
    std::vector<uint8_t> bytes;
    PacketHeader h;
    switch (cfg_.faults.malformed) {
    case MalformedKind::BadVersion:
        // Everything but the version is well formed, so the version check is what this packet
        // exercises.
        h.version = 3;
        h.length = 8;
        appendPrefix(bytes, h);
        ByteWriter(bytes).u32(cmd::WorkMode).u32(0);
        break;
    case MalformedKind::Garbage:
        // Masking with 0x7F keeps every byte below 0x80, so 0xFE and with it a sync pattern cannot
        // occur.
        for (int i = 0; i < 61; ++i) bytes.push_back(static_cast<uint8_t>((i * 37 + 11) & 0x7F));
        break;
    case MalformedKind::Truncated:
        // Announces 200 bytes and delivers 20; a receiver that trusts the length takes the next
        // 180 bytes of the stream as payload.
        h.length = 200;
        appendPrefix(bytes, h);
        ByteWriter(bytes).zeros(20);
        break;
    case MalformedKind::ShortImageHeader:
        h.type = kTypeImage;
        // Shorter than even the 12-byte image header, though the packet framing itself is
        // consistent.
        h.length = 4;
        appendPrefix(bytes, h);
        ByteWriter(bytes).zeros(4);
        break;
    case MalformedKind::UnknownType:
        h.type = 0x7E;
        h.length = 8;
        appendPrefix(bytes, h);
        ByteWriter(bytes).zeros(8);
        break;
    // Both callers test for None first; the case completes the switch.
    case MalformedKind::None:
        return true;
    }
    return send(bytes);
}

bool EmulatorCore::Session::sendOversize() {
    oversizeDone_ = true;
    {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        ++core_.stats_.faultsFired;
    }
    if (silent_) return true;
    PacketHeader h;
    h.type = kTypeImage;
    // Receivers accept lengths below this limit, so the limit itself is the smallest length they
    // must refuse. It equals 1280 * 1920 * 2, the pixel bytes of the image described below.
    h.length = kLengthLimit;
    std::vector<uint8_t> bytes;
    bytes.reserve(kPrefixSize + kLengthLimit);
    appendPrefix(bytes, h);
    ImageHeader ih;
    ih.width = 1280;
    ih.height = 1920;
    ih.cameraIndex = kCamDepth;
    ih.formatIndex = kFmtDepth16;
    // The frame about to be sent has not been counted yet, hence the plus one.
    ih.frameCounter = static_cast<uint8_t>((frameNumber_ + 1) & 0xFF);
    appendImageHeader(bytes, ih);
    // Fills up to the declared length, so a receiver that skips the packet by its length is back
    // in step afterwards.
    bytes.resize(kPrefixSize + kLengthLimit, 0);
    return send(bytes);
}

bool EmulatorCore::Session::sendJunk() {
    if (junk_.empty()) {
        // No byte is 0xFE, so no sync pattern can form, not even with the
        // bytes around the junk.
        junk_.resize(static_cast<size_t>(cfg_.faults.junkBetweenFrames));
        // The bytes depend only on their position, so each run and each frame sends the same junk.
        for (size_t i = 0; i < junk_.size(); ++i) junk_[i] = static_cast<uint8_t>((i * 37 + 11) & 0x7F);
    }
    if (!send(junk_)) return false;
    std::lock_guard<std::mutex> lock(core_.mutex_);
    core_.stats_.junkBytesSent += junk_.size();
    return true;
}

bool EmulatorCore::Session::startTrickle(const std::vector<uint8_t>& packet, size_t headerBytes, uint8_t camera) {
    trickleDue_ = false;
    // Keeps both the time and the frame trigger from arming a second trickle in this session.
    trickleDone_ = true;
    trickling_ = true;
    trickleRest_.assign(packet.begin() + static_cast<std::ptrdiff_t>(headerBytes), packet.end());
    trickleAt_ = 0;
    nextTrickleUs_ = steadyMicros() + cfg_.faults.trickleIntervalMs * 1000LL;
    {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        ++core_.stats_.faultsFired;
        core_.stats_.trickling = true;
        core_.stats_.trickledBytes = 0;
        core_.stats_.trickleLength = trickleRest_.size();
    }
    if (cfg_.logCommands) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "dpb-emu: %" PRId64
                      " ms s%d trickle started: camera %u frame %u, %zu pixel bytes, one every %d ms",
                      core_.nowMs(), index_, camera, frameNumber_, trickleRest_.size(), cfg_.faults.trickleIntervalMs);
        core_.logLine(line);
    }
    // Prefix and image header go out in one piece; the pixels follow one by one through
    // trickleStep.
    return sendBytes(packet.data(), headerBytes);
}

// Sends at most one byte per call and returns true when none is due. With an interval of 10 ms,
// 1000 pixel bytes take about 10 s.
bool EmulatorCore::Session::trickleStep(int64_t now) {
    if (now < nextTrickleUs_) return true;
    if (trickleAt_ < trickleRest_.size()) {
        if (!sendBytes(trickleRest_.data() + trickleAt_, 1)) return false;
        ++trickleAt_;
        std::lock_guard<std::mutex> lock(core_.mutex_);
        core_.stats_.trickledBytes = trickleAt_;
    }
    // Counts from now, so bytes missed during a delay are not made up in a burst.
    nextTrickleUs_ = now + cfg_.faults.trickleIntervalMs * 1000LL;
    if (trickleAt_ < trickleRest_.size()) return true;
    // Must come before flush, which writes nothing as long as trickling_ is set.
    endTrickle("complete");
    // The answers held back meanwhile follow the image.
    return flush();
}

// Called both on completion and when the session ends early; only a trickle whose bytes all went
// out counts as completed.
void EmulatorCore::Session::endTrickle(const char* how) {
    trickling_ = false;
    {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        core_.stats_.trickling = false;
        if (trickleAt_ == trickleRest_.size()) ++core_.stats_.tricklesCompleted;
    }
    if (cfg_.logCommands) {
        char line[160];
        std::snprintf(line, sizeof line, "dpb-emu: %" PRId64 " ms s%d trickle ended (%s): %zu of %zu pixel bytes sent",
                      core_.nowMs(), index_, how, trickleAt_, trickleRest_.size());
        core_.logLine(line);
    }
}

// ---------------------------------------------------------------------------
// Host stream.

void EmulatorCore::Session::feed(const uint8_t* data, size_t size) {
    // Gathered locally and added once at the end: the mutex cannot be held across the loop,
    // because onPacket locks it.
    uint64_t discarded = 0, badHeaders = 0;
    size_t i = 0;
    while (i < size) {
        switch (rx_) {
        case Rx::Sync: {
            const uint8_t b = data[i++];
            if (b == kSyncBytes[syncCount_]) {
                if (++syncCount_ == static_cast<int>(kSyncSize)) {
                    rx_ = Rx::Header;
                    headerFill_ = 0;
                    syncCount_ = 0;
                }
            } else {
                // Counts the partly matched sync bytes along with this one.
                discarded += static_cast<uint64_t>(syncCount_) + 1;
                // A mismatching byte may itself begin the pattern. After FE 01 FE a second FE
                // gives syncCount_ 1, and three bytes are counted as discarded instead of four.
                syncCount_ = (b == kSyncBytes[0]) ? 1 : 0;
                if (syncCount_) --discarded;
            }
            break;
        }
        case Rx::Header: {
            // A read may end anywhere in the header, so only what is there is taken and the rest
            // awaits the next call.
            const size_t take = std::min(kHeaderSize - headerFill_, size - i);
            std::memcpy(headerBytes_ + headerFill_, data + i, take);
            headerFill_ += take;
            i += take;
            if (headerFill_ < kHeaderSize) break;
            header_ = decodeHeader(headerBytes_);
            // A refused header's length is not used for skipping; the search for sync bytes
            // resumes right behind the header.
            if (header_.version != kProtocolVersion || header_.length >= kLengthLimit) {
                ++badHeaders;
                rx_ = Rx::Sync;
                break;
            }
            remaining_ = header_.length;
            // Skipped by its length rather than treated as an error, so the stream stays in step
            // without storing the payload.
            if (header_.length > kMaxHostPayload) {
                rx_ = Rx::Discard;
                break;
            }
            payload_.clear();
            payload_.reserve(header_.length);
            rx_ = Rx::Payload;
            // Handled at once: the Payload state is only entered by a further byte, which would
            // belong to the next packet.
            if (remaining_ == 0) {
                rx_ = Rx::Sync;
                onPacket(header_, payload_.data(), 0);
            }
            break;
        }
        case Rx::Payload: {
            const size_t take = std::min(remaining_, size - i);
            payload_.insert(payload_.end(), data + i, data + i + take);
            i += take;
            remaining_ -= take;
            if (remaining_ == 0) {
                // Back to Sync before the handler runs, so the parser is ready for the next packet
                // in the same buffer.
                rx_ = Rx::Sync;
                // An exactly sized copy: a handler reading past the payload
                // runs off its allocation, where checkers see it.
                const std::vector<uint8_t> packet(payload_.begin(), payload_.end());
                onPacket(header_, packet.data(), packet.size());
            }
            break;
        }
        case Rx::Discard: {
            const size_t take = std::min(remaining_, size - i);
            i += take;
            remaining_ -= take;
            discarded += take;
            if (remaining_ == 0) {
                rx_ = Rx::Sync;
                // Logged without a payload, so its command word appears as 0xFFFFFFFF. No handler
                // runs and the host gets no answer.
                core_.recordPacket(header_, nullptr, 0, index_);
                lastHostPacketUs_ = steadyMicros();
            }
            break;
        }
        }
    }
    if (discarded || badHeaders) {
        std::lock_guard<std::mutex> lock(core_.mutex_);
        core_.stats_.discardedHostBytes += discarded;
        core_.stats_.badHostHeaders += badHeaders;
    }
}

// Handles a host packet, then logs it: whoever sees it in the log also sees
// its effect on the state.
void EmulatorCore::Session::onPacket(const PacketHeader& header, const uint8_t* payload, size_t size) {
    lastHostPacketUs_ = steadyMicros();
    {
        // Held while the handler runs, so observers see a command's effects as a whole. Handlers
        // must therefore not lock the mutex again or write to the pipe.
        std::lock_guard<std::mutex> lock(core_.mutex_);
        switch (header.type) {
        case kTypeParam:
            handleParam(header, payload, size);
            break;
        case kTypeRegister:
            handleRegister(header, payload, size);
            break;
        case kTypeMgmt:
            handleMgmt(header, payload, size);
            break;
        default:
            break;  // images and IMU records from the host mean nothing to a camera
        }
    }
    // Outside the locked block, because recordPacket takes the mutex itself.
    core_.recordPacket(header, payload, size, index_);
}

// Repeats the request's id and type so the host can match the answer. It only queues the packet,
// and it needs the mutex held for the counter.
void EmulatorCore::Session::reply(const PacketHeader& request, const std::vector<uint8_t>& payload) {
    PacketHeader h;
    h.packetId = request.packetId;
    h.type = request.type;
    outbox_.push_back(encodePacket(h, payload));
    ++core_.stats_.repliesSent;
}

void EmulatorCore::Session::failReply(const PacketHeader& request, uint32_t word, uint32_t error) {
    PacketHeader h;
    h.packetId = request.packetId;
    h.type = request.type;
    // The failure byte marks the packet; the payload then holds the refused command word and an
    // error code instead of the usual reply layout.
    h.failure = 1;
    std::vector<uint8_t> payload;
    ByteWriter(payload).u32(word).u32(error);
    outbox_.push_back(encodePacket(h, payload));
    ++core_.stats_.failureRepliesSent;
}

void EmulatorCore::Session::queueDevicePacket(uint8_t type, const std::vector<uint8_t>& payload) {
    PacketHeader h;
    h.type = type;
    h.packetId = core_.nextDevicePacketId_++;
    outbox_.push_back(encodePacket(h, payload));
}

bool EmulatorCore::Session::send(const std::vector<uint8_t>& bytes) { return sendBytes(bytes.data(), bytes.size()); }

bool EmulatorCore::Session::sendBytes(const uint8_t* data, size_t size) {
    // The one gate for silence: all output passes here, and reporting success keeps the session
    // running as if the bytes had gone out.
    if (silent_) return true;
    return pipe_.write(data, size);
}

bool EmulatorCore::Session::flush() {
    // Answers queue up behind a trickled image.
    if (trickling_) return true;
    std::vector<std::vector<uint8_t>> out;
    // Swapping empties the queue first. If a write fails, the rest of the batch is dropped, which
    // does no harm because the session ends then.
    out.swap(outbox_);
    for (const auto& packet : out)
        if (!send(packet)) return false;
    return true;
}

// Ignore and failure rules; true when the command was dealt with here.
bool EmulatorCore::Session::applyFaultRules(const PacketHeader& header, uint32_t word) {
    if (!faultsActive_) return false;
    // Rules match the full word, so a rule for a read, with bit 31 set, leaves the set command
    // alone. Ignore rules come first and win when both kinds match.
    for (IgnoreRule& rule : core_.ignoreRules_) {
        if (rule.word != word || rule.count == 0) continue;
        // A positive count is used up, 0 is spent and a negative count never runs out. The rules
        // belong to the core, so the remainder carries over to the next session.
        if (rule.count > 0) --rule.count;
        ++core_.stats_.ignoredCommands;
        return true;
    }
    for (FailRule& rule : core_.failRules_) {
        if (rule.word != word || rule.count == 0) continue;
        if (rule.count > 0) --rule.count;
        failReply(header, word, rule.errorCode);
        return true;
    }
    return false;
}

namespace {

std::vector<uint8_t> status8(uint32_t word, int32_t status = kStatusOk) {
    std::vector<uint8_t> p;
    ByteWriter(p).u32(word).i32(status);
    return p;
}

// The zero half word pads the reply to 8 bytes, the same size as status8.
std::vector<uint8_t> value16(uint32_t word, uint16_t value) {
    std::vector<uint8_t> p;
    ByteWriter(p).u32(word).u16(value).u16(0);
    return p;
}

std::vector<uint8_t> statusValue(uint32_t word, int32_t status, int32_t value) {
    std::vector<uint8_t> p;
    ByteWriter(p).u32(word).i32(status).i32(value);
    return p;
}

// Guards the index into st.sensors; handlers call it before touching a sensor.
bool validSensor(int32_t sensor) { return sensor >= 0 && sensor <= 2; }

// Minimum request payload per command word (the word included).
size_t minimumLength(uint32_t word) {
    // Bit 31 is masked off, so unless a case tells them apart, a read needs as many bytes as the
    // set. A colour gain query must carry all 20.
    switch (word & ~cmd::kRead) {
    case cmd::Presence:
    case cmd::Descriptor:
    case cmd::TriggerOnce:
        return 4;
    case cmd::Exposure:
    case cmd::AutoWhiteBalance:
    case cmd::CaptureTime:
        return 12;
    case cmd::HostTime:
        return 16;
    case cmd::ColorGains:
        return 20;
    case cmd::AecRoi:
        // A read needs the word and the sensor; a set adds four 32-bit values, 8 + 16 = 24.
        return (word & cmd::kRead) ? 8 : 24;
    case cmd::TriggerParamEx:
        return (word & cmd::kRead) ? 4 : 32;
    case cmd::TriggerDelay:
    case cmd::SensorGain:
    case cmd::TriggerParam:
        return 8;
    default:
        return 6;  // code and a 16-bit value
    }
}

}  // namespace

void EmulatorCore::Session::handleParam(const PacketHeader& header, const uint8_t* p, size_t n) {
    if (n < 4) return;  // not even a command word: nothing to answer
    const uint32_t word = getU32(p);
    // Runs before the length check, so a rule also catches requests that are too short.
    if (applyFaultRules(header, word)) return;
    // The cases below read at fixed offsets and rely on this check; one that reads further needs a
    // larger value in minimumLength.
    if (n < minimumLength(word)) {
        failReply(header, word, kErrShortRequest);
        return;
    }
    DeviceState& st = core_.state_;
    // The 16-bit argument many commands carry behind the word; 0 when the payload ends earlier.
    const uint16_t v16 = n >= 6 ? getU16(p + 4) : 0;

    switch (word) {
    case cmd::Presence:
        if (n >= 16) {  // firmware-version query
            const FirmwareVersion& fw = cfg_.firmware;
            std::vector<uint8_t> r;
            // One byte per part: firmware 3.1.4 becomes 0x00030104.
            ByteWriter(r).u32(0).i32((fw.major << 16) | (fw.minor << 8) | fw.patch).u32(cfg_.firmwareBuild);
            reply(header, r);
        } else {
            reply(header, status8(0));
            // Only the first presence answer of a session is followed by the error report, and it
            // is queued behind the answer, so the host sees the answer first.
            if (!presenceAnswered_ && faultsActive_ && cfg_.faults.firmwareInitError != 0) {
                std::vector<uint8_t> r;
                ByteWriter(r).u32(kMgmtFirmwareInitError).u32(cfg_.faults.firmwareInitError);
                queueDevicePacket(kTypeMgmt, r);
                ++core_.stats_.faultsFired;
            }
            presenceAnswered_ = true;
        }
        return;
    case cmd::AfterPresence:
        return;  // nothing to answer
    case cmd::Descriptor:
    case cmd::Descriptor | cmd::kRead: {
        const std::string& text = cfg_.descriptor;
        std::vector<uint8_t> r;
        r.reserve(8 + text.size());
        // The checksum lands at offset 6 and the text starts at offset 8 without a terminator; its
        // length follows from the packet length. The word is echoed as it came, with or without
        // bit 31.
        ByteWriter(r)
            .u32(word)
            .u16(0)
            .u8(checksum8(text))
            .u8(0)
            .bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        reply(header, r);
        return;
    }
    case cmd::HostTime:
        st.lastHostTimeUs = getI64(p + 8);
        // Stores the distance to the steady clock, not the time itself. Host time 5,000,000 at
        // steady time 2,000,000 gives 3,000,000, which is then added to every timestamp sent.
        st.clockOffsetUs = st.lastHostTimeUs - steadyMicros();
        return;  // sent without waiting for an answer
    case cmd::LaserPower:
        st.laserPower = static_cast<uint8_t>(v16 & 0xFF);
        // Firmware before 3.0.3 applies the value but sends no answer; 3.0.3 itself answers.
        if (!(cfg_.firmware < FirmwareVersion{3, 0, 3})) reply(header, status8(word));
        return;
    case cmd::LaserPower | cmd::kRead:
        reply(header, value16(word, st.laserPower));
        return;
    case cmd::WorkMode:
        // Only records the mode. timedWork notices the change in the next round and starts or
        // stops the stream, so the answer goes out before the first frame.
        st.workMode = v16;
        reply(header, status8(word));
        return;
    case cmd::DepthResolution:
    case cmd::ColorResolution: {
        Resolution res;
        // An index outside the table leaves the old resolution in place, and the host is not told.
        if (resolutionOfIndex(v16, res)) (word == cmd::DepthResolution ? st.depthResolution : st.colorResolution) = v16;
        return;  // sent without waiting for an answer
    }
    case cmd::DepthResolution | cmd::kRead:
        reply(header, value16(word, static_cast<uint16_t>(st.depthResolution)));
        return;
    case cmd::ColorResolution | cmd::kRead:
        reply(header, value16(word, static_cast<uint16_t>(st.colorResolution)));
        return;
    case cmd::UndistortIR: {
        // Byte 5 is the switch, or 0xFF to ask for it.
        if (p[5] != 0xFF) st.undistortIR = p[5] == 1;
        std::vector<uint8_t> r;
        ByteWriter(r).u32(cmd::UndistortIR).u8(0).u8(st.undistortIR ? 1 : 0).u16(0);
        reply(header, r);
        return;
    }
    case cmd::TriggerMode:
        st.trigger.mode = v16 ? 1 : 0;
        reply(header, status8(word));
        return;
    case cmd::TriggerOnce:
        // Counts only in trigger mode with a capture requested; otherwise the command is
        // acknowledged without effect. Triggers add up: two of them at 3 frames each owe 6 frames.
        if (st.trigger.mode != 0 && st.workMode != 0) pendingTriggerFrames_ += std::max(1, st.framesPerTrigger);
        reply(header, status8(word));
        return;
    case cmd::SensorGain:
    case cmd::SensorGain | cmd::kRead: {
        const uint16_t sensor = v16;
        std::vector<uint8_t> r;
        ByteWriter w(r);
        w.u32(word);
        if (!validSensor(sensor)) {
            // The status has 16 bits in this reply, so -1 goes out as 0xFFFF.
            w.u16(static_cast<uint16_t>(kStatusBadSensor)).u16(0);
        } else {
            if (word == cmd::SensorGain) st.sensors[sensor].sensorGain = getI16(p + 6);
            w.u16(0).u16(static_cast<uint16_t>(st.sensors[sensor].sensorGain));
        }
        reply(header, r);
        return;
    }
    case cmd::ColorGains:
    case cmd::ColorGains | cmd::kRead: {
        const int32_t sensor = getI32(p + 4);
        // Read for queries as well, where the first value selects what is asked; minimumLength
        // demands the full 20 bytes for both forms.
        const int32_t g[3] = {getI32(p + 8), getI32(p + 12), getI32(p + 16)};
        std::vector<uint8_t> r;
        ByteWriter w(r);
        w.u32(word);
        if (!validSensor(sensor)) {
            w.i32(kStatusBadSensor).zeros(12);
        } else if (word == cmd::ColorGains) {
            SensorState& s = st.sensors[sensor];
            // Three times -1 switches automatic gain on and three times 0 switches it off; neither
            // touches the stored gains. Other triples are stored and leave the automatic setting
            // as it is.
            if (g[0] == -1 && g[1] == -1 && g[2] == -1)
                s.autoGain = true;
            else if (g[0] == 0 && g[1] == 0 && g[2] == 0)
                s.autoGain = false;
            else
                std::copy(g, g + 3, s.gains);
            // Reports the stored gains, so switching automatic gain answers with the earlier
            // values and not with the -1 or 0 just sent.
            w.i32(kStatusOk).i32(s.gains[0]).i32(s.gains[1]).i32(s.gains[2]);
        } else if (g[0] == -1) {  // automatic gain query
            w.i32(kStatusOk).i32(st.sensors[sensor].autoGain ? -1 : 0).i32(0).i32(0);
        } else {
            const SensorState& s = st.sensors[sensor];
            w.i32(kStatusOk).i32(s.gains[0]).i32(s.gains[1]).i32(s.gains[2]);
        }
        reply(header, r);
        return;
    }
    case cmd::Exposure:
    case cmd::Exposure | cmd::kRead: {
        const int32_t sensor = getI32(p + 4);
        const int32_t value = getI32(p + 8);
        if (!validSensor(sensor)) {
            reply(header, statusValue(word, kStatusBadSensor, 0));
            return;
        }
        SensorState& s = st.sensors[sensor];
        if (word == cmd::Exposure) {
            // The value doubles as a switch: -1 and 0 turn automatic exposure on and off and keep
            // the stored exposure. Apart from these, 1 to 1000000 is accepted, and other values
            // come back with a bad-value status.
            if (value == -1)
                s.autoExposure = true;
            else if (value == 0)
                s.autoExposure = false;
            else if (value < 1 || value > kMaxExposure) {
                reply(header, statusValue(word, kStatusBadValue, value));
                return;
            } else
                s.exposure = value;
            reply(header, statusValue(word, kStatusOk, value));
        } else if (value == -1) {  // automatic exposure query
            reply(header, statusValue(word, kStatusOk, s.autoExposure ? -1 : 0));
        } else {
            reply(header, statusValue(word, kStatusOk, s.exposure));
        }
        return;
    }
    case cmd::AutoWhiteBalance:
    case cmd::AutoWhiteBalance | cmd::kRead: {
        const int32_t sensor = getI32(p + 4);
        if (!validSensor(sensor)) {
            reply(header, statusValue(word, kStatusBadSensor, 0));
            return;
        }
        SensorState& s = st.sensors[sensor];
        if (word == cmd::AutoWhiteBalance) s.autoWhiteBalance = getI32(p + 8) != 0;
        reply(header, statusValue(word, kStatusOk, s.autoWhiteBalance ? 1 : 0));
        return;
    }
    case cmd::FramesPerTrigger:
        st.framesPerTrigger = v16;
        reply(header, status8(word));
        return;
    case cmd::FramesPerTrigger | cmd::kRead:
        reply(header, value16(word, static_cast<uint16_t>(st.framesPerTrigger)));
        return;
    case cmd::LaserAutoCtrl:
        st.laserAuto = v16 != 0;
        return;  // sent without waiting for an answer
    case cmd::LaserAutoCtrl | cmd::kRead:
        reply(header, value16(word, st.laserAuto ? 1 : 0));
        return;
    case cmd::TriggerParam:
        // Read as signed, so 0xFFFF is stored as -1. TriggerMode, in contrast, reduces its
        // argument to 0 or 1.
        st.trigger.mode = static_cast<int16_t>(v16);
        st.trigger.param = p[6];
        reply(header, status8(word));
        return;
    case cmd::TriggerParam | cmd::kRead: {
        std::vector<uint8_t> r;
        ByteWriter(r).u32(word).u16(static_cast<uint16_t>(st.trigger.mode)).u8(st.trigger.param).u8(0);
        reply(header, r);
        return;
    }
    case cmd::TriggerParamEx: {
        TriggerState& t = st.trigger;
        t.mode = static_cast<int16_t>(getI32(p + 4));
        // Mode 31 reads bytes 8 to 15 as two unsigned 32-bit values; other modes take two small
        // signed values there and four more from offset 16. The fields of the layout not used keep
        // their earlier contents.
        if (t.mode == 31) {
            t.wide[0] = getU32(p + 8);
            t.wide[1] = getU32(p + 12);
        } else {
            t.extra[0] = static_cast<int8_t>(getI32(p + 8));
            t.extra[1] = static_cast<int8_t>(getI32(p + 12));
            for (int i = 0; i < 4; ++i) t.values[i] = getI32(p + 16 + 4 * i);
        }
        std::vector<uint8_t> r;
        // Pads to 136 bytes, the same total size as the answer to the read.
        ByteWriter(r).u32(word).i32(kStatusOk).zeros(128);
        reply(header, r);
        return;
    }
    case cmd::TriggerParamEx | cmd::kRead: {
        const TriggerState& t = st.trigger;
        std::vector<uint8_t> r;
        ByteWriter w(r);
        w.u32(word).i32(t.mode);
        if (t.mode == 31)
            w.u32(t.wide[0]).u32(t.wide[1]).zeros(16);
        else
            w.i32(t.extra[0]).i32(t.extra[1]).i32(t.values[0]).i32(t.values[1]).i32(t.values[2]).i32(t.values[3]);
        // Both branches leave 32 bytes written, so 104 zeros follow.
        w.zeros(136 - r.size());
        reply(header, r);
        return;
    }
    case cmd::KeepAliveOnoff:
        st.keepAliveOn = v16 != 0;
        reply(header, status8(word));
        return;
    case cmd::KeepAliveOnoff | cmd::kRead:
        reply(header, value16(word, st.keepAliveOn ? 1 : 0));
        return;
    case cmd::KeepAliveTimeout:
        st.keepAliveTimeoutMs = v16;
        reply(header, status8(word));
        return;
    case cmd::KeepAliveTimeout | cmd::kRead:
        reply(header, value16(word, static_cast<uint16_t>(st.keepAliveTimeoutMs)));
        return;
    case cmd::CmosSync:
        st.cmosSync = v16 != 0;
        reply(header, status8(word));
        return;
    case cmd::CmosSync | cmd::kRead:
        reply(header, value16(word, st.cmosSync ? 1 : 0));
        return;
    case cmd::TriggerDelay:
        st.triggerDelay = getI32(p + 4);
        reply(header, status8(word));
        return;
    case cmd::StreamAsync:
        st.streamAsync = v16;
        reply(header, status8(word));
        return;
    case cmd::AecRoi:
    case cmd::AecRoi | cmd::kRead: {
        const int32_t sensor = getI32(p + 4);
        std::vector<uint8_t> r;
        ByteWriter w(r);
        w.u32(word);
        if (!validSensor(sensor)) {
            w.i32(kStatusBadSensor).zeros(16);
        } else {
            uint32_t* roi = st.sensors[sensor].aecRoi;
            // Only the set form stores anything; both forms then report the four current values.
            if (word == cmd::AecRoi)
                for (int i = 0; i < 4; ++i) roi[i] = getU32(p + 8 + 4 * i);
            w.i32(kStatusOk).u32(roi[0]).u32(roi[1]).u32(roi[2]).u32(roi[3]);
        }
        reply(header, r);
        return;
    }
    case cmd::TriggerPolarity:
        st.triggerPolarity = v16;
        reply(header, status8(word));
        return;
    case cmd::CaptureTime | cmd::kRead: {
        std::vector<uint8_t> r;
        // Frame period in microseconds: 25 fps gives 40000. The max guards against division by
        // zero.
        ByteWriter(r).u32(word).i32(1000000 / std::max(1, cfg_.fps));
        reply(header, r);
        return;
    }
    case cmd::ImuOnoff:
        st.imuOn = v16 != 0;
        reply(header, status8(word));
        return;
    case cmd::ImuOnoff | cmd::kRead:
        reply(header, value16(word, st.imuOn ? 1 : 0));
        return;
    case cmd::ImuFps:
        // Refused with a failure packet instead of a status, and the old rate stays. This keeps
        // the rate sendImu divides by above zero for values set by the host.
        if (v16 < 1 || v16 > 4000) {
            failReply(header, word, kErrBadValue);
            return;
        }
        st.imuFps = v16;
        reply(header, status8(word));
        return;
    case cmd::ImuFps | cmd::kRead:
        reply(header, value16(word, static_cast<uint16_t>(st.imuFps)));
        return;
    case cmd::SyncType:
        st.syncType = v16;
        reply(header, status8(word));
        return;
    case cmd::SyncType | cmd::kRead:
        reply(header, value16(word, static_cast<uint16_t>(st.syncType)));
        return;
    case cmd::SyncReady | cmd::kRead:
        reply(header, value16(word, st.syncReady ? 1 : 0));
        return;
    default:
        // Also reached by known codes in a form without a case, such as reading the trigger
        // polarity.
        failReply(header, word, kErrUnknownCommand);
        return;
    }
}

void EmulatorCore::Session::handleRegister(const PacketHeader& header, const uint8_t* p, size_t n) {
    (void)header;
    // Address and value take 8 bytes, the target and one more byte the rest; a shorter packet is
    // dropped without an answer.
    if (n < 10) return;
    const uint32_t address = getU32(p);
    const uint32_t value = getU32(p + 4);
    const uint8_t target = p[8];
    // Keyed by target and address together, so the same address on two targets is kept apart; a
    // repeated write replaces the value.
    core_.state_.registers[{target, address}] = value;
    if (cfg_.echoRegisterWrites) {
        std::vector<uint8_t> r;
        ByteWriter(r).u32(address).u32(value).u8(target).u8(p[9]);
        // Sent as a packet of its own rather than through reply: its id stays 0 and it is not
        // counted as a reply.
        PacketHeader h;
        h.type = kTypeRegister;
        outbox_.push_back(encodePacket(h, r));
    }
}

void EmulatorCore::Session::handleMgmt(const PacketHeader& header, const uint8_t* p, size_t n) {
    if (n < 4) return;
    switch (getU32(p)) {
    case kMgmtKeepAlive: {
        std::vector<uint8_t> r;
        ByteWriter(r).u32(kMgmtKeepAlive).u32(0);
        reply(header, r);
        break;
    }
    case kMgmtTimeSyncDiff:
        if (n >= 16) {
            const int64_t diff = getI64(p + 8);
            core_.state_.lastTimeDiffUs = diff;
            // Differences accumulate, since the host measured against a time that already
            // contained the offset. A difference of 1500 moves all later timestamps 1500 us ahead.
            core_.state_.clockOffsetUs += diff;
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Core.

EmulatorCore::EmulatorCore(EmulatorConfig config)
    : config_(std::move(config)),
      epochUs_(steadyMicros()),
      failRules_(config_.faults.failReplies),
      ignoreRules_(config_.faults.ignoreCommands) {
    state_.depthResolution = config_.depthResolution;
    state_.colorResolution = config_.colorResolution;
    // Adding this to the steady clock gives wall time, so timestamps are plausible before the host
    // sets the time. The resolutions above are only starting values; commands change state_ and
    // not config_.
    state_.clockOffsetUs = wallMicros() - steadyMicros();
}

EmulatorCore::~EmulatorCore() = default;

// Blocks the calling thread until the session ends. The pipe has to outlive the call, as the
// session only refers to it.
SessionEnd EmulatorCore::runSession(BytePipe& pipe) {
    int index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        index = ++sessionCounter_;
    }
    Session session(*this, pipe, index);
    return session.run();
}

int64_t EmulatorCore::nowMs() const { return (steadyMicros() - epochUs_) / 1000; }

// Returns a copy, so the caller sees a consistent snapshot and needs no lock.
DeviceState EmulatorCore::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// The callback runs with the mutex held, so it must be brief and must not call state() or other
// locking methods of the core, which would deadlock. The session picks up the change in its next
// round.
void EmulatorCore::updateState(const std::function<void(DeviceState&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_);
}

EmulatorStats EmulatorCore::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// The word is compared in full, bit 31 included: reading and setting the exposure are counted
// apart. Packets without a readable word are filed under 0xFFFFFFFF.
uint64_t EmulatorCore::count(uint8_t type, uint32_t word) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find({type, word});
    return it == counts_.end() ? 0 : it->second;
}

uint64_t EmulatorCore::countType(uint8_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = typeCounts_.find(type);
    return it == typeCounts_.end() ? 0 : it->second;
}

// Holds the newest entries up to the log's limit, with payloads cut to 512 bytes; for totals use
// count or countType.
std::vector<ReceivedPacket> EmulatorCore::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

std::vector<ReceivedPacket> EmulatorCore::received(uint8_t type, uint32_t word) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ReceivedPacket> out;
    for (const auto& r : log_)
        if (r.type == type && r.word == word) out.push_back(r);
    return out;
}

// Watches the running total since the last clearLog, so packets that came before the call count as
// well. Returns false on timeout.
bool EmulatorCore::waitForCount(uint8_t type, uint32_t word, uint64_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return logged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = counts_.find({type, word});
        return it != counts_.end() && it->second >= n;
    });
}

// Empties counters and log under one lock, so no reader finds one without the other. Device state
// and stats stay.
void EmulatorCore::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
    typeCounts_.clear();
    log_.clear();
}

void EmulatorCore::recordPacket(const PacketHeader& header, const uint8_t* payload, size_t size, int session) {
    ReceivedPacket r;
    r.atMs = nowMs();
    r.session = session;
    r.type = header.type;
    r.packetId = header.packetId;
    r.failure = header.failure;
    r.length = header.length;
    // The placeholder keeps packets without a full command word apart from command 0, which is
    // Presence.
    r.word = (payload && size >= 4) ? getU32(payload) : 0xFFFFFFFFu;
    if (payload) r.payload.assign(payload, payload + std::min(size, kLoggedPayloadBytes));

    if (config_.logCommands) {
        char line[256];
        int len = std::snprintf(line, sizeof line,
                                "dpb-emu: %" PRId64 " ms s%d %s: type 0x%02x id %u word 0x%08x len %u", r.atMs, session,
                                describePacket(r.type, r.word, size).c_str(), r.type, r.packetId, r.word, r.length);
        // Appends only if the first part fitted; otherwise the remaining size computed below would
        // wrap around.
        if (payload && size > 4 && len > 0 && static_cast<size_t>(len) < sizeof line) {
            std::string args;
            // Shows at most four words, at offsets 4, 8, 12 and 16; a last group of fewer than 4
            // bytes is left out.
            for (size_t at = 4; at + 4 <= size && at <= 16; at += 4) {
                char word[16];
                std::snprintf(word, sizeof word, " %08x", getU32(payload + at));
                args += word;
            }
            if (!args.empty())
                std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " args%s", args.c_str());
        }
        logLine(line);
    }

    {
        // Taken only after the line is logged, so a log sink may query the core. Counters and log
        // change together, so a waiter woken by the count also finds the entry.
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[{r.type, r.word}];
        ++typeCounts_[r.type];
        // r is moved from here on, so its type and word have to be used before.
        log_.push_back(std::move(r));
        if (log_.size() > kMaxLoggedPackets) log_.pop_front();
    }
    logged_.notify_all();
}

void EmulatorCore::logLine(const std::string& line) const {
    if (config_.logSink) {
        config_.logSink(line);
        return;
    }
    // Static, so cores in the same process share it and their lines do not mix on stderr.
    static std::mutex stderrMutex;
    std::lock_guard<std::mutex> lock(stderrMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// In-process runner.

InProcessEmulator::InProcessEmulator(EmulatorConfig config) : core_(std::move(config)) { start(); }

// Stopping and closing the host end both lead run to return; only then can join finish. Joining
// first could wait forever, and destroying a joinable thread would terminate the program.
InProcessEmulator::~InProcessEmulator() {
    core_.stop();
    if (pipes_) pipes_->host().close();
    join();
}

// Replaces the pipe pair and the thread object, so an earlier thread must have been joined; it
// would otherwise lose the pipes it uses.
void InProcessEmulator::start() {
    pipes_ = std::make_unique<PipePair>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the thread exists, so waitSessionEnd called right after start does not take
        // the previous session's end for this one.
        running_ = true;
    }
    thread_ = std::thread([this, pipes = pipes_.get()] {
        const SessionEnd end = core_.runSession(pipes->device());
        // State and notification share the lock with waitSessionEnd, so a waiter cannot miss the
        // end between its test and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        end_ = end;
        ended_.notify_all();
    });
}

void InProcessEmulator::join() {
    if (thread_.joinable()) thread_.join();
}

// Returns at once if the session is already over. end may be null, and on timeout it is not
// written.
bool InProcessEmulator::waitSessionEnd(int timeoutMs, SessionEnd* end) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !running_; })) return false;
    if (end) *end = end_;
    return true;
}

void InProcessEmulator::reconnect() {
    // Closing the host end looks to the session like a host that went away; join then waits for
    // its end before start replaces the pipes. The core is kept, so settings, counters and log
    // carry over.
    pipes_->host().close();
    join();
    start();
}

}  // namespace dpbemu
