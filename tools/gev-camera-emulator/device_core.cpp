/*
 * Models one camera as two maps, single 32-bit registers and larger memory blocks, and answers
 * control commands against them. handle decodes a datagram, updates who holds control, runs the
 * matching on... method and then shapes the replies according to the configured faults. Streaming
 * reads its settings from the same registers: takeStreamPackets builds a ChannelSetup per channel
 * and lets sender_ produce the packets. One mutex guards this shared state. Methods ending in
 * Locked, the on... handlers and logLine expect it to be held already, since it is not recursive.
 */
#include "device_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "descriptor_map.h"
#include "genicam_xml.h"
#include "gvcp_wire.h"
#include "gvsp_wire.h"
#include "isp_blob.h"

namespace gevemu {

namespace {

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Longer text is cut to the field, and text that fills it completely gets no terminating zero.
// Shorter text leaves the remaining bytes as they were.
void putText(uint8_t* field, size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A device whose host never wrote the host time counts from here.
constexpr uint64_t kFreeRunStartMicros = 1'000'000;
constexpr uint64_t kMicrosPerSecond = 1'000'000;

// The descriptor names the device's own serial number (feature 0x5F00), as a
// real device's does: its text becomes the identity's serial.
std::string withOwnSerial(std::string descriptor, const std::string& serial) {
    // The match is literal, so a tag with other spacing or attribute order is not found and the
    // descriptor stays unchanged.
    const size_t feature = descriptor.find("<feature id=\"0x5F00\"");
    if (feature == std::string::npos) return descriptor;
    const size_t open = descriptor.find('>', feature);
    const size_t close = descriptor.find("</feature>", feature);
    // A self-closing feature has no text of its own. The closing tag found would belong to a later
    // feature, and the replacement would swallow everything in between.
    if (open == std::string::npos || close == std::string::npos || close < open || descriptor[open - 1] == '/') {
        return descriptor;
    }
    descriptor.replace(open + 1, close - open - 1, serial);
    return descriptor;
}

// Selects the writes that may be preceded by a pending acknowledge in handle. Only the address
// counts, not the value or the outcome of the write.
bool isLongOperation(uint32_t address) {
    return address == reg::kCcp || address == reg::kAcquisition || address == reg::kSoftwareTrigger;
}

}  // namespace

// sender_ is built from options_ and not from the parameter, which has been moved from by then.
// Members are initialised in the order the class declares them, so options_ has to be declared
// before sender_.
DeviceCore::DeviceCore(DeviceOptions options, std::function<Clock::time_point()> now)
    : options_(std::move(options)), now_(std::move(now)), sender_(options_.stream, options_.streamChannels) {
    started_ = now_();
    lastContact_ = started_;
    // Must come before buildRegisters, which publishes the length of this text and copies it into
    // descriptor memory. A serial of another length would otherwise leave both out of date.
    options_.descriptorText = withOwnSerial(std::move(options_.descriptorText), options_.identity.serial);
    buildRegisters();
    mapDescriptorFeatures();
    // Presets come last so that they override both built-in and descriptor values. They may change
    // a register that hosts cannot write, and its write protection stays as it was. An address
    // without a register gets a new writable one.
    for (const auto& [address, value] : options_.presets) {
        const auto it = registers_.find(address);
        if (it == registers_.end()) {
            registers_[address] = Register{value, true};
        } else {
            it->second.value = value;
        }
    }
    // Simulates control held by another host. This state lasts as long as the object: the
    // heartbeat check skips it, and every write that could release it is refused by
    // controlHeldByOther.
    if (options_.faults.ccpOwnerOther) {
        ccpHeld_ = true;
        ccpForeign_ = true;
    }
}

void DeviceCore::buildRegisters() {
    const DeviceIdentity& id = options_.identity;
    auto ro = [this](uint32_t a, uint32_t v) { registers_[a] = Register{v, false}; };
    auto rw = [this](uint32_t a, uint32_t v) { registers_[a] = Register{v, true}; };

    ro(reg::kVersion, 0x00020000);
    ro(reg::kDeviceMode, 0x80000000);
    // The 48-bit MAC is spread over two registers: 0x020000000001 gives 0x0200 in the high one and
    // 0x00000001 in the low one.
    ro(reg::kMacHigh, static_cast<uint32_t>(id.mac >> 32) & 0xFFFF);
    ro(reg::kMacLow, static_cast<uint32_t>(id.mac));
    ro(reg::kNetworkCapability, reg::kIpOffered);
    rw(reg::kNetworkConfig, reg::kIpEnabled);
    ro(reg::kCurrentIp, id.ip);
    ro(reg::kSubnetMask, id.mask);
    ro(reg::kGateway, id.gateway);
    // The persistent addresses start equal to the current ones but are separate registers. Writing
    // them does not move the device; after construction its identity changes only in onForceIp.
    rw(reg::kPersistentIp, id.ip);
    rw(reg::kPersistentMask, id.mask);
    rw(reg::kPersistentGateway, id.gateway);
    ro(reg::kStreamChannels, options_.streamChannels);
    uint32_t capability = 0;
    if (options_.resendCapable) capability |= reg::kCapResend;
    if (options_.pendingAckCapable) capability |= reg::kCapPendingAck;
    ro(reg::kGvcpCapability, capability);
    rw(reg::kHeartbeatTimeout, reg::kDefaultHeartbeatMs);
    ro(reg::kTimestampTickHigh, 0);
    ro(reg::kTimestampTickLow, reg::kTimestampTicksPerSecond);
    rw(reg::kGvcpConfig, 0);
    rw(reg::kCcp, 0);
    // Channel registers repeat at a fixed stride, so channel 2 lies at the base address plus twice
    // kChannelStride. The component ids are a separate table with one 4-byte word per channel, and
    // channels beyond the known components get 0.
    for (uint32_t i = 0; i < options_.streamChannels; ++i) {
        const uint32_t off = reg::kChannelStride * i;
        rw(reg::kChannelPort + off, 0);
        rw(reg::kChannelPacketSize + off, reg::kDefaultPacketSize);
        rw(reg::kChannelPacketDelay + off, 0);
        rw(reg::kChannelDestination + off, 0);
        ro(reg::kChannelSourcePort + off, reg::kFirstSourcePort + i);
        const size_t known = sizeof reg::kStreamComponents / sizeof reg::kStreamComponents[0];
        ro(reg::kStreamComponentIds + 4 * i, i < known ? reg::kStreamComponents[i] : 0);
    }

    ro(reg::kByteOrder, 0);
    rw(reg::kAcquisition, 0);
    rw(reg::kSoftwareTrigger, 0);
    const uint32_t length = static_cast<uint32_t>(options_.descriptorText.size());
    // A negative descLength means no override. Any other value, including 0, is reported instead
    // of the real length, while the descriptor memory keeps the real text.
    ro(reg::kDescriptorLength,
       options_.faults.descLength >= 0 ? static_cast<uint32_t>(options_.faults.descLength) : length);
    rw(reg::kDescriptorWritten, 0);
    ro(reg::kDeviceError, 0);
    rw(reg::kReboot, 0);

    // The block has its full size from the start, so a host can later write a descriptor longer
    // than the initial one. The zeros behind the text let writeRegisterLocked find where it ends.
    std::vector<uint8_t> descriptor(reg::kDescriptorMemorySize, 0);
    std::memcpy(descriptor.data(), options_.descriptorText.data(),
                std::min<size_t>(descriptor.size(), options_.descriptorText.size()));
    memory_[reg::kDescriptorMemory] = std::move(descriptor);
    memory_[reg::kHostTime] = std::vector<uint8_t>(reg::kHostTimeSize, 0);

    auto text = [this](uint32_t address, size_t size, const std::string& value) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), value.data(), std::min(size, value.size()));
        memory_[address] = std::move(bytes);
    };
    text(reg::kManufacturerName, disc::kTextField, id.manufacturer);
    text(reg::kModelName, disc::kTextField, id.model);
    text(reg::kDeviceVersion, disc::kTextField, id.deviceVersion);
    text(reg::kMakerInfo, disc::kMakerInfoField, id.makerInfo);
    text(reg::kSerialNumber, disc::kShortTextField, id.serial);
    text(reg::kUserName, disc::kShortTextField, id.userName);
    text(reg::kFirstUrl, reg::kUrlSize, genicamUrl());
    text(reg::kSecondUrl, reg::kUrlSize, genicamUrl());
    text(kGenicamXmlAddress, kGenicamXmlRoom, genicamXml());
}

// Runs after buildRegisters because an address that is already taken is left alone. A descriptor
// feature therefore cannot replace a built-in store at the same address, and of two features with
// one address the first wins.
void DeviceCore::mapDescriptorFeatures() {
    for (const FeatureStore& f : featureStores(options_.descriptorText)) {
        if (f.memory) {
            if (memory_.count(f.address)) continue;
            // Rounded up to whole words, so 10 bytes become (10 + 3) / 4 * 4 = 12. Memory reads
            // take only multiples of 4, so without this the last bytes of such a feature could not
            // be read.
            std::vector<uint8_t> bytes((f.size + 3) / 4 * 4, 0);
            std::vector<uint8_t> initial = f.initialBytes;
            // The generated block is a fallback: text given in the descriptor for this feature
            // takes precedence.
            if (initial.empty() && f.componentId == kStorageComponent && f.featureId == kIspBlockFeature) {
                initial = ispCalibrationBlob();
            }
            std::copy_n(initial.begin(), std::min(bytes.size(), initial.size()), bytes.begin());
            memory_[f.address] = std::move(bytes);
        } else {
            if (!registers_.count(f.address)) registers_[f.address] = Register{f.initialValue, true};
            // Remembered even when the register existed before, because channelSetupLocked needs
            // the address to find the image mode of a channel's component.
            if (f.featureId == kImageModeFeature) imageModeRegisters_[f.componentId] = f.address;
        }
    }
}

// The sink runs inside logLine with mutex_ held. It must not call back into public methods that
// lock, such as commandLog, or the thread would block on itself. It receives only the lines logged
// after it was set.
void DeviceCore::setLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void DeviceCore::logLine(const std::string& line) {
    log_.push_back(line);
    if (sink_) sink_(line);
}

std::vector<std::string> DeviceCore::commandLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

DeviceIdentity DeviceCore::identity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.identity;
}

// Returns the stored value without side effects: no error rule is used up, and memory blocks are
// not searched. An unknown address gives 0, which cannot be told from a register holding 0.
uint32_t DeviceCore::readRegister(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second.value;
}

// Reports a forced address once and clears the mark. If several changes happened since the last
// call, only the newest address is seen.
bool DeviceCore::takeAddressChange(uint32_t& newIp) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!addressChanged_) return false;
    addressChanged_ = false;
    newIp = options_.identity.ip;
    return true;
}

// A negative setting means never, and 0 means from the start. handle consults this only after
// running the command, so a frozen device still changes state and logs but no longer answers.
bool DeviceCore::frozen() const {
    const int after = options_.faults.freezeAfterMs;
    return after >= 0 && now_() - started_ >= std::chrono::milliseconds(after);
}

// Entry point for callers that do not hold the mutex. handle already holds it and calls the Locked
// form directly.
void DeviceCore::expireControl() {
    std::lock_guard<std::mutex> lock(mutex_);
    expireControlLocked(now_());
}

void DeviceCore::expireControlLocked(Clock::time_point now) {
    if (!ccpHeld_ || ccpForeign_) return;
    if (registers_[reg::kGvcpConfig].value & reg::kConfigHeartbeatDisable) return;
    const auto timeout = std::chrono::milliseconds(registers_[reg::kHeartbeatTimeout].value);
    // The comparison is strict, so with a time-out of 3000 ms, control survives a gap of exactly
    // 3000 ms and is lost on the first check after that. Nothing happens between checks, as no
    // timer runs here.
    if (now - lastContact_ > timeout) {
        ccpHeld_ = false;
        registers_[reg::kCcp].value = 0;
        logLine("CCP released: heartbeat time-out");
    }
}

// False when nobody holds control, so any host may write then. A foreign holder matches no peer,
// not even the one that last wrote the control register.
bool DeviceCore::controlHeldByOther(const Peer& from) const {
    return ccpHeld_ && (ccpForeign_ || !(ccpOwner_ == from));
}

bool DeviceCore::takeErrorRule(uint32_t address, uint16_t& status) {
    for (ErrorRule& rule : options_.faults.errorStatus) {
        // A rule whose count has reached 0 is spent and skipped, which lets a later rule for the
        // same address take over. With counts 2 and -1 on one address, the first rule answers two
        // accesses and the second all further ones.
        if (rule.address != address || rule.count == 0) continue;
        if (rule.count > 0) --rule.count;
        status = rule.status;
        return true;
    }
    return false;
}

// Checks alignment first, so an unaligned request uses up no error rule. Value is 0 whenever the
// status is not success.
uint16_t DeviceCore::readRegisterLocked(uint32_t address, uint32_t& value) {
    value = 0;
    if (address % 4 != 0) return kStatusBadAlignment;
    uint16_t status = 0;
    if (takeErrorRule(address, status)) return status;
    const auto it = registers_.find(address);
    if (it != registers_.end()) {
        value = it->second.value;
        // The stored control register is not touched by the foreign-owner fault, so the exclusive
        // bit has to be supplied when a host reads it.
        if (address == reg::kCcp && ccpForeign_) value = reg::kCcpExclusive;
        return kStatusSuccess;
    }
    std::vector<uint8_t> bytes;
    // An address without a register may lie within a memory block, so text and descriptor memory
    // can also be read one word at a time.
    if (readMemoryLocked(address, 4, bytes) == kStatusSuccess) {
        value = getU32(bytes.data());
        return kStatusSuccess;
    }
    return kStatusInvalidAddress;
}

// The configured error comes before the access check, so it also answers hosts that do not hold
// control. Nothing is stored unless all checks pass.
uint16_t DeviceCore::writeRegisterLocked(uint32_t address, uint32_t value, const Peer& from) {
    if (address % 4 != 0) return kStatusBadAlignment;
    uint16_t status = 0;
    if (takeErrorRule(address, status)) return status;
    if (controlHeldByOther(from)) return kStatusAccessDenied;
    const auto it = registers_.find(address);
    if (it == registers_.end()) {
        uint8_t bytes[4];
        putU32(bytes, value);
        const uint16_t st = writeMemoryLocked(address, bytes, 4, from);
        // Failures of the memory fallback are reported as an invalid address, since from the
        // host's side no such register exists.
        return st == kStatusSuccess ? st : kStatusInvalidAddress;
    }
    if (!it->second.writable) return kStatusWriteProtect;
    it->second.value = value;
    if (address == reg::kDescriptorWritten && value != 0) {
        // A new descriptor was written: its length is that of the text up
        // to its terminating zero.
        const std::vector<uint8_t>& text = memory_[reg::kDescriptorMemory];
        const auto end = std::find(text.begin(), text.end(), uint8_t{0});
        registers_[reg::kDescriptorLength].value = static_cast<uint32_t>(end - text.begin());
    }
    // Any non-zero value takes control for the sender and 0 gives it up. The access check above
    // has already turned away other hosts, so only the holder gets here while control is held.
    if (address == reg::kCcp) {
        ccpHeld_ = value != 0;
        ccpForeign_ = false;
        ccpOwner_ = from;
        lastContact_ = now_();  // the heartbeat time-out counts from here
    }
    return kStatusSuccess;
}

uint16_t DeviceCore::readMemoryLocked(uint32_t address, uint32_t count, std::vector<uint8_t>& out) {
    if (address % 4 != 0 || count % 4 != 0) return kStatusBadAlignment;
    // upper_bound finds the first block that starts after the address, so the one before it is the
    // only candidate. With blocks at 0x100 (0x40 bytes) and 0x200, address 0x120 leads to the
    // first with offset 0x20. A count of 0x20 just fits, while 0x24 does not.
    auto it = memory_.upper_bound(address);
    if (it != memory_.begin()) {
        --it;
        // 64 bits keep the sum of offset and count from wrapping around in the comparison below.
        const uint64_t offset = address - it->first;
        if (offset + count <= it->second.size()) {
            out.assign(it->second.begin() + offset, it->second.begin() + offset + count);
            return kStatusSuccess;
        }
    }
    // A run of registers read as memory.
    out.clear();
    // Every word of the range needs a register, and a single gap fails the whole read. On failure
    // out may hold the words before the gap, so callers must go by the status.
    for (uint32_t a = address; a < address + count; a += 4) {
        const auto r = registers_.find(a);
        if (r == registers_.end()) return kStatusInvalidAddress;
        uint8_t word[4];
        putU32(word, r->second.value);
        out.insert(out.end(), word, word + 4);
    }
    return kStatusSuccess;
}

uint16_t DeviceCore::writeMemoryLocked(uint32_t address, const uint8_t* data, uint32_t count, const Peer& from) {
    if (address % 4 != 0 || count % 4 != 0) return kStatusBadAlignment;
    if (controlHeldByOther(from)) return kStatusAccessDenied;
    auto it = memory_.upper_bound(address);
    if (it != memory_.begin()) {
        --it;
        const uint64_t offset = address - it->first;
        if (offset + count <= it->second.size()) {
            std::memcpy(it->second.data() + offset, data, count);
            // The clock is noted with each write into this block, because timestampLocked adds the
            // time passed since then to the recorded host time.
            if (it->first == reg::kHostTime) hostTimeWritten_ = now_();
            return kStatusSuccess;
        }
    }
    // The whole run is checked before the first value changes, so a missing or protected register
    // in the middle leaves all of them as they were.
    for (uint32_t a = address; a < address + count; a += 4) {
        const auto r = registers_.find(a);
        if (r == registers_.end()) return kStatusInvalidAddress;
        if (!r->second.writable) return kStatusWriteProtect;
    }
    for (uint32_t i = 0; i < count; i += 4) registers_[address + i].value = getU32(data + i);
    return kStatusSuccess;
}

// Built from the current identity each time, so an address set by onForceIp appears in the next
// discovery answer. The MAC is split in the same way as in buildRegisters.
std::vector<uint8_t> DeviceCore::discoveryAck(uint16_t reqId) const {
    const DeviceIdentity& id = options_.identity;
    std::vector<uint8_t> ack = makeAck(kStatusSuccess, kDiscoveryAck, kDiscoveryAckPayload, reqId);
    uint8_t* p = ack.data() + kHeaderSize;
    putU16(p + disc::kVersionMajor, 2);
    putU16(p + disc::kVersionMinor, 0);
    putU32(p + disc::kDeviceMode, 0x80000000);
    putU16(p + disc::kMacHigh, static_cast<uint16_t>(id.mac >> 32));
    putU32(p + disc::kMacLow, static_cast<uint32_t>(id.mac));
    putU32(p + disc::kIpConfigOptions, reg::kIpOffered);
    putU32(p + disc::kIpConfigCurrent, reg::kIpCurrent);
    putU32(p + disc::kCurrentIp, id.ip);
    putU32(p + disc::kSubnetMask, id.mask);
    putU32(p + disc::kGateway, id.gateway);
    putText(p + disc::kManufacturer, disc::kTextField, id.manufacturer);
    putText(p + disc::kModel, disc::kTextField, id.model);
    putText(p + disc::kDeviceVersion, disc::kTextField, id.deviceVersion);
    putText(p + disc::kMakerInfo, disc::kMakerInfoField, id.makerInfo);
    putText(p + disc::kSerial, disc::kShortTextField, id.serial);
    putText(p + disc::kUserName, disc::kShortTextField, id.userName);
    return ack;
}

std::vector<uint8_t> DeviceCore::onReadReg(const uint8_t* payload, size_t len, uint16_t id, std::string& log) {
    const size_t n = len / 4;
    // The payload must be one or more whole addresses, at most kMaxReadRegs. Otherwise nothing is
    // read and the log gets no addresses.
    if (n == 0 || len % 4 != 0 || n > kMaxReadRegs) return makeAck(kStatusInvalidParameter, kReadRegAck, 0, id);
    std::vector<uint8_t> ack = makeAck(kStatusSuccess, kReadRegAck, 4 * n, id);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t address = getU32(payload + 4 * i);
        log += (i ? "," : " ") + hex32(address);
        uint32_t value = 0;
        const uint16_t status = readRegisterLocked(address, value);
        if (status != kStatusSuccess) {
            // The values read so far, then the status of the failing one.
            std::vector<uint8_t> partial = makeAck(status, kReadRegAck, 4 * i, id);
            std::memcpy(partial.data() + kHeaderSize, ack.data() + kHeaderSize, 4 * i);
            return partial;
        }
        putU32(ack.data() + kHeaderSize + 4 * i, value);
    }
    return ack;
}

std::vector<uint8_t> DeviceCore::onWriteReg(const uint8_t* payload, size_t len, uint16_t id, const Peer& from,
                                            std::string& log, bool& isLong) {
    const size_t n = len / 8;
    if (n == 0 || len % 8 != 0 || n > kMaxWriteRegs) return makeAck(kStatusInvalidParameter, kWriteRegAck, 4, id);
    uint16_t written = 0;
    uint16_t status = kStatusSuccess;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t address = getU32(payload + 8 * i);
        const uint32_t value = getU32(payload + 8 * i + 4);
        log += (i ? "," : " ") + hex32(address) + "=" + hex32(value);
        // Registers after a failed one are still logged and still count as long operations, but
        // are not written. If the second of three writes fails, written is 1 and the third is not
        // tried.
        isLong = isLong || isLongOperation(address);
        if (status != kStatusSuccess) continue;
        status = writeRegisterLocked(address, value, from);
        if (status == kStatusSuccess) ++written;
    }
    std::vector<uint8_t> ack = makeAck(status, kWriteRegAck, 4, id);
    putU16(ack.data() + kHeaderSize + 2, written);
    return ack;
}

std::vector<uint8_t> DeviceCore::onReadMem(const uint8_t* payload, size_t len, uint16_t id, std::string& log) {
    if (len != 8) return makeAck(kStatusInvalidParameter, kReadMemAck, 0, id);
    const uint32_t address = getU32(payload);
    const uint16_t count = getU16(payload + 6);
    log += " " + hex32(address) + " " + std::to_string(count);
    std::vector<uint8_t> data;
    uint16_t status = count > kMaxMemoryData ? kStatusInvalidParameter : kStatusSuccess;
    // An oversized count fails before the rule lookup and so uses up no error rule. When a rule
    // matches, it sets the status and the memory is not read.
    if (status == kStatusSuccess && !takeErrorRule(address, status)) {
        status = readMemoryLocked(address, count, data);
    }
    if (status != kStatusSuccess) return makeAck(status, kReadMemAck, 0, id);
    // The data is dropped only after a successful read, so errors look normal and a success
    // carries just the 4-byte address.
    if (options_.faults.emptyReadMem) data.clear();
    std::vector<uint8_t> ack = makeAck(kStatusSuccess, kReadMemAck, 4 + data.size(), id);
    putU32(ack.data() + kHeaderSize, address);
    std::copy(data.begin(), data.end(), ack.begin() + kHeaderSize + 4);
    return ack;
}

std::vector<uint8_t> DeviceCore::onWriteMem(const uint8_t* payload, size_t len, uint16_t id, const Peer& from,
                                            std::string& log) {
    // The payload is a 4-byte address followed by the data, so the byte count comes from the
    // payload length and not from a field. writeMemoryLocked refuses counts that are not a
    // multiple of 4.
    if (len < 4) return makeAck(kStatusInvalidParameter, kWriteMemAck, 4, id);
    const uint32_t address = getU32(payload);
    const uint32_t count = static_cast<uint32_t>(len - 4);
    log += " " + hex32(address) + " " + std::to_string(count);
    uint16_t status = kStatusSuccess;
    if (!takeErrorRule(address, status)) status = writeMemoryLocked(address, payload + 4, count, from);
    std::vector<uint8_t> ack = makeAck(status, kWriteMemAck, 4, id);
    // The acknowledge names the byte count only when the write succeeded.
    if (status == kStatusSuccess) {
        putU16(ack.data() + kHeaderSize + 2, static_cast<uint16_t>(count));
    }
    return ack;
}

std::vector<uint8_t> DeviceCore::onForceIp(const uint8_t* payload, size_t len, uint16_t id, std::string& log,
                                           bool& answer) {
    // The command may be meant for another device, so silence is the default. Short payloads and
    // foreign MACs return with no bytes and answer false, and handle relies on that pairing
    // because it edits the acknowledge it sends.
    answer = false;
    if (len < forceip::kPayload) return {};
    DeviceIdentity& me = options_.identity;
    const uint64_t mac = (uint64_t(getU16(payload + forceip::kMacHigh)) << 32) | getU32(payload + forceip::kMacLow);
    const uint32_t ip = getU32(payload + forceip::kIp);
    log += " mac=" + std::to_string(mac) + " ip=" + hex32(ip);
    if (mac != me.mac) return {};
    // A configured error status leaves the addresses unchanged but is still reported. An IP of 0
    // also changes nothing, although the command is acknowledged.
    if (options_.faults.forceIpStatus == kStatusSuccess && ip != 0) {
        me.ip = ip;
        me.mask = getU32(payload + forceip::kMask);
        me.gateway = getU32(payload + forceip::kGateway);
        // Set directly, since these registers are read-only to hosts. Identity and registers must
        // change together, because discovery reads one and READREG the other.
        registers_[reg::kCurrentIp].value = me.ip;
        registers_[reg::kSubnetMask].value = me.mask;
        registers_[reg::kGateway].value = me.gateway;
        addressChanged_ = true;
    }
    answer = !options_.faults.noForceIpAck;
    return makeAck(options_.faults.forceIpStatus, kForceIpAck, 0, id);
}

// Returns the datagrams to send, in order, each with its delay. The lock covers the whole command,
// so other threads never see a half-executed one. An empty result means no answer.
std::vector<Reply> DeviceCore::handle(const uint8_t* data, size_t len, const Peer& from, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (len < kHeaderSize || data[0] != kGvcpKey) return {};
    const uint8_t flag = data[1];
    const uint16_t command = getU16(data + 2);
    const uint16_t length = getU16(data + 4);
    const uint16_t id = getU16(data + 6);
    const uint8_t* payload = data + kHeaderSize;
    // The smaller of the announced and the received length counts. If the header announces 100
    // bytes but only 12 follow it, the handlers see 12 and do not read past the buffer.
    const size_t payloadLen = std::min<size_t>(length, len - kHeaderSize);

    const Clock::time_point now = now_();
    // Expiry is checked before the contact time is renewed. In the other order, a late command
    // from the old owner would revive control that had already timed out.
    expireControlLocked(now);
    // Any command from the owner keeps control alive, not just a read of the control register.
    if (ccpHeld_ && !ccpForeign_ && ccpOwner_ == from) lastContact_ = now;

    std::string log;
    std::vector<uint8_t> ack;
    bool answer = (flag & kFlagAckRequired) != 0;
    bool isLong = false;
    switch (command) {
    case kDiscoveryCmd:
        log = "DISCOVERY id=" + std::to_string(id) + " port=" + std::to_string(port);
        ack = discoveryAck(id);
        break;
    case kForceIpCmd:
        log = "FORCEIP id=" + std::to_string(id);
        ack = onForceIp(payload, payloadLen, id, log, answer);
        break;
    case kReadRegCmd:
        log = "READREG id=" + std::to_string(id);
        ack = onReadReg(payload, payloadLen, id, log);
        break;
    case kWriteRegCmd:
        log = "WRITEREG id=" + std::to_string(id);
        ack = onWriteReg(payload, payloadLen, id, from, log, isLong);
        break;
    case kReadMemCmd:
        log = "READMEM id=" + std::to_string(id);
        ack = onReadMem(payload, payloadLen, id, log);
        break;
    case kWriteMemCmd:
        log = "WRITEMEM id=" + std::to_string(id);
        ack = onWriteMem(payload, payloadLen, id, from, log);
        break;
    case kPacketResendCmd:
        log = "PACKETRESEND id=" + std::to_string(id);
        onPacketResend(payload, payloadLen, log);
        // A resend request gets no acknowledge; the answer is the repeated stream packets, which
        // leave through takeStreamPackets.
        answer = false;
        break;
    default:
        log = "UNKNOWN id=" + std::to_string(id) + " cmd=" + std::to_string(command);
        // In GVCP an acknowledge code is its command code plus one, which works for unknown
        // commands too.
        ack = makeAck(kStatusNotImplemented, static_cast<uint16_t>(command + 1), 0, id);
        break;
    }
    // Logged before any reply is suppressed, so the log also shows commands that got no answer.
    logLine(log);

    if (!answer || frozen()) return {};
    // Counts only acknowledges that would have gone out. Commands that asked for none do not use
    // up the quota.
    if (acksDropped_ < options_.faults.dropAcks) {
        ++acksDropped_;
        return {};
    }
    std::vector<Reply> out;
    if (options_.faults.staleAck && command != kDiscoveryCmd) {
        // The copy carries the previous request id and goes out ahead of the real answer, so a
        // host has to compare ids. For id 0 the cast wraps to 65535.
        std::vector<uint8_t> stale = ack;
        putU16(stale.data() + 6, static_cast<uint16_t>(id - 1));
        out.push_back(Reply{std::move(stale), 0});
    }
    uint32_t delayMs = 0;
    // The host must have switched pending acknowledges on in the configuration register; the
    // option alone is not enough.
    const bool pendingOn = (registers_[reg::kGvcpConfig].value & reg::kConfigPendingAckEnable) != 0;
    if (isLong && pendingOn && options_.pendingAckMs > 0) {
        std::vector<uint8_t> pending = makeAck(kStatusSuccess, kPendingAck, 4, id);
        putU16(pending.data() + kHeaderSize + 2, static_cast<uint16_t>(options_.pendingAckMs));
        out.push_back(Reply{std::move(pending), 0});
        // The final answer is delayed by half the announced time, so it falls within the promise:
        // with 1000 ms announced it waits 500 ms.
        delayMs = options_.pendingAckMs / 2;
    }
    // Only the length field grows by 4, with no bytes added, so it disagrees with the datagram.
    // The stale copy was made earlier and keeps its correct length.
    if (options_.faults.badSizeAck) putU16(ack.data() + 4, static_cast<uint16_t>(getU16(ack.data() + 4) + 4));
    out.push_back(Reply{std::move(ack), delayMs});
    return out;
}

void DeviceCore::onPacketResend(const uint8_t* payload, size_t len, std::string& log) {
    if (len < resend::kPayload) return;
    const uint16_t channel = getU16(payload + resend::kChannel);
    const uint16_t block = getU16(payload + resend::kBlockId);
    // Only the packet id bits are kept, since the ids are sent in 32-bit fields wider than the id
    // itself.
    const uint32_t first = getU32(payload + resend::kFirstPacket) & gvsp::kMaxPacketId;
    const uint32_t last = getU32(payload + resend::kLastPacket) & gvsp::kMaxPacketId;
    log += " channel=" + std::to_string(channel) + " block=" + std::to_string(block) +
           " packets=" + std::to_string(first) + "-" + std::to_string(last);
    // A device without the resend capability ignores the request.
    if (!options_.resendCapable || channel >= options_.streamChannels) return;
    // The packets collect in resent_ and wait there for the next takeStreamPackets call.
    sender_.resend(channel, block, first, last, channelSetupLocked(channel), resent_);
}

// Reads the registers afresh on each call, so a host's write takes effect the next time a setup is
// built. A register that does not exist reads as 0.
ChannelSetup DeviceCore::channelSetupLocked(uint32_t channel) const {
    auto value = [this](uint32_t address) {
        const auto it = registers_.find(address);
        return it == registers_.end() ? 0u : it->second.value;
    };
    const uint32_t off = reg::kChannelStride * channel;
    ChannelSetup setup;
    setup.acquiring = value(reg::kAcquisition) != 0;
    setup.ip = value(reg::kChannelDestination + off);
    setup.port = static_cast<uint16_t>(value(reg::kChannelPort + off));
    setup.packetSize = value(reg::kChannelPacketSize + off) & reg::kPacketSizeMask;
    // Looks up in two steps: the channel gives a component id, and that gives the address of the
    // image mode register found in the descriptor. Without such a register the fixed mode is used.
    const auto mode = imageModeRegisters_.find(value(reg::kStreamComponentIds + 4 * channel));
    setup.mode = mode == imageModeRegisters_.end() ? kFixedImageMode : decodeImageMode(value(mode->second));
    return setup;
}

// The result is in microseconds. Without a host time, a moment 2.5 s after the start gives
// 1,000,000 + 2,500,000 = 3,500,000. With a recorded host time of 100 s and 250,000 µs, a moment 1
// s after that write gives 101,250,000.
uint64_t DeviceCore::timestampLocked(Clock::time_point at) const {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    if (!hostTimeWritten_) {
        return kFreeRunStartMicros + static_cast<uint64_t>(duration_cast<microseconds>(at - started_).count());
    }
    // The host time record: seconds, then microseconds, both little-endian.
    const std::vector<uint8_t>& record = memory_.at(reg::kHostTime);
    auto little32 = [&record](size_t at) {
        return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
               uint32_t(record[at + 3]) << 24;
    };
    // The seconds are widened before the multiplication, because in 32 bits the product would
    // overflow from 4295 s on.
    const uint64_t host = uint64_t(little32(reg::kHostTimeSeconds)) * kMicrosPerSecond + little32(reg::kHostTimeMicros);
    return host + static_cast<uint64_t>(duration_cast<microseconds>(at - *hostTimeWritten_).count());
}

std::vector<StreamPacket> DeviceCore::takeStreamPackets() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StreamPacket> out = std::move(resent_);
    // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly to
    // keep packets from going out twice.
    resent_.clear();
    std::vector<ChannelSetup> setups;
    for (uint32_t i = 0; i < options_.streamChannels; ++i) setups.push_back(channelSetupLocked(i));
    // The callback uses the Locked form because the mutex is already held here. New packets are
    // passed the same vector, which already starts with the resent ones.
    sender_.poll(now_(), setups, [this](Clock::time_point at) { return timestampLocked(at); }, out);
    return out;
}

// Covers the schedule of sender_ only. Packets in resent_ do not wait for this time and leave with
// the next takeStreamPackets call.
std::optional<Clock::time_point> DeviceCore::nextStreamDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sender_.nextDue();
}

}  // namespace gevemu
