// Applying a parameter document to a camera: the passes over refused
// features, the checks of each JSON value, and what ends in the failure
// list and on the console.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FeatureStore.h"
#include "ParametersParse.h"

namespace params = orvantis::params;

namespace {

// The same numbers as the hexadecimal component ids in the documents: 0x10000 is written there as
// "0x00010000".
constexpr uint32_t kDepth = 0x10000u;
constexpr uint32_t kColor = 0x100000u;

// A document of one depth component holding the given feature entries.
std::string depthDocument(const std::string& features) {
    // The entries are pasted in as text, so the caller supplies the commas between them and may
    // pass malformed ones.
    return R"({"component": [{"id": "0x00010000", "desc": "depth", "feature": [)" + features + "]}]}";
}

// The value is raw JSON: a number, an array or true goes in as it is, and a JSON string needs its
// own quotes. The id is quoted here, which lets a case pass text that is no number.
std::string feature(const std::string& id, const std::string& value) {
    return R"({"name": "f", "id": ")" + id + R"(", "value": )" + value + "}";
}

// The store every case starts from: one feature of each kind under depth.
struct Camera {
    // Bits 12 to 15 of an id give the kind of its value: 0x2001 is a float, 0x4001 a boolean,
    // 0x5001 a string, 0x6001 a byte array. 0x8001 is left out because its kind is unknown. 0x3221
    // is the pattern mode, which the parser treats specially.
    Camera() {
        for (uint32_t id : {0x1001u, 0x1002u, 0x2001u, 0x3001u, 0x4001u, 0x5001u, 0x6001u, 0x7001u, 0x3221u}) {
            store.add(kDepth, id);
        }
    }
    // Runs the parser on this camera's own store, cache and binds, and collects the refused
    // features in failed.
    bool apply(const std::string& text) { return params::Json_parse(store, {cache, binds}, text.c_str(), failed); }
    // The features of the store's write log, in order.
    std::vector<uint32_t> written() const {
        // The log holds attempts, so a feature that was refused and then accepted appears twice.
        std::vector<uint32_t> ids;
        for (const auto& w : store.writes) ids.push_back(w.feature);
        return ids;
    }

    vxtest::FeatureStore store;
    std::vector<orvantis_cam_configure> cache;
    std::vector<QX_FEAT_BIND> binds;
    std::vector<ErrFeatInfo> failed;
};

// One document and everything its application must leave behind. setup and check may be null; the
// console text is compared in full, so an empty one means that nothing may be printed.
struct ApplyCase {
    const char* what;
    std::string text;
    std::function<void(vxtest::FeatureStore&)> setup;
    bool result;
    std::vector<ErrFeatInfo> failed;
    std::string console;
    std::function<void(const Camera&)> check;
};

}  // namespace

// A refused value and a malformed entry end differently. A value of the wrong type, range or kind
// makes the result false and is both listed and printed. An entry lacking its name or desc, or
// with an id that is no string, is skipped and the result stays true. Text that does not parse, or
// has no component array, gives false with an empty list.
TEST(ParameterApply, CasesAgainstTheStore) {
    const ApplyCase cases[] = {
        {"B refused until A: A in the first pass, B in the second",
         depthDocument(feature("0x1002", "8") + "," + feature("0x1001", "4")),
         [](vxtest::FeatureStore& s) { s.refuseUntil(kDepth, 0x1002, kDepth, 0x1001); },
         true,
         {},
         "",
         [](const Camera& c) {
             // The first pass tries 0x1002, which is refused, and then writes 0x1001. That lifts
             // the refusal, so the second pass writes 0x1002. The first refusal is not reported,
             // because the feature succeeded in the end.
             EXPECT_EQ(c.written(), (std::vector<uint32_t>{0x1002, 0x1001, 0x1002}));
             EXPECT_EQ(c.store.intValue(kDepth, 0x1002), 8);
             EXPECT_EQ(c.cache.size(), 2u);
         }},
        {"a boolean given as a number is a wrong type",
         depthDocument(feature("0x4001", "1")),
         nullptr,
         false,
         {{kDepth, 0x4001}},
         "comp id: 0x10000  feat id: 0x4001 write err : -1001\n",
         [](const Camera& c) {
             // The value is rejected by its JSON type before any write, so the camera does not
             // even see an attempt.
             EXPECT_TRUE(c.store.writes.empty());
             // The report pads both ids to eight digits without a prefix, unlike the console line.
             EXPECT_EQ(params::failure_report(c.failed), "Err feat info:\n     comp: 00010000, feat: 00004001\n");
         }},
        {"numbers outside their target's range are never written",
         depthDocument(feature("0x1001", "3e9") + "," + feature("0x1002", "-2147483649") + "," +
                       feature("0x3001", "1e300") + "," + feature("0x2001", "1e300") + "," +
                       feature("0x6001", "[1, 1e19]")),
         nullptr,
         false,
         {{kDepth, 0x1001}, {kDepth, 0x1002}, {kDepth, 0x3001}, {kDepth, 0x2001}, {kDepth, 0x6001}},
         "comp id: 0x10000  feat id: 0x1001 write err : -1013\n"
         "comp id: 0x10000  feat id: 0x1002 write err : -1013\n"
         "comp id: 0x10000  feat id: 0x3001 write err : -1013\n"
         "comp id: 0x10000  feat id: 0x2001 write err : -1013\n"
         "comp id: 0x10000  feat id: 0x6001 write err : -1013\n",
         [](const Camera& c) { EXPECT_TRUE(c.store.writes.empty()); }},
        {"numbers in range are truncated toward zero",
         depthDocument(feature("0x1001", "-2.9") + "," + feature("0x3001", "4294967297.5") + "," +
                       feature("0x6001", "[-1, 256.7, true, 3.9]")),
         nullptr,
         true,
         {},
         "",
         [](const Camera& c) {
             // Truncation drops the fraction: -2.9 becomes -2, where rounding down would give -3.
             EXPECT_EQ(c.store.intValue(kDepth, 0x1001), -2);
             // 4294967297.5 is cut to 4294967297, which is 2^32 + 1, and the low 32 bits of that
             // are 1. So for this kind a number wider than 32 bits wraps, while 1e300 in the case
             // above is refused.
             EXPECT_EQ(c.store.intValue(kDepth, 0x3001), 1);
             // Each element is cut to its low byte: -1 gives 255, 256.7 becomes 256 and then 0,
             // and 3.9 gives 3. A boolean element counts as 0.
             EXPECT_EQ(c.store.bytes(kDepth, 0x6001), (std::vector<uint8_t>{255, 0, 0, 3}));
         }},
        {"the pattern mode goes first even when last; its refusal is ignored",
         depthDocument(feature("0x1001", "1") + "," + feature("0x3221", "2")),
         [](vxtest::FeatureStore& s) { s.refuse(kDepth, 0x3221, QX_ERR_NOT_PERMITTED); },
         true,
         {},
         "",
         [](const Camera& c) {
             // 0x3221 appears once although it was refused, so it is not tried again in a later
             // pass. It is also missing from the failure list and the console.
             EXPECT_EQ(c.written(), (std::vector<uint32_t>{0x3221, 0x1001}));
         }},
        {"a feature listed twice keeps the later value",
         depthDocument(feature("0x1001", "5") + "," + feature("0x1001", "7")),
         nullptr,
         true,
         {},
         "",
         [](const Camera& c) {
             EXPECT_EQ(c.store.intValue(kDepth, 0x1001), 7);
             // A second write to the same component and feature replaces its cache entry instead
             // of adding one.
             ASSERT_EQ(c.cache.size(), 1u);
             // The cache keeps an integer as four bytes, the low byte first.
             EXPECT_EQ(c.cache[0].bytes, (std::vector<uint8_t>{7, 0, 0, 0}));
         }},
        {"a string is given as its bytes and gets a zero byte",
         depthDocument(feature("0x5001", "[97, 98, 99]")),
         nullptr,
         true,
         {},
         "",
         [](const Camera& c) {
             EXPECT_EQ(c.store.bytes(kDepth, 0x5001), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
             EXPECT_TRUE(c.cache.empty()) << "string writes are not cached";
         }},
        {"a string given as a JSON string is a wrong type",
         depthDocument(feature("0x5001", R"("abc")")),
         nullptr,
         false,
         {{kDepth, 0x5001}},
         "comp id: 0x10000  feat id: 0x5001 write err : -1001\n",
         nullptr},
        {"a type nibble outside the known kinds",
         depthDocument(feature("0x8001", "1")),
         nullptr,
         false,
         {{kDepth, 0x8001}},
         "comp id: 0x10000  feat id: 0x8001 write err : -1009\n",
         nullptr},
        {"entries of the wrong shape are skipped without a report",
         R"({"component": [{"id": "0x00010000", "feature": [{"name": "f", "id": "0x1001", "value": 1}]},
                           {"id": 65536, "desc": "depth", "feature": []},
                           {"id": "0x00010000", "desc": "depth", "feature": {}},
                           {"id": "0x00010000", "desc": "depth", "feature": [
                               {"id": "0x1001", "value": 1}, {"name": "f", "id": 4097, "value": 1}, 3]}]})",
         nullptr,
         true,
         {},
         "",
         [](const Camera& c) { EXPECT_TRUE(c.store.writes.empty()); }},
        {"an id that is no hexadecimal number is listed as 00000000, never written",
         depthDocument(feature("zz", "1") + "," + feature(" 0X1001 ", "1")),
         nullptr,
         false,
         {{kDepth, 0}},
         "comp id: 0x10000  feat id: 0x0 write err : -1009\n",
         [](const Camera& c) { EXPECT_EQ(c.written(), std::vector<uint32_t>{0x1001}); }},
        {"no component array", R"({"model": "OV-D1"})", nullptr, false, {}, "", nullptr},
        {"trailing text", depthDocument(feature("0x1001", "1")) + " x", nullptr, false, {}, "", nullptr},
        {"a comment", "/* c */" + depthDocument(feature("0x1001", "1")), nullptr, false, {}, "", nullptr},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new camera for each case, so write logs, caches and refusals do not carry over.
        Camera camera;
        if (c.setup) c.setup(camera.store);
        // Capturing starts just before the parser runs and ends right after it, so the text
        // compared is the parser's output.
        testing::internal::CaptureStdout();
        EXPECT_EQ(camera.apply(c.text), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        // The list is compared in order too: failures must come in the order of the document.
        EXPECT_EQ(camera.failed, c.failed);
        if (c.check) c.check(camera);
    }
}

// The features of such a component are still reported, each with -1008 under component 0, so the
// user sees what was not applied. The second component has a valid id but no features and adds
// nothing.
TEST(ParameterApply, ComponentIdThatIsNoNumberListsItsFeaturesUnderComponentZero) {
    Camera camera;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(camera.apply(R"({"component": [{"id": "rgb", "desc": "rgb", "feature": [
        {"name": "f", "id": "0x1001", "value": 1}]}, {"id": "0x100000", "desc": "rgb", "feature": []}]})"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "comp id: 0x0  feat id: 0x1001 write err : -1008\n");
    EXPECT_EQ(camera.failed, (std::vector<ErrFeatInfo>{{0, 0x1001}}));
    EXPECT_TRUE(camera.store.writes.empty());
}

// The check is strict about form: two values, comments and NaN are refused. It does not check the
// encoding, so a string holding the lone byte 0xFF passes. Null is well-formed JSON but does not
// count as a document.
TEST(ParameterApply, ValidJsonIsOneValueOtherThanNull) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"{}", true},      {" [1] \n", true},       {"0", true},        {"null", false},
        {" null ", false}, {"{} {}", false},        {"{} // c", false}, {"/**/{}", false},
        {"", false},       {"{\"a\": NaN}", false}, {"\"\xff\"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(params::isValidJsonString(c.text), c.valid) << c.text;
    EXPECT_FALSE(params::isValidJsonString(nullptr));
}

// The number is shown as its 32-bit pattern, without a sign or prefix, so -1 becomes eight f
// digits and 0x600A is padded with zeros.
TEST(ParameterApply, HexTextIsEightLowerCaseDigits) {
    EXPECT_EQ(params::intToHexString(0x600A), "0000600a");
    EXPECT_EQ(params::intToHexString(static_cast<int>(0x80000000u)), "80000000");
    EXPECT_EQ(params::intToHexString(-1), "ffffffff");
}

// A successful write goes into the cache under every bound pair as well.
TEST(ParameterApply, WritesAreCachedThroughTheBindPairs) {
    Camera camera;
    camera.store.add(kColor, 0x4001);
    // The first pair is the one written, the second the one that gets the same value in the cache.
    camera.binds.push_back({kDepth, 0x4001, kColor, 0x4001});
    rapidjson::Document value;
    value.Parse("true");
    EXPECT_EQ(params::Device_write_feature(camera.store, {camera.cache, camera.binds}, kDepth, 0x4001, value), 0);
    ASSERT_EQ(camera.cache.size(), 2u);
    // The bound pair is cached before the written one, so the order of the entries is fixed as
    // well.
    EXPECT_EQ(camera.cache[0].component, kColor);
    EXPECT_EQ(camera.cache[1].component, kDepth);
    // A boolean takes a single byte in the cache, not the four of an integer.
    EXPECT_EQ(camera.cache[1].bytes, std::vector<uint8_t>{1});
}
