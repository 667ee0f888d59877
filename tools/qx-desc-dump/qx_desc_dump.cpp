// qx-desc-dump FILE
//
// Builds the feature model of a device descriptor file, as a camera does when
// it is opened, and prints it: components, features with type, access, state,
// value and range or entries, their nodes and rules, then the formula nodes
// and the constraints. No device is involved: a feature read gives the value
// the descriptor declares. Exit status 0, or 1 when the descriptor does not
// become a model, 2 for a usage or file error.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "camera/QxCamera.h"
#include "feature/QxDeviceDescriptorParser.h"
#include "feature/QxFeatureByteArray.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureString.h"

using namespace orvantis;

namespace {

// A camera without a device: reads keep the descriptor's values, writes are
// not served.
class OfflineCamera : public QxCamera {
public:
    OfflineCamera() : QxCamera(nullptr) {}

protected:
    void setInfoAfterConstruct(QX_DEVICE_BASE_INFO&) override {}
    int doOpen(std::string&) override { return QX_ERR_NOT_IMPLEMENTED; }
    int doClose(bool) override { return 0; }
    int doStart(int) override { return QX_ERR_NOT_IMPLEMENTED; }
    int doStop() override { return 0; }
    int doTrigger() override { return QX_ERR_NOT_IMPLEMENTED; }
    // Returns 0 without touching the feature, so a read reports success and leaves the value that
    // came from the descriptor in place.
    int doReadFeature(QxComponent*, QxFeature*) override { return 0; }
    int doWriteFeature(QxComponent*, QxFeature*, const void*, int) override { return QX_ERR_NOT_IMPLEMENTED; }
};

const char* kindName(unsigned type) {
    switch (type) {
    case QX_FEATURE_TYPE_INT:
        return "int";
    case QX_FEATURE_TYPE_FLOAT:
        return "float";
    case QX_FEATURE_TYPE_ENUM:
        return "enum";
    case QX_FEATURE_TYPE_BOOL:
        return "bool";
    case QX_FEATURE_TYPE_STRING:
        return "string";
    case QX_FEATURE_TYPE_BYTEARRAY:
        return "bytes";
    case QX_FEATURE_TYPE_STRUCT:
        return "struct";
    default:
        return "?";
    }
}

// The table is indexed by kind, so its order must follow the numbering of the node reference
// kinds. The range check is against QX_NODE_REF_COUNT, not against the 13 names here, so a new
// kind needs its name added in the same position.
const char* nodeKindName(int kind) {
    static const char* names[] = {"pIsAvailable", "pMax",          "pMin",      "pInc",   "pAddress",
                                  "pVariable",    "pPort",         "pIsLocked", "pValue", "pIsImplemented",
                                  "pSelected",    "pCommandValue", "pLength"};
    return kind >= 0 && kind < QX_NODE_REF_COUNT ? names[kind] : "?";
}

const char* nodeTypeName(int type) {
    switch (type) {
    case QX_NODE_SWISS_KNIFE:
        return "SwissKnife";
    case QX_NODE_INT_SWISS_KNIFE:
        return "IntSwissKnife";
    case QX_NODE_CONVERTER:
        return "Converter";
    case QX_NODE_INT_CONVERTER:
        return "IntConverter";
    default:
        return "?";
    }
}

// Bit 0 is read and bit 1 is write; other bits are ignored. Mode 3 gives "rw", 2 gives "-w" and 0
// gives "--".
std::string access(int mode) {
    std::string s;
    s += (mode & 1) ? 'r' : '-';
    s += (mode & 2) ? 'w' : '-';
    return s;
}

// Keeps every printed string on one line and its end recognizable: a quote or backslash gets a
// backslash before it, and a control byte is written in hex, so a newline becomes \x0a. Bytes from
// 0x80 up pass unchanged, which leaves UTF-8 text readable.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The bytes must be unsigned: as a signed char, 0xC3 would be -61, pass the test for less than
    // 0x20 and be escaped as a control character.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The type tag decides both how the bytes are read and which class the feature is cast to. The
// casts are unchecked, so a case may only cast to the class that belongs to its tag.
void printValue(QxCamera& cam, QxComponent& comp, QxFeature& f) {
    // Read through the camera, as an application would (formula values are
    // evaluated); fall back to the held value when the read is refused.
    std::vector<unsigned char> buf(f.size() + 1, 0);
    // The buffer is one byte longer than the size passed here. That last byte stays zero, which
    // ends a string filling its whole size and gives the bool case a byte to look at even when the
    // size is 0.
    const int st = cam.readFeature(&comp, &f, buf.data(), static_cast<int>(f.size()), false);
    if (st != 0) {
        std::printf("    read: status %d, held value shown\n", st);
        // Zeroed again so that nothing a refused read may have left behind mixes with the held
        // value.
        buf.assign(f.size() + 1, 0);
        f.getVal(buf.data(), f.size());
    }
    switch (f.type()) {
    case QX_FEATURE_TYPE_INT: {
        int32_t v;
        // The buffer is plain bytes, so the value is copied out rather than read through a cast
        // pointer. This relies on an int feature holding at least four bytes.
        std::memcpy(&v, buf.data(), sizeof v);
        const QX_INT_RANGE& r = static_cast<QxFeatureInt&>(f).range();
        std::printf("    value %" PRId32 "  range [%" PRId32 ", %" PRId32 "] step %" PRId32 "\n", v, r.min, r.max,
                    r.inc);
        break;
    }
    case QX_FEATURE_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, buf.data(), sizeof v);
        const QX_FLOAT_RANGE& r = static_cast<QxFeatureFloat&>(f).range();
        std::printf("    value %g  range [%g, %g] step %g\n", static_cast<double>(v), static_cast<double>(r.min),
                    static_cast<double>(r.max), static_cast<double>(r.inc));
        break;
    }
    case QX_FEATURE_TYPE_ENUM: {
        uint32_t v;
        std::memcpy(&v, buf.data(), sizeof v);
        std::printf("    value 0x%" PRIx32 "\n", v);
        // Every entry equal to the value just read is marked as current; when none matches, the
        // list simply has no mark. The description is a fixed array, and strnlen stops at its end
        // if it has no terminator.
        for (const auto& e : static_cast<QxFeatureEnum&>(f).entries()) {
            std::printf("    entry 0x%" PRIx32 " %s%s\n", static_cast<uint32_t>(e.value),
                        quoted(std::string(e.description, strnlen(e.description, sizeof e.description))).c_str(),
                        static_cast<uint32_t>(e.value) == v ? "  (current)" : "");
        }
        break;
    }
    case QX_FEATURE_TYPE_BOOL:
        std::printf("    value %s\n", buf[0] ? "true" : "false");
        break;
    case QX_FEATURE_TYPE_STRING:
        std::printf("    value %s\n", quoted(std::string(reinterpret_cast<const char*>(buf.data()))).c_str());
        break;
    case QX_FEATURE_TYPE_BYTEARRAY: {
        // Only the sizes are printed, not the bytes themselves.
        const QX_BYTEARRAY_ATTR a = static_cast<QxFeatureByteArray&>(f).attr();
        std::printf("    size %d  unit size %d  valid size %d\n", a.size, a.unitSize, a.validSize);
        break;
    }
    case QX_FEATURE_TYPE_STRUCT: {
        std::printf("    size %zu", f.size());
        // Nothing here tells the types of a struct's fields, so the contents are shown as floats
        // only when the size is a multiple of 4 and at most 64 bytes, that is 16 floats. A struct
        // of 12 bytes prints three numbers; one of 10 or 68 bytes prints its size alone.
        if (f.size() > 0 && f.size() % 4 == 0 && f.size() <= 64) {
            std::printf("  floats");
            for (size_t i = 0; i < f.size(); i += 4) {
                float v;
                std::memcpy(&v, buf.data() + i, sizeof v);
                std::printf(" %g", static_cast<double>(v));
            }
        }
        std::printf("\n");
        break;
    }
    default:
        break;
    }
}

void printFeature(QxCamera& cam, QxComponent& comp, QxFeature& f) {
    const bool available = f.isAvailable();
    const bool implemented = f.IsImplemented();
    const bool locked = f.isLocked();
    // This line is printed before printValue() reads the feature, so "cached" tells the state
    // before that read.
    std::printf("  feature 0x%04x %s %s addr 0x%08x access %s%s%s%s%s%s%s\n", f.id(), quoted(f.name()).c_str(),
                kindName(f.type()), f.address(), access(f.rawAccessMode()).c_str(), available ? "" : " unavailable",
                implemented ? "" : " not-implemented", locked ? " locked" : "",
                f.writableAtRun() ? " writable-at-run" : "", f.cachable() ? "" : " volatile",
                f.cached() ? " cached" : "");
    // A feature with a nonzero bind ID is shown by that ID alone, and its own value is not read.
    if (f.bindID() != 0) {
        std::printf("    bound to 0x%08x\n", static_cast<uint32_t>(f.bindID()));
    } else {
        printValue(cam, comp, f);
    }
    for (int k = 0; k < QX_NODE_REF_COUNT; ++k) {
        for (const auto& [name, node] : f.nodes(k)) {
            (void)node;
            std::printf("    %s %s\n", nodeKindName(k), name.c_str());
        }
    }
    for (const rule_desc& r : f.rules()) {
        std::printf("    rule %s(", r.funcName.c_str());
        for (size_t i = 0; i < r.ids.size(); ++i) {
            std::printf("%s0x%08x", i ? ", " : "", r.ids[i]);
        }
        std::printf(") %s\n", quoted(r.msg).c_str());
    }
    // The references are weak: one whose feature no longer exists gives an empty pointer and is
    // skipped.
    for (const auto& w : f.invalidators()) {
        if (auto x = w.lock()) {
            std::printf("    writing it makes stale: 0x%04x %s\n", x->id(), quoted(x->name()).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx-desc-dump FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qx-desc-dump: cannot open %s\n", argv[1]);
        return 2;
    }
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Cuts the text at the first null byte, so the probe, which gets a C string, and the camera,
    // which gets the whole std::string, see the same text. Without a null, find() gives npos and
    // substr() keeps everything.
    text = text.substr(0, text.find('\0'));

    // This separate parse only supplies the model and protocol numbers for the heading. If it
    // fails the heading is left out, and parseDesc() below decides the exit status.
    QxDeviceDescriptorParser probe;
    if (probe.parse(text.c_str()) == 0) {
        std::printf("descriptor %s: model %d, protocol %d\n", argv[1], probe.modelNumber(), probe.protocolNumber());
    }
    OfflineCamera cam;
    const int st = cam.parseDesc(text);
    if (st != 0) {
        std::printf("descriptor does not become a model: status %d\n", st);
        return 1;
    }
    // Held for the rest of main while the model is walked. The mutex is recursive, so calls made
    // under it may lock it again on this thread. The lock is declared after the camera, so it is
    // released before the camera and its mutex are destroyed.
    std::lock_guard<std::recursive_mutex> lock(cam.featureMutex());
    for (const auto& [cid, comp] : cam.componentManager().components()) {
        (void)cid;
        std::printf("component 0x%08x %s addr 0x%08x, %zu features\n", comp->id(), quoted(comp->name()).c_str(),
                    comp->address(), comp->features().size());
        for (const auto& [fid, f] : comp->features()) {
            (void)fid;
            printFeature(cam, *comp, *f);
        }
    }
    for (const auto& [name, node] : cam.componentManager().nodeManager().nodes()) {
        std::printf("node %s %s owner %d", name.c_str(), nodeTypeName(node->type()), node->ownerComponentId());
        for (const auto& p : node->parameters()) {
            std::printf(" %s=0x%08x", p.name.c_str(), static_cast<uint32_t>(p.id));
        }
        // The type is tested before the cast because only the two converter kinds are treated as
        // QxConverterBase here; other nodes end their line after the parameters.
        if (node->type() == QX_NODE_CONVERTER || node->type() == QX_NODE_INT_CONVERTER) {
            const auto* c = static_cast<const QxConverterBase*>(node.get());
            if (c->hasRawParameter()) {
                std::printf(" raw %s=0x%08x", c->rawParameter().name.c_str(),
                            static_cast<uint32_t>(c->rawParameter().id));
            } else {
                std::printf(" no raw feature");
            }
        }
        std::printf("\n");
    }
    // Rules are printed in the same form as those of a feature: name f with ids 0x10 and 0x20
    // gives "rule f(0x00000010, 0x00000020)" and then the quoted message.
    for (const auto& [id, c] : cam.constraintManager().constraints()) {
        std::printf("constraint %d %s\n", id, quoted(c->name()).c_str());
        for (const rule_desc& r : c->rules()) {
            std::printf("  rule %s(", r.funcName.c_str());
            for (size_t i = 0; i < r.ids.size(); ++i) {
                std::printf("%s0x%08x", i ? ", " : "", r.ids[i]);
            }
            std::printf(") %s\n", quoted(r.msg).c_str());
        }
    }
    // Refused feature reads do not change the exit status; printValue() reports them in the
    // listing.
    return 0;
}
