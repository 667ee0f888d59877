/*
 * Turns the argument list into a CommandLine and then fits the device descriptor to it.
 * parseCommandLine reads the options from left to right with small strict parsers for numbers,
 * colon-separated lists and trigger times, and hands over a result only when everything was valid.
 * prepareDescriptor comes second, because it needs the chosen path, serial number and firmware
 * version; it loads the XML, edits or reads the two features concerned and stores the text in the
 * configuration. Errors come back as text through a string, and nothing is printed here.
 */
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "descriptor_text.h"

#ifndef DPB_EMU_DEFAULT_DESCRIPTOR
// Used only when the build doesn't define the macro itself; being relative, this path is resolved
// against the working directory.
#define DPB_EMU_DEFAULT_DESCRIPTOR "descriptors/orvantis-d1.xml"
#endif

namespace dpbemu {

std::string defaultDescriptorPath() { return DPB_EMU_DEFAULT_DESCRIPTOR; }

// The defaults quoted in this text are written by hand. Address and port, for instance, repeat the
// initialisers in CommandLine, so a change there has to be made here too.
std::string usageText() {
    return "usage: dpb-camera-emulator [options]\n"
           "  --bind ADDR               IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port N                  TCP port (default 7001; 0 picks a free one)\n"
           "  --descriptor FILE         device descriptor XML to report (default: the shipped one)\n"
           "  --serial TEXT             serial number written into the descriptor (feature 0x5F00)\n"
           "  --firmware X.Y.Z          firmware version reported (also written into 0x5F04)\n"
           "  --fps N                   frame rate of the image streams (default 30)\n"
           "  --depth-res IDX           initial depth resolution index (default 9, 640x400)\n"
           "  --color-res IDX           initial colour resolution index (default 2, 640x480)\n"
           "  --color-format F          yuyv, yvyu or rgb for non-Bayer colour modes (default yuyv)\n"
           "  --ir-size WxH             IR image size (default 640x400)\n"
           "  --depth-speckles          put small islands and one blob on the depth plane\n"
           "                            (depth_speckles.h lists them)\n"
           "  --time-sync-ms N          send a time-sync request every N ms\n"
           "  --echo-registers          answer register writes with a register packet\n"
           "  --no-keepalive-watchdog   never end a session for host silence\n"
           "  --log-commands            print one line per received packet to stderr\n"
           "  --max-sessions N          exit after serving N clients\n"
           "faults (WHEN: seconds as 2.5 or 2.5s, 500ms, or a frame count as 10f):\n"
           "  --silent-after WHEN       stop sending anything\n"
           "  --drop-after WHEN         close the connection\n"
           "  --malformed KIND          send one malformed packet: bad-version, garbage, truncated,\n"
           "                            short-image-header, unknown-type\n"
           "  --malformed-after WHEN    when to send it (default 0f: before the first frame)\n"
           "  --oversize-after WHEN     send one image packet of length 0x4B0000\n"
           "  --wrong-image-length F[:N]  images of frame F (1-based) and N-1 more are one row short\n"
           "  --fail-command W[:E[:N]]  answer command word W with a failure reply, error E\n"
           "                            (default 0x10), N times (default always)\n"
           "  --ignore-command W[:N]    do not answer command word W, N times (default always)\n"
           "  --fw-init-error CODE      report a firmware initialisation error after the presence check\n"
           "  --trickle-after WHEN      start one image and send its pixels one byte at a time; nothing\n"
           "                            else goes out until its last byte (answers queue up behind it)\n"
           "  --trickle-interval MS     time between two trickled bytes (default 4000)\n"
           "  --junk-between-frames N   send N junk bytes (no sync pattern) before every frame\n"
           "  --faults-once             faults act in the first session only\n";
}

// Accepts the whole text or nothing, and leaves out unchanged on failure. The base is always
// passed explicitly, so a leading zero doesn't mean octal: "010" is ten.
bool parseWord(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    // A bare "0x" is too short to count as hexadecimal; it goes on as decimal, where the
    // conversion stops at the 'x' and the text is refused.
    const bool hex = text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // strtoull itself would skip blanks and take a sign, turning "-1" into a huge value, so
    // decimal text has to begin with a digit.
    if (!hex && (s[0] < '0' || s[0] > '9')) return false;
    const unsigned long long v = std::strtoull(hex ? s + 2 : s, &end, hex ? 16 : 10);
    // Refuses overflow, a prefix without digits after it, trailing characters, and values over 32
    // bits: "0xFFFFFFFF" passes, "0x100000000" doesn't.
    if (errno != 0 || end == (hex ? s + 2 : s) || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

namespace {

// Both bounds are inclusive, and out is written only on success. The callers' upper bounds go no
// higher than 1 << 30, so the cast to int loses nothing. Text without digits fails too, since
// strtol then leaves end at the first character.
bool parseInt(const std::string& text, long lo, long hi, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

std::vector<std::string> splitColon(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ':')) parts.push_back(part);
    // getline yields no last field after a closing colon. Adding it by hand makes "5:" two parts,
    // "5" and "", so the empty count is refused instead of passing as a plain "5". Empty text
    // gives no parts at all, which callers test for.
    if (!text.empty() && text.back() == ':') parts.push_back("");
    return parts;
}

}  // namespace

// Sets either the frame count or the time in the trigger; the other keeps its default. A bare
// number means seconds, so "2.5" and "2.5s" both give 2500 ms, "500ms" gives 500 and "10f" gives
// 10 frames. On failure out is unchanged.
bool parseWhen(const std::string& text, FaultTrigger& out) {
    if (text.empty()) return false;
    FaultTrigger t;
    if (text.back() == 'f') {
        int frames;
        if (!parseInt(text.substr(0, text.size() - 1), 0, 1 << 30, frames)) return false;
        t.afterFrames = frames;
    } else {
        std::string number = text;
        double scale = 1000.0;
        // Has to be tested before the plain 's', since "500ms" ends in 's' as well and would be
        // cut to "500m".
        if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
            number.resize(number.size() - 2);
            scale = 1.0;
        } else if (number.back() == 's') {
            number.pop_back();
        }
        // A lone "s" has nothing left here.
        if (number.empty()) return false;
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(number.c_str(), &end);
        // strtod also understands words such as "nan", hence the finiteness test. The limit of 1e9
        // ms keeps the rounded result inside an int.
        if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v * scale > 1e9) return false;
        t.afterMs = static_cast<int>(std::lround(v * scale));
    }
    out = t;
    return true;
}

// Everything is collected in a local CommandLine, so a failure halfway leaves out as it was.
// Giving a single-value option twice keeps the later value, while --fail-command and
// --ignore-command add a rule each time.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    CommandLine cl;
    EmulatorConfig& c = cl.config;
    FaultConfig& f = c.faults;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = opt.find('=');
        // Splits "--port=80" at the first '=', so the value itself may contain more of them.
        // Options with one dash are not split.
        if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt.resize(eq);
            hasValue = true;
        }
        // Takes the value after '=' if there was one, even an empty one; otherwise it consumes the
        // next argument and moves i past it. That argument is taken whatever it looks like, so
        // "--bind --port" sets the address to "--port".
        auto need = [&](std::string& v) {
            if (hasValue) {
                v = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = opt + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        // Returns false so that a branch can record the message and leave the parser in one
        // statement.
        auto bad = [&](const std::string& v) {
            error = "bad value for " + opt + ": '" + v + "'";
            return false;
        };
        // Switches refuse an attached value: "--help=1" is an error.
        auto flag = [&]() {
            if (hasValue) {
                error = opt + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        // Help doesn't end the parsing, so a mistake in a later argument still makes the call
        // fail.
        if (opt == "--help" || opt == "-h") {
            if (!flag()) return false;
            cl.help = true;
        } else if (opt == "--bind") {
            if (!need(v)) return false;
            cl.bind = v;
        } else if (opt == "--port") {
            if (!need(v)) return false;
            if (!parseInt(v, 0, 65535, cl.port)) return bad(v);
        } else if (opt == "--descriptor") {
            if (!need(v)) return false;
            cl.descriptorPath = v;
        } else if (opt == "--serial") {
            if (!need(v)) return false;
            // The limit of 31 counts bytes, not characters.
            if (v.empty() || v.size() > 31) return bad(v);
            cl.serial = v;
        } else if (opt == "--firmware") {
            if (!need(v)) return false;
            if (!parseFirmwareVersion(v, c.firmware)) return bad(v);
            cl.firmwareGiven = true;
        } else if (opt == "--fps") {
            if (!need(v)) return false;
            if (!parseInt(v, 1, 1000, c.fps)) return bad(v);
        } else if (opt == "--depth-res") {
            if (!need(v)) return false;
            if (!parseInt(v, 0, 18, c.depthResolution)) return bad(v);
        } else if (opt == "--color-res") {
            if (!need(v)) return false;
            if (!parseInt(v, 0, 18, c.colorResolution)) return bad(v);
        } else if (opt == "--color-format") {
            if (!need(v)) return false;
            if (v == "yuyv")
                c.colorFormat = kFmtYUYV;
            else if (v == "yvyu")
                c.colorFormat = kFmtYVYU;
            else if (v == "rgb")
                c.colorFormat = kFmtRGB;
            else
                return bad(v);
        } else if (opt == "--ir-size") {
            if (!need(v)) return false;
            const size_t x = v.find('x');
            // Splits at the first 'x': "640x400" gives 640 and 400. In "640x400x2" the second part
            // is "400x2", which parseInt refuses because of the trailing text.
            if (x == std::string::npos || !parseInt(v.substr(0, x), 1, 4095, c.irWidth) ||
                !parseInt(v.substr(x + 1), 1, 4095, c.irHeight))
                return bad(v);
        } else if (opt == "--depth-speckles") {
            if (!flag()) return false;
            c.depthSpeckles = true;
        } else if (opt == "--time-sync-ms") {
            if (!need(v)) return false;
            if (!parseInt(v, 1, 3600000, c.timeSyncIntervalMs)) return bad(v);
        } else if (opt == "--echo-registers") {
            if (!flag()) return false;
            c.echoRegisterWrites = true;
        } else if (opt == "--no-keepalive-watchdog") {
            if (!flag()) return false;
            c.keepAliveWatchdog = false;
        } else if (opt == "--log-commands") {
            if (!flag()) return false;
            c.logCommands = true;
        } else if (opt == "--max-sessions") {
            if (!need(v)) return false;
            if (!parseInt(v, 1, 1 << 30, cl.maxSessions)) return bad(v);
        } else if (opt == "--silent-after") {
            if (!need(v)) return false;
            if (!parseWhen(v, f.silent)) return bad(v);
        } else if (opt == "--drop-after") {
            if (!need(v)) return false;
            if (!parseWhen(v, f.drop)) return bad(v);
        } else if (opt == "--malformed") {
            if (!need(v)) return false;
            if (!parseMalformedKind(v, f.malformed)) return bad(v);
        } else if (opt == "--malformed-after") {
            if (!need(v)) return false;
            if (!parseWhen(v, f.malformedWhen)) return bad(v);
        } else if (opt == "--oversize-after") {
            if (!need(v)) return false;
            if (!parseWhen(v, f.oversizeWhen)) return bad(v);
        } else if (opt == "--wrong-image-length") {
            if (!need(v)) return false;
            const auto parts = splitColon(v);
            // "5:3" sets frame 5 and count 3; with "5" alone the count isn't touched. The tests
            // run left to right, so parts[0] and parts[1] are read only after the size is known.
            if (parts.empty() || parts.size() > 2 || !parseInt(parts[0], 1, 1 << 30, f.wrongLengthFrame) ||
                (parts.size() == 2 && !parseInt(parts[1], 1, 1 << 30, f.wrongLengthCount)))
                return bad(v);
        } else if (opt == "--fail-command") {
            if (!need(v)) return false;
            const auto parts = splitColon(v);
            FailRule rule;
            // "0x10:0x20:3" becomes word 0x10, error 0x20, count 3. Parts left out keep the
            // defaults of FailRule, but an empty middle part, as in "0x10::3", is refused.
            if (parts.empty() || parts.size() > 3 || !parseWord(parts[0], rule.word) ||
                (parts.size() >= 2 && !parseWord(parts[1], rule.errorCode)) ||
                (parts.size() == 3 && !parseInt(parts[2], 1, 1 << 30, rule.count)))
                return bad(v);
            // Added only after every part was valid; rules stay in command-line order.
            f.failReplies.push_back(rule);
        } else if (opt == "--ignore-command") {
            if (!need(v)) return false;
            const auto parts = splitColon(v);
            IgnoreRule rule;
            if (parts.empty() || parts.size() > 2 || !parseWord(parts[0], rule.word) ||
                (parts.size() == 2 && !parseInt(parts[1], 1, 1 << 30, rule.count)))
                return bad(v);
            f.ignoreCommands.push_back(rule);
        } else if (opt == "--fw-init-error") {
            if (!need(v)) return false;
            // Zero is refused, so an accepted option always leaves a nonzero code.
            if (!parseWord(v, f.firmwareInitError) || f.firmwareInitError == 0) return bad(v);
        } else if (opt == "--trickle-after") {
            if (!need(v)) return false;
            if (!parseWhen(v, f.trickle)) return bad(v);
        } else if (opt == "--trickle-interval") {
            if (!need(v)) return false;
            if (!parseInt(v, 1, 3600000, f.trickleIntervalMs)) return bad(v);
        } else if (opt == "--junk-between-frames") {
            if (!need(v)) return false;
            if (!parseInt(v, 1, 1 << 24, f.junkBetweenFrames)) return bad(v);
        } else if (opt == "--faults-once") {
            if (!flag()) return false;
            f.firstSessionOnly = true;
        } else {
            // Quotes the argument as typed, with any "=value" part that was cut from opt.
            error = "unknown option '" + args[i] + "'";
            return false;
        }
    }
    // Settled after the loop, so --malformed and --malformed-after may come in either order. A
    // kind without a time gets frame count 0; a time without a kind is an error.
    if (f.malformed != MalformedKind::None && !f.malformedWhen.enabled()) f.malformedWhen.afterFrames = 0;
    if (f.malformed == MalformedKind::None && f.malformedWhen.enabled()) {
        error = "--malformed-after needs --malformed";
        return false;
    }
    out = std::move(cl);
    return true;
}

// Call it after a successful parseCommandLine, with the same CommandLine. The edits are made on a
// local copy of the XML, so on failure config.descriptor keeps its old content.
bool prepareDescriptor(CommandLine& cl, std::string& error) {
    const std::string path = cl.descriptorPath.empty() ? defaultDescriptorPath() : cl.descriptorPath;
    std::string xml;
    if (!loadTextFile(path, xml, error)) return false;
    // A serial number that can't be placed is an error, unlike the firmware version below, where a
    // missing feature is tolerated.
    if (!cl.serial.empty() && !setFeatureText(xml, 0x5F00, cl.serial)) {
        error = "descriptor " + path + " has no serial number text (feature 0x5F00) to replace";
        return false;
    }
    const FirmwareVersion& fw = cl.config.firmware;
    if (cl.firmwareGiven) {
        // Rebuilt from the parsed numbers, so the descriptor and config.firmware state the same
        // version.
        const std::string text =
            std::to_string(fw.major) + "." + std::to_string(fw.minor) + "." + std::to_string(fw.patch);
        setFeatureText(xml, 0x5F04, text);  // a descriptor without the feature keeps none
    } else {
        std::string text;
        FirmwareVersion fromDescriptor;
        // Parsed into a temporary, so missing or unreadable text leaves the configured firmware
        // version as it was.
        if (findFeatureText(xml, 0x5F04, text) && parseFirmwareVersion(text, fromDescriptor))
            cl.config.firmware = fromDescriptor;
    }
    cl.config.descriptor = std::move(xml);
    return true;
}

}  // namespace dpbemu
