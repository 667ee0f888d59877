/*
 * Turns argv into a CliOptions holding one complete DeviceOptions for each emulated camera, plus
 * the server settings. The small parsers at the top convert text to typed values and report
 * failure through their return value, while the callers write the error message. parseCommandLine
 * gathers shared settings in one DeviceOptions and identities in a separate list, and joins the
 * two only after the last argument. The descriptor file is read between those steps, so its text
 * ends up in the options of every device. When parsing fails, the output may be partly filled and
 * should not be used.
 */
#include "cli.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gevemu {

namespace {

bool parseIp(const std::string& text, uint32_t& out) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

// Packs six hex octets into the low 48 bits, first octet highest: "02:00:00:00:00:01" becomes
// 0x020000000001.
bool parseMac(const std::string& text, uint64_t& out) {
    unsigned b[6];
    char tail;
    // The extra %c catches trailing text: "1:2:3:4:5:6x" converts seven items instead of six and
    // is refused. Fewer than six octets fail the same comparison.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
        return false;
    }
    out = 0;
    for (unsigned v : b) {
        // %x accepts more than two digits, so an octet such as 1FF has to be refused here or it
        // would spill into its neighbour. By then out may already hold the earlier octets.
        if (v > 0xFF) return false;
        out = (out << 8) | v;
    }
    return true;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16 and "010" is 8. The whole text
// must be consumed, so "5ms" fails.
bool parseNumber(const std::string& text, long long& out) {
    // strtoll on an empty text stops at the terminator straight away, which the last check would
    // take for a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0';
}

// Empty parts in the middle are kept, but a trailing separator adds none: "a::b" gives three parts
// and "a:" gives one. An empty text gives an empty list.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, sep)) parts.push_back(part);
    return parts;
}

// Reads ADDR:STATUS[:COUNT]. For example, "0x0D00:0x8001:2" makes a rule that fires twice on
// address 0x0D00. The rule is written only after all its parts have parsed.
bool parseErrorRule(const std::string& text, ErrorRule& out) {
    const auto parts = split(text, ':');
    // A count of -1 stands when COUNT is left out. DeviceCore::takeErrorRule decrements positive
    // counts only, so such a rule never runs out.
    long long address = 0, status = 0, count = -1;
    if (parts.size() < 2 || parts.size() > 3) return false;
    if (!parseNumber(parts[0], address) || !parseNumber(parts[1], status)) return false;
    if (parts.size() == 3 && !parseNumber(parts[2], count)) return false;
    out.address = static_cast<uint32_t>(address);
    out.status = static_cast<uint16_t>(status);
    out.count = static_cast<int>(count);
    return true;
}

bool parseBlockId(const std::string& text, uint16_t& out) {
    long long n = 0;
    // The range is checked on the wide value, before the cast, because 65536 would otherwise turn
    // into block 0.
    if (!parseNumber(text, n) || n < 0 || n > 0xFFFF) return false;
    out = static_cast<uint16_t>(n);
    return true;
}

// "BLOCK:FIRST-LAST"
bool parsePacketRange(const std::string& text, PacketRange& out) {
    const size_t colon = text.find(':');
    // The dash is searched from the colon onwards, so a minus sign in front of the block number is
    // not taken for the range separator. In "3:10-20" the colon is at 1 and the dash at 4, which
    // gives block 3, first 10 and last 20.
    const size_t dash = text.find('-', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || dash == std::string::npos) return false;
    long long first = 0, last = 0;
    // Both ends belong to the range, so "3:7-7" names a single packet, and a reversed range is
    // refused. blockId may already be set when a later part fails, so the caller must drop the
    // range on false.
    if (!parseBlockId(text.substr(0, colon), out.blockId) || !parseNumber(text.substr(colon + 1, dash - colon - 1), first) ||
        !parseNumber(text.substr(dash + 1), last) || first < 0 || last < first) {
        return false;
    }
    out.first = static_cast<uint32_t>(first);
    out.last = static_cast<uint32_t>(last);
    return true;
}

// Names must match exactly, including case. An unknown name leaves out as it was.
bool parseMalformed(const std::string& text, Malformed& out) {
    static const std::pair<const char*, Malformed> kinds[] = {
        {"leader-size", Malformed::LeaderSize},
        {"payload-oversize", Malformed::PayloadOversize},
        {"trailer-size", Malformed::TrailerSize},
        {"ei", Malformed::ExtendedId},
    };
    for (const auto& [name, kind] : kinds) {
        if (text == name) {
            out = kind;
            return true;
        }
    }
    return false;
}

}  // namespace

// Overwrites only the fields named in the text, so whatever the caller put in out beforehand
// serves as the default. If a key occurs twice, the last one wins. Processing stops at the first
// bad field, with the earlier ones already applied.
bool parseDeviceOption(const std::string& text, DeviceIdentity& out, std::string& error) {
    // The split comes before anything else is looked at, so no value can contain a comma.
    for (const std::string& item : split(text, ',')) {
        if (item == "second-search-only") {
            out.secondSearchOnly = true;
            continue;
        }
        // Only the first equals sign separates key and value, so "name=a=b" sets the name to
        // "a=b". An empty value is accepted for the text fields, whereas the address fields pass
        // through parsers that refuse it.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "bad device field: " + item;
            return false;
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (key == "serial") {
            out.serial = value;
        } else if (key == "model") {
            out.model = value;
        } else if (key == "manufacturer") {
            out.manufacturer = value;
        } else if (key == "name") {
            out.userName = value;
        } else if (key == "ip") {
            if (!parseIp(value, out.ip)) {
                error = "bad ip: " + value;
                return false;
            }
        } else if (key == "mask") {
            if (!parseIp(value, out.mask)) {
                error = "bad mask: " + value;
                return false;
            }
        } else if (key == "gateway") {
            if (!parseIp(value, out.gateway)) {
                error = "bad gateway: " + value;
                return false;
            }
        } else if (key == "mac") {
            if (!parseMac(value, out.mac)) {
                error = "bad mac: " + value;
                return false;
            }
        } else {
            error = "unknown device field: " + key;
            return false;
        }
    }
    return true;
}

// The defaults quoted here are plain text, so they have to be changed together with the initial
// values they describe, such as singleIp in parseCommandLine.
std::string usage() {
    return "usage: gev-camera-emulator [options]\n"
           "  --address IP            address of the single device (default 127.0.0.1)\n"
           "  --device serial=S,ip=A,mac=M,model=N,manufacturer=V[,mask=K][,gateway=G][,name=U]"
           "[,second-search-only]\n"
           "                          one emulated device (repeatable; replaces --address)\n"
           "  --descriptor FILE       device descriptor served at 0x01500000\n"
           "  --port N                GVCP port (default 3956)\n"
           "  --second-port N         second-search discovery port (default 50000)\n"
           "  --broadcast-device IF   also listen for broadcasts on 0.0.0.0, bound to IF\n"
           "  --log-commands FILE     a line per received command\n"
           "  --stream-channels N     number of stream channels (default 5)\n"
           "  --pending-ack MS        pending acknowledge before long operations\n"
           "  --no-resend, --no-pending-ack   capability bits cleared\n"
           "  --register ADDR=VALUE   a register's value at start (repeatable), e.g. 0x01400030=5\n"
           "faults:\n"
           "  --drop-acks N  --stale-ack  --bad-size-ack  --error-status ADDR:STATUS[:COUNT]\n"
           "  --ccp-owner other  --freeze-after MS  --desc-length N  --empty-readmem\n"
           "  --no-forceip-ack  --forceip-status S\n"
           "streams:\n"
           "  --fps N                 frames per second of every stream channel (default 30)\n"
           "  --packet-delay US       pause between two packets of a block\n"
           "stream faults (a block's first sending only; resent packets are whole):\n"
           "  --gvsp-loss RATIO [--seed N]   payload packets lost at random\n"
           "  --gvsp-drop BLOCK:FIRST-LAST   those packets of that block (repeatable)\n"
           "  --gvsp-drop-block N     no packet of block N (repeatable)\n"
           "  --gvsp-dup              every payload packet twice\n"
           "  --gvsp-reorder          payload packets in swapped pairs\n"
           "  --gvsp-malformed leader-size|payload-oversize|trailer-size|ei   one packet of frame 3\n"
           "  --leader-larger         leaders announce twice the image height\n"
           "  --block-id-start N      first block id (after 0xFFFF comes 1)\n"
           "  --stream-skew CH:BLOCKS channel CH never sends its first BLOCKS blocks\n"
           "  --empty-block N         block N has height 0 and no payload (repeatable)\n";
}

bool parseCommandLine(int argc, char** argv, CliOptions& out, std::string& error) {
    // Options that apply to all devices collect here and are copied into each device at the end.
    // This makes the argument order irrelevant: --fps after --device still reaches that device.
    DeviceOptions common;
    std::vector<DeviceIdentity> identities;
    std::string descriptorPath = GEV_EMU_DEFAULT_DESCRIPTOR;
    uint32_t singleIp = 0x7F000001;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument by moving the loop index, so the loop does not see it again as
        // an option. Whatever follows is taken as the value, even a text that starts with dashes.
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        // Adds the sign check that parseNumber leaves out, so options read through it accept zero
        // and above. The upper bound is not checked here.
        auto number = [&](long long& n) {
            std::string v;
            if (!value(v)) return false;
            if (!parseNumber(v, n) || n < 0) {
                error = "bad number for " + arg + ": " + v;
                return false;
            }
            return true;
        };
        std::string v;
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--address") {
            if (!value(v)) return false;
            if (!parseIp(v, singleIp)) {
                error = "bad address: " + v;
                return false;
            }
        } else if (arg == "--device") {
            if (!value(v)) return false;
            DeviceIdentity id;
            // Each further device starts from a MAC one higher, so devices given without a mac
            // field still differ: the third one gets the default plus 2. An explicit mac in the
            // text replaces this value, which is why the addition comes before the parsing.
            id.mac += identities.size();
            if (!parseDeviceOption(v, id, error)) return false;
            identities.push_back(id);
        } else if (arg == "--descriptor") {
            if (!value(descriptorPath)) return false;
        } else if (arg == "--port") {
            if (!number(n)) return false;
            out.server.gvcpPort = static_cast<uint16_t>(n);
        } else if (arg == "--second-port") {
            if (!number(n)) return false;
            out.server.secondSearchPort = static_cast<uint16_t>(n);
        } else if (arg == "--broadcast-device") {
            if (!value(out.server.broadcastDevice)) return false;
        } else if (arg == "--log-commands") {
            if (!value(out.logCommandsPath)) return false;
        } else if (arg == "--stream-channels") {
            if (!number(n)) return false;
            common.streamChannels = static_cast<uint32_t>(n);
        } else if (arg == "--pending-ack") {
            if (!number(n)) return false;
            common.pendingAckMs = static_cast<uint32_t>(n);
        } else if (arg == "--register") {
            if (!value(v)) return false;
            const size_t eq = v.find('=');
            long long address = 0, preset = 0;
            // The missing equals sign must be tested first, since the substr calls after it rely
            // on a real position. The address must be a multiple of 4 because DeviceCore refuses
            // unaligned register access, so a preset at 0x01400032 could not be read back as a
            // register.
            if (eq == std::string::npos || !parseNumber(v.substr(0, eq), address) ||
                !parseNumber(v.substr(eq + 1), preset) || address % 4 != 0) {
                error = "bad --register: " + v;
                return false;
            }
            common.presets.emplace_back(static_cast<uint32_t>(address), static_cast<uint32_t>(preset));
        } else if (arg == "--fps") {
            if (!value(v)) return false;
            char* end = nullptr;
            common.stream.fps = std::strtod(v.c_str(), &end);
            // The comparison is written as a negation so that "nan", which strtod accepts, is
            // refused too. An empty value converts to 0 and fails the same test, and "30fps" fails
            // because the conversion stops at the "f".
            if (*end != '\0' || !(common.stream.fps > 0)) {
                error = "bad --fps: " + v;
                return false;
            }
        } else if (arg == "--packet-delay") {
            if (!number(n)) return false;
            common.stream.packetDelayUs = static_cast<uint32_t>(n);
        } else if (arg == "--gvsp-loss") {
            if (!value(v)) return false;
            char* end = nullptr;
            common.stream.lossRatio = std::strtod(v.c_str(), &end);
            // Both bounds are allowed: 0 loses nothing and 1 is the highest ratio. As with --fps,
            // the negated form also refuses "nan".
            if (*end != '\0' || !(common.stream.lossRatio >= 0 && common.stream.lossRatio <= 1)) {
                error = "bad --gvsp-loss: " + v;
                return false;
            }
        } else if (arg == "--seed") {
            if (!number(n)) return false;
            common.stream.seed = static_cast<uint32_t>(n);
        } else if (arg == "--gvsp-drop") {
            PacketRange range;
            if (!value(v)) return false;
            if (!parsePacketRange(v, range)) {
                error = "bad --gvsp-drop: " + v;
                return false;
            }
            // Repeatable options append to a list, while single-valued ones overwrite, so the last
            // occurrence counts.
            common.stream.drops.push_back(range);
        } else if (arg == "--gvsp-drop-block" || arg == "--empty-block" || arg == "--block-id-start") {
            uint16_t id = 0;
            if (!value(v)) return false;
            if (!parseBlockId(v, id)) {
                error = "bad block id for " + arg + ": " + v;
                return false;
            }
            // The three options share the parsing above and differ only in where the id goes. The
            // first two collect ids, the last one replaces the starting id.
            if (arg == "--gvsp-drop-block") common.stream.dropBlocks.push_back(id);
            if (arg == "--empty-block") common.stream.emptyBlocks.push_back(id);
            if (arg == "--block-id-start") common.stream.firstBlockId = id;
        } else if (arg == "--gvsp-dup") {
            common.stream.duplicate = true;
        } else if (arg == "--gvsp-reorder") {
            common.stream.reorder = true;
        } else if (arg == "--gvsp-malformed") {
            if (!value(v)) return false;
            if (!parseMalformed(v, common.stream.malformed)) {
                error = "bad --gvsp-malformed: " + v;
                return false;
            }
        } else if (arg == "--leader-larger") {
            common.stream.leaderLarger = true;
        } else if (arg == "--stream-skew") {
            if (!value(v)) return false;
            const auto parts = split(v, ':');
            long long channel = 0, blocks = 0;
            if (parts.size() != 2 || !parseNumber(parts[0], channel) || !parseNumber(parts[1], blocks) || channel < 0 ||
                blocks < 0) {
                error = "bad --stream-skew: " + v;
                return false;
            }
            common.stream.skews.push_back(ChannelSkew{static_cast<uint32_t>(channel), static_cast<uint32_t>(blocks)});
        } else if (arg == "--no-resend") {
            common.resendCapable = false;
        } else if (arg == "--no-pending-ack") {
            common.pendingAckCapable = false;
        } else if (arg == "--drop-acks") {
            if (!number(n)) return false;
            common.faults.dropAcks = static_cast<int>(n);
        } else if (arg == "--stale-ack") {
            common.faults.staleAck = true;
        } else if (arg == "--bad-size-ack") {
            common.faults.badSizeAck = true;
        } else if (arg == "--error-status") {
            ErrorRule rule;
            if (!value(v)) return false;
            if (!parseErrorRule(v, rule)) {
                error = "bad --error-status: " + v;
                return false;
            }
            common.faults.errorStatus.push_back(rule);
        } else if (arg == "--ccp-owner") {
            if (!value(v)) return false;
            if (v != "other") {
                error = "--ccp-owner takes 'other'";
                return false;
            }
            common.faults.ccpOwnerOther = true;
        } else if (arg == "--freeze-after") {
            if (!number(n)) return false;
            common.faults.freezeAfterMs = static_cast<int>(n);
        } else if (arg == "--desc-length") {
            if (!number(n)) return false;
            // Zero is a real override here and not a way to switch the fault off: DeviceCore
            // reports any value from 0 upwards instead of the true text length.
            common.faults.descLength = n;
        } else if (arg == "--empty-readmem") {
            common.faults.emptyReadMem = true;
        } else if (arg == "--no-forceip-ack") {
            common.faults.noForceIpAck = true;
        } else if (arg == "--forceip-status") {
            if (!number(n)) return false;
            common.faults.forceIpStatus = static_cast<uint16_t>(n);
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    // Help leaves before the descriptor is opened, so it works without a readable file. The test
    // comes after the loop, so a bad argument beside --help is still reported as an error.
    if (out.help) return true;

    // Binary mode keeps the bytes as they are in the file. The device publishes the text's size in
    // a register, so a newline conversion would alter both.
    std::ifstream in(descriptorPath, std::ios::binary);
    if (!in) {
        error = "cannot read descriptor " + descriptorPath;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    common.descriptorText = text.str();

    // With no --device at all, one default identity takes the address from --address. As soon as
    // one --device is given, singleIp has no effect.
    if (identities.empty()) {
        DeviceIdentity id;
        id.ip = singleIp;
        identities.push_back(id);
    }
    // Each device receives its own copy, including the error rules with their remaining counts. A
    // rule with COUNT 2 therefore fires twice on each device, not twice in total.
    for (const DeviceIdentity& id : identities) {
        DeviceOptions device = common;
        device.identity = id;
        out.devices.push_back(device);
    }
    return true;
}

}  // namespace gevemu
