// libFuzzer target over parameter documents: any text is applied to an
// in-memory camera with one feature of each kind (one refused until another
// is written, one byte array of a fixed size), and the document of the
// cache that the apply left, and of a cache laid out by the input's bytes,
// must read back as JSON. Besides memory errors, undefined behaviour (a
// number outside its target's range converted) and leaks, the target
// checks that a true result leaves no failures and a false one never
// lists more features than the text could name.
// Run by tests/fuzz/run-fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FeatureStore.h"
#include "ParametersParse.h"

namespace params = orvantis::params;

// The store's error texts are never asked for here.
const char* QXErrorString(int) { return ""; }

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr uint32_t kDepth = 0x10000u;
constexpr uint32_t kDevice = 0x80000000u;
constexpr uint32_t kByteArraySize = 4;
constexpr size_t kMaxNameBytes = 40;
// Bytes of one cache entry laid out by the input: component selector,
// feature id (4 bytes), value length.
constexpr size_t kEntryHead = 6;

const params::document_identity kIdentity{"OV-D1", "SN-77", "1.2.3", "2026-12-17 20:00:00"};

const uint32_t kComponents[] = {kDepth, kDevice, 0x40000u, 0x80000u, 0x100000u, 0x400000u, 0x2000000u, 0x1000000u};

void camera(vxtest::FeatureStore& store, const std::string& name) {
    for (uint32_t id : {0x1001u, 0x1002u, 0x2001u, 0x3001u, 0x4001u, 0x5001u, 0x6001u, 0x7001u, 0x3221u}) {
        store.add(kDepth, id, name);
    }
    store.addByteArray(kDevice, 0x6002, kByteArraySize, "Table");
    store.add(kDevice, 0x4002, "Laser");
    store.hideInfo(kDevice, 0x4002);
    store.refuseUntil(kDepth, 0x1002, kDepth, 0x1001);
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Entries laid out by the bytes: any ids, any value lengths (NaN floats,
// short words included).
std::vector<orvantis_cam_configure> cacheOf(const uint8_t* data, size_t size) {
    std::vector<orvantis_cam_configure> cache;
    size_t at = 0;
    while (size - at >= kEntryHead) {
        orvantis_cam_configure entry;
        entry.component = kComponents[data[at] % std::size(kComponents)];
        entry.feature = le32(data + at + 1);
        size_t length = data[at + 5];
        at += kEntryHead;
        if (length > size - at) length = size - at;
        entry.bytes.assign(data + at, data + at + length);
        at += length;
        cache.push_back(std::move(entry));
    }
    return cache;
}

void documentsReadBack(vxtest::FeatureStore& store, const std::vector<orvantis_cam_configure>& cache) {
    for (params::document_form form : {params::document_form::file, params::document_form::storage}) {
        const std::string text = params::build_document(store, cache, kIdentity, form);
        check(params::isValidJsonString(text.c_str()));
    }
}

}  // namespace

// The console lines of failed writes would drown the fuzzer's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vxtest::FeatureStore store;
    camera(store, text.substr(0, kMaxNameBytes));
    std::vector<orvantis_cam_configure> cache;
    const std::vector<QX_FEAT_BIND> binds = {{kDepth, 0x4001, kDevice, 0x4002}};
    std::vector<ErrFeatInfo> failed;
    const bool written = params::Json_parse(store, {cache, binds}, text.c_str(), failed);
    if (written) check(failed.empty());
    check(failed.size() <= size);
    documentsReadBack(store, cache);
    documentsReadBack(store, cacheOf(data, size));
    return 0;
}
