// The parameter document written from a feature-write cache: its exact
// text in both forms, feature names as the camera reports them, and a
// document read back into a camera giving the same cache.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "FeatureStore.h"
#include "ParametersParse.h"
#include "ScopedEnv.h"

namespace params = orvantis::params;

namespace {

// The top bit is set, so the id has to stay unsigned. As a signed number it would be negative and
// sort before the others, while the storage form lists it last.
constexpr uint32_t kDevice = 0x80000000u;
constexpr uint32_t kDepth = 0x10000u;
// Not one of the six components a file carries; the storage form lists it with the description
// "unknown".
constexpr uint32_t kStorage = 0x2000000u;

// The timestamp is passed in as text, so the documents can be compared character by character
// whatever the clock says.
const params::document_identity kIdentity{"OV-D1", "SN-77", "1.2.3", "2026-12-17 20:00:00"};

// The cast keeps the bit pattern: -5 goes in as 0xFFFFFFFB and has to come out of the document as
// -5.
orvantis_cam_configure word(uint32_t component, uint32_t feature, int32_t value) {
    return orvantis::word_config(component, feature, static_cast<uint32_t>(value));
}

// A cache in the order of first writes (depth before device), each kind of
// entry once, and a store that names its features.
struct CachedCamera {
    // Each entry tries one rule of the writer: a negative integer, a whole and a fractional float,
    // a byte array with and without content, a feature whose name cannot be read, and a name that
    // needs escaping.
    CachedCamera() {
        store.add(kDepth, 0x1001, "Exposure");
        store.add(kDepth, 0x2002, "Gain");
        store.add(kDepth, 0x2003, "Offset");
        store.add(kDepth, 0x6004, "Lut");
        store.add(kDevice, 0x3005, "Mode");
        store.add(kDevice, 0x4006, "Laser");
        // With its info hidden the feature has no name to report. The document must still carry
        // its id and value, with "" as the name.
        store.hideInfo(kDevice, 0x4006);
        store.add(kDevice, 0x6007, "q\"\\\x1f");
        const uint8_t lut[] = {1, 2, 255};
        cache = {
            word(kDepth, 0x1001, -5),
            orvantis::float_config(kDepth, 0x2002, 1.0f),
            orvantis::float_config(kDepth, 0x2003, 0.1f),
            orvantis::bytearray_config(kDepth, 0x6004, lut, 3),
            word(kDevice, 0x3005, 2),
            orvantis::bool_config(kDevice, 0x4006, true),
            orvantis::bytearray_config(kDevice, 0x6007, nullptr, 0),
        };
    }
    vxtest::FeatureStore store;
    std::vector<orvantis_cam_configure> cache;
};

// The device component comes first although depth was cached first, and within a component the
// features keep their cache order. A whole float keeps its ".0", and 0.1f appears as
// 0.10000000149011612, the double that equals the float exactly. The text ends with a line feed.
const char* const kGoldenFile = R"({
    "model": "OV-D1",
    "sn": "SN-77",
    "version": "1.2.3",
    "timestamp": "2026-12-17 20:00:00",
    "component": [
        {
            "id": "0x80000000",
            "desc": "device",
            "feature": [
                {
                    "name": "Mode",
                    "id": "0x00003005",
                    "value": 2
                },
                {
                    "name": "",
                    "id": "0x00004006",
                    "value": true
                },
                {
                    "name": "q\"\\\u001F",
                    "id": "0x00006007",
                    "value": []
                }
            ]
        },
        {
            "id": "0x00010000",
            "desc": "depth",
            "feature": [
                {
                    "name": "Exposure",
                    "id": "0x00001001",
                    "value": -5
                },
                {
                    "name": "Gain",
                    "id": "0x00002002",
                    "value": 1.0
                },
                {
                    "name": "Offset",
                    "id": "0x00002003",
                    "value": 0.10000000149011612
                },
                {
                    "name": "Lut",
                    "id": "0x00006004",
                    "value": [
                        1,
                        2,
                        255
                    ]
                }
            ]
        }
    ]
}
)";

// Written without the final line feed, as the storage form has it; the test of the file form adds
// one.
const char* const kGoldenEmpty = R"({
    "model": "OV-D1",
    "sn": "SN-77",
    "version": "1.2.3",
    "timestamp": "2026-12-17 20:00:00",
    "component": []
})";

}  // namespace

TEST(ParameterDocument, FileFormIsTheExactPrettyText) {
    CachedCamera camera;
    EXPECT_EQ(params::build_document(camera.store, camera.cache, kIdentity, params::document_form::file), kGoldenFile);
}

// With nothing cached the two forms differ only in the final line feed, and the identity fields
// are still written.
TEST(ParameterDocument, EmptyCacheGivesAnEmptyComponentList) {
    vxtest::FeatureStore store;
    EXPECT_EQ(params::build_document(store, {}, kIdentity, params::document_form::file),
              std::string(kGoldenEmpty) + "\n");
    EXPECT_EQ(params::build_document(store, {}, kIdentity, params::document_form::storage), kGoldenEmpty);
}

TEST(ParameterDocument, StorageFormListsEveryComponentInAscendingIdOrderWithoutFinalLineFeed) {
    vxtest::FeatureStore store;
    // The cache order is neither ascending nor the file's order, so both results below must come
    // from the writer's own sorting.
    const std::vector<orvantis_cam_configure> cache = {word(kDevice, 0x1001, 1), word(kStorage, 0x1002, 2),
                                                       word(0x400000u, 0x1003, 3), word(kDepth, 0x1004, 4)};

    const std::string storage = params::build_document(store, cache, kIdentity, params::document_form::storage);
    // Must be fatal: calling back() on an empty string is undefined.
    ASSERT_FALSE(storage.empty());
    EXPECT_EQ(storage.back(), '}');
    rapidjson::Document parsed;
    parsed.Parse(storage.c_str());
    ASSERT_FALSE(parsed.HasParseError());
    std::vector<std::string> order;
    for (const auto& component : parsed["component"].GetArray()) {
        // Joins id and description, so one comparison covers the order, the eight-digit ids and
        // the names.
        order.push_back(std::string(component["id"].GetString()) + " " + component["desc"].GetString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0x00010000 depth", "0x00400000 laser", "0x02000000 unknown",
                                               "0x80000000 device"}));

    // A file carries the six known components only, device first.
    const std::string file = params::build_document(store, cache, kIdentity, params::document_form::file);
    // The storage component is left out of a file although its write is in the cache.
    EXPECT_EQ(file.find("0x02000000"), std::string::npos);
    EXPECT_LT(file.find("\"device\""), file.find("\"depth\""));
    EXPECT_LT(file.find("\"depth\""), file.find("\"laser\""));
}

TEST(ParameterDocument, TimestampIsLocalTime) {
    {
        // Fixes the zone for this block, since the expected text depends on it. The C library
        // takes up the change through tzset().
        vxtest::ScopedEnv tz("TZ", "UTC");
        tzset();
        // 86400 seconds lead to 2 January, 3600 to one o'clock, and 62 to one minute and two
        // seconds.
        EXPECT_EQ(params::document_timestamp(86400 + 3600 + 62), "1970-01-02 01:01:02");
    }
    // Runs after the block has ended, so the tests that follow do not keep the UTC setting.
    tzset();
}

// Written, read back and applied to a camera with the same features, a
// document rebuilds the cache it came from. A 32-byte name cut inside a
// two-byte character is kept as the camera gave it.
TEST(ParameterDocument, DocumentAppliedToAnotherCameraRebuildsTheCache) {
    CachedCamera camera;
    // 31 letters and a two-byte character make 33 bytes, one more than the field holds.
    const std::string cut = std::string(31, 'n') + "\xc3\xa9";  // the 32-byte field keeps 0xC3 only
    camera.store.add(kDepth, 0x1008, cut);
    camera.cache.push_back(word(kDepth, 0x1008, 7));
    const std::string text =
        params::build_document(camera.store, camera.cache, kIdentity, params::document_form::storage);
    // The stray byte 0xC3 is not valid UTF-8, and the validator has to accept it, or the camera's
    // own document could not be read back.
    ASSERT_TRUE(params::isValidJsonString(text.c_str()));
    EXPECT_NE(text.find("\"" + cut.substr(0, 32) + "\""), std::string::npos);

    vxtest::FeatureStore other;
    // The second camera gets the same ids but no names, so the reader must find features by id
    // alone.
    for (const orvantis_cam_configure& entry : camera.cache) other.add(entry.component, entry.feature);
    std::vector<orvantis_cam_configure> rebuilt;
    const std::vector<QX_FEAT_BIND> binds;
    std::vector<ErrFeatInfo> failed;
    EXPECT_TRUE(params::Json_parse(other, {rebuilt, binds}, text.c_str(), failed));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(other.intValue(kDepth, 0x1008), 7);
    // An exact comparison: the digits written for the float must read back as the same float.
    EXPECT_EQ(other.floatValue(kDepth, 0x2003), 0.1f);
    EXPECT_EQ(other.bytes(kDepth, 0x6004), (std::vector<uint8_t>{1, 2, 255}));
    // Equal sizes, together with every entry being found below, rule out additions and losses. The
    // order is not compared, because the document groups the entries by component and so changes
    // it.
    ASSERT_EQ(rebuilt.size(), camera.cache.size());
    for (const orvantis_cam_configure& entry : camera.cache) {
        bool found = false;
        for (const orvantis_cam_configure& got : rebuilt) {
            if (got.component == entry.component && got.feature == entry.feature) {
                found = true;
                EXPECT_EQ(got.bytes, entry.bytes) << std::hex << entry.component << " " << entry.feature;
            }
        }
        EXPECT_TRUE(found) << std::hex << entry.component << " " << entry.feature;
    }
}

// No number form exists for a float that is not finite: it is written as
// null, which the reader then refuses as a wrong type.
TEST(ParameterDocument, NonFiniteFloatIsWrittenAsNullAndRefusedOnRead) {
    vxtest::FeatureStore store;
    // The store knows the feature, so the refusal below is about the value and not about the id.
    store.add(kDepth, 0x2001, "Gain");
    const std::vector<orvantis_cam_configure> cache = {
        orvantis::float_config(kDepth, 0x2001, std::numeric_limits<float>::quiet_NaN())};
    const std::string text = params::build_document(store, cache, kIdentity, params::document_form::file);
    EXPECT_NE(text.find("\"value\": null"), std::string::npos);

    std::vector<orvantis_cam_configure> rebuilt;
    const std::vector<QX_FEAT_BIND> binds;
    std::vector<ErrFeatInfo> failed;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(params::Json_parse(store, {rebuilt, binds}, text.c_str(), failed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "comp id: 0x10000  feat id: 0x2001 write err : -1001\n");
    EXPECT_EQ(failed, (std::vector<ErrFeatInfo>{{kDepth, 0x2001}}));
    // The null is refused before the store is asked, so the camera keeps the gain it had.
    EXPECT_TRUE(store.writes.empty());
}
