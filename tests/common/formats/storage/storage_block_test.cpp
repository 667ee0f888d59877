// The camera's storage block against an in-memory camera: how the readers
// decode and refuse a block, the plain form they also take, and the writers
// that lay a block out in one write or leave the camera's block untouched.
#include <gtest/gtest.h>

#include <QXApi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FeatureStore.h"
#include "TempDir.h"
#include "cam_storage_block.h"
#include "crc32.h"
#include "huffman.h"
#include "liborvantis.h"

namespace st = orvantis::storage;

namespace {

constexpr uint32_t kStorage = st::kStorageComponent;
constexpr uint32_t kBlock = st::kParameterBlockFeature;
constexpr uint32_t kDepth = 0x00010000;
constexpr uint32_t kExposure = 0x1001;  // an integer feature
constexpr uint32_t kGain = 0x2002;      // a float feature
constexpr uint32_t kBlockSize = 512;    // S of the test camera

constexpr char kDocument[] =
    "{\"component\": [{\"id\": \"0x00010000\", \"desc\": \"depth\", \"feature\": "
    "[{\"name\": \"Exposure\", \"id\": \"0x00001001\", \"value\": 321}]}]}";

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
    return value;
}

uint32_t crcOf(const std::string& bytes) { return crc32_bitwise(bytes.data(), bytes.size(), 0); }

std::string compressed(const std::string& text) {
    std::string payload;
    EXPECT_TRUE(TextHuffmanCompression(text, payload));
    return payload;
}

// A block of `size` bytes: head fields as given, then `payload`, then zeros.
std::vector<uint8_t> block(uint32_t check, int32_t encoding, uint32_t length, const std::string& payload,
                           size_t size = kBlockSize) {
    std::vector<uint8_t> bytes(size, 0);
    putWord(bytes, 0, check);
    putWord(bytes, 4, static_cast<uint32_t>(encoding));
    putWord(bytes, 8, length);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 12);
    return bytes;
}

// A block as the writers lay out `text`.
std::vector<uint8_t> goodBlock(const std::string& text, size_t size = kBlockSize) {
    const std::string payload = compressed(text);
    return block(crcOf(payload), 0, static_cast<uint32_t>(payload.size()), payload, size);
}

// The plain form: the text's check code, the text, a zero byte, `tail`.
std::vector<uint8_t> plainBlock(const std::string& text, uint32_t check, const std::string& tail = "") {
    std::vector<uint8_t> bytes(kBlockSize, 0);
    putWord(bytes, 0, check);
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    std::copy(tail.begin(), tail.end(), bytes.begin() + 4 + text.size() + 1);
    return bytes;
}

// A camera with a storage block of `size` bytes holding `content`, and the
// depth features the test documents name.
struct Camera {
    // Without `storage`, calls on the block answer "not implemented".
    explicit Camera(std::vector<uint8_t> content, uint32_t size = kBlockSize, bool storage = true) {
        store.missingStatus = QX_ERR_NOT_IMPLEMENTED;
        if (storage) store.addByteArray(kStorage, kBlock, size);
        if (storage && !content.empty()) store.setBytes(kStorage, kBlock, std::move(content));
        store.add(kDepth, kExposure, "Exposure");
        store.add(kDepth, kGain, "Gain");
    }
    std::vector<uint8_t> content() const { return *store.bytes(kStorage, kBlock); }

    vxtest::FeatureStore store;
    std::vector<orvantis_cam_configure> entries;
    std::vector<QX_FEAT_BIND> binds;
    orvantis::config_cache_ref cache{entries, binds};
};

}  // namespace

// Every refusal of the readers, in their order, with both size bounds; a
// reader never writes to the camera, and both readers refuse a block alike.
TEST(StorageBlockRead, RefusesEachDamageWithItsMessage) {
    const std::string payload = compressed(kDocument);
    const auto length = static_cast<uint32_t>(payload.size());
    const std::string notHuffman = payload.substr(0, 3);  // ends inside its symbol table
    std::vector<uint8_t> oversized(st::kMaxBlockSize + 1, 0);
    putWord(oversized, 0, 0x1234);

    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        uint32_t size;
        const char* message;
    };
    const Case cases[] = {
        {"all zero (erased)", {}, kBlockSize, st::kMsgEmptyBlock},
        {"check code all ones", block(0xFFFFFFFF, 0, length, payload), kBlockSize, st::kMsgEmptyBlock},
        {"encoding 1", block(crcOf(payload), 1, length, payload), kBlockSize, st::kMsgUnsupportedEncoding},
        {"payload one byte beyond the block", block(crcOf(payload), 0, kBlockSize - 11, payload), kBlockSize,
         st::kMsgLengthError},
        {"payload length 0xFFFFFFFF", block(crcOf(payload), 0, 0xFFFFFFFF, payload), kBlockSize, st::kMsgLengthError},
        {"block larger than 10 MiB", oversized, st::kMaxBlockSize + 1, st::kMsgLengthError},
        {"block smaller than its head", {0x34, 0x12, 0, 0, 0, 0, 0, 0}, 8, st::kMsgLengthError},
        {"check code of other bytes", block(crcOf(payload) ^ 1, 0, length, payload), kBlockSize,
         st::kMsgCheckCodeError},
        {"not a Huffman stream", block(crcOf(notHuffman), 0, 3, notHuffman), kBlockSize, st::kMsgDecompressionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(c.content, c.size);
        const std::vector<uint8_t> before = camera.content();
        std::string message = "before";
        EXPECT_FALSE(st::load_parameters_from_storage(camera.store, camera.cache, message));
        EXPECT_EQ(c.message, message);
        vxtest::TempDir dir("vx-storage");
        message = "before";
        EXPECT_FALSE(st::create_json_file_from_cam_storage(camera.store, dir.file("out.json"), message));
        EXPECT_EQ(c.message, message);
        EXPECT_FALSE(dir.exists("out.json"));
        EXPECT_TRUE(camera.store.writes.empty());
        EXPECT_EQ(before, camera.content());
    }

    Camera noStorage({}, 0, false);
    std::string message;
    EXPECT_FALSE(st::load_parameters_from_storage(noStorage.store, noStorage.cache, message));
    EXPECT_EQ(st::kMsgNoStorage, message);
}

// The largest block and a payload that fills it to the last byte are read.
TEST(StorageBlockRead, TakesABlockFilledToItsSizeLimit) {
    const std::string payload = compressed(kDocument);
    const auto size = static_cast<uint32_t>(12 + payload.size());
    for (uint32_t s : {size, st::kMaxBlockSize}) {
        SCOPED_TRACE(s);
        Camera camera(goodBlock(kDocument, s), s);
        std::string message = "kept";
        EXPECT_TRUE(st::load_parameters_from_storage(camera.store, camera.cache, message));
        EXPECT_EQ("kept", message);
        EXPECT_EQ(321, camera.store.intValue(kDepth, kExposure));
    }
}

// A decoded text that is not a document is refused by the loader; a feature
// the camera refuses ends in the failure list; the copy to a file takes any
// text as it is.
TEST(StorageBlockRead, LoaderChecksTheDocumentAndReportsRefusedFeatures) {
    Camera notJson(goodBlock("{\"component\": "));
    std::string message;
    EXPECT_FALSE(st::load_parameters_from_storage(notJson.store, notJson.cache, message));
    EXPECT_EQ(st::kMsgIncorrectJsonData, message);
    vxtest::TempDir dir("vx-storage");
    EXPECT_TRUE(st::create_json_file_from_cam_storage(notJson.store, dir.file("copy.json"), message));
    EXPECT_EQ("{\"component\": ", dir.read("copy.json"));

    Camera refusing(goodBlock(kDocument));
    refusing.store.refuse(kDepth, kExposure, QX_ERR_NOT_PERMITTED);
    EXPECT_FALSE(st::load_parameters_from_storage(refusing.store, refusing.cache, message));
    EXPECT_EQ("Err feat info:\n     comp: 00010000, feat: 00001001\n", message);
}

// A file that cannot be created: the copy fails and creates nothing.
TEST(StorageBlockRead, CopyIntoAMissingFolderFails) {
    Camera camera(goodBlock(kDocument));
    vxtest::TempDir dir("vx-storage");
    std::string message;
    EXPECT_FALSE(st::create_json_file_from_cam_storage(camera.store, dir.file("missing/copy.json"), message));
    EXPECT_EQ(st::kMsgCreateFileError, message);
    EXPECT_FALSE(dir.exists("missing"));
}

// The plain form is taken when the check code is the CRC-32 of its text (to
// the first zero byte, or to the block's end); with another check code the
// text's first bytes read as an unknown encoding.
TEST(StorageBlockRead, TakesThePlainFormWithItsCheckCode) {
    const std::string text = kDocument;
    Camera plain(plainBlock(text, crcOf(text), "trailing bytes"));
    std::string message = "kept";
    EXPECT_TRUE(st::load_parameters_from_storage(plain.store, plain.cache, message));
    EXPECT_EQ("kept", message);
    EXPECT_EQ(321, plain.store.intValue(kDepth, kExposure));
    vxtest::TempDir dir("vx-storage");
    EXPECT_TRUE(st::create_json_file_from_cam_storage(plain.store, dir.file("plain.json"), message));
    EXPECT_EQ(text, dir.read("plain.json"));

    // The text runs to the block's end: no zero byte behind it.
    const auto fullSize = static_cast<uint32_t>(4 + text.size());
    std::vector<uint8_t> full = plainBlock(text, crcOf(text));
    full.resize(fullSize);
    Camera unterminated(full, fullSize);
    EXPECT_TRUE(st::create_json_file_from_cam_storage(unterminated.store, dir.file("full.json"), message));
    EXPECT_EQ(text, dir.read("full.json"));

    Camera wrong(plainBlock(text, crcOf(text) + 1));
    EXPECT_FALSE(st::load_parameters_from_storage(wrong.store, wrong.cache, message));
    EXPECT_EQ(st::kMsgUnsupportedEncoding, message);
    EXPECT_FALSE(wrong.store.intValue(kDepth, kExposure).has_value());
}

// One flipped payload byte: the check code no longer fits, and the debug log
// names the computed and the stored code.
TEST(StorageBlockRead, FlippedPayloadByteFailsTheCheckCode) {
    std::vector<uint8_t> bytes = goodBlock(kDocument);
    const uint32_t stored = wordAt(bytes, 0);
    bytes[12 + 3] ^= 0x10;
    const std::string flipped(bytes.begin() + 12, bytes.begin() + 12 + wordAt(bytes, 8));
    Camera camera(bytes);

    vxtest::TempDir dir("vx-storage-log");
    liborvantis::log_to_file(QX_LOG_SEVERITY_DEBUG, dir.file("viewer.log").c_str());
    std::string message;
    EXPECT_FALSE(st::load_parameters_from_storage(camera.store, camera.cache, message));
    liborvantis::reset_logger();
    EXPECT_EQ(st::kMsgCheckCodeError, message);
    const std::string line = liborvantis::format("crc : 0x%x, 0x%x", crcOf(flipped), stored);
    EXPECT_NE(std::string::npos, dir.read("viewer.log").find(line)) << dir.read("viewer.log");
}

// The byte-level decode reads only the bytes it is given (the sanitizer
// build checks it): missing head bytes count as zero.
TEST(StorageBlockRead, DecodeOfBlocksShorterThanTheHead) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x07};
    const char* expected[] = {st::kMsgEmptyBlock,  st::kMsgLengthError, st::kMsgLengthError,
                              st::kMsgLengthError, st::kMsgLengthError, st::kMsgUnsupportedEncoding};
    for (size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + size);
        std::string document = "none";
        std::string message;
        EXPECT_FALSE(st::decode_block(exact.data(), exact.size(), document, message));
        EXPECT_EQ(expected[size], message);
        EXPECT_EQ("none", document);
    }
}

// The writers lay out the whole block in one write of exactly S bytes: the
// CRC-32 of the payload, encoding 0, its length, the payload, zeros.
TEST(StorageBlockWrite, LaysOutTheBlockInOneWrite) {
    vxtest::TempDir dir("vx-storage");
    dir.write("params.json", kDocument);
    Camera camera({});
    std::string message = "kept";
    ASSERT_TRUE(st::load_json_file_to_cam_storage(camera.store, dir.file("params.json"), message));
    EXPECT_EQ("kept", message);
    ASSERT_EQ(1u, camera.store.writes.size());
    const std::vector<uint8_t>& written = camera.store.writes[0].bytes;
    ASSERT_EQ(kBlockSize, written.size());
    const uint32_t length = wordAt(written, 8);
    ASSERT_LE(12 + length, kBlockSize);
    const std::string payload(written.begin() + 12, written.begin() + 12 + length);
    EXPECT_EQ(crcOf(payload), wordAt(written, 0));
    EXPECT_EQ(0u, wordAt(written, 4));
    std::string text;
    ASSERT_TRUE(TextHuffmanDecompression(payload, text));
    EXPECT_EQ(kDocument, text) << "the file's text as read";
    EXPECT_EQ(std::vector<uint8_t>(kBlockSize - 12 - length, 0),
              std::vector<uint8_t>(written.begin() + 12 + length, written.end()));

    EXPECT_TRUE(st::erase_cam_storage(camera.store, message));
    EXPECT_EQ(std::vector<uint8_t>(kBlockSize, 0), camera.content());
    EXPECT_FALSE(st::load_parameters_from_storage(camera.store, camera.cache, message));
    EXPECT_EQ(st::kMsgEmptyBlock, message);
}

// A block one byte larger than the feature is refused before any write, with
// each writer's message; one that fits exactly is written.
TEST(StorageBlockWrite, BlockBeyondTheFeatureLeavesItUntouched) {
    vxtest::TempDir dir("vx-storage");
    dir.write("params.json", kDocument);
    const std::vector<orvantis_cam_configure> cache = {orvantis::word_config(kDepth, kExposure, 5)};
    const orvantis::params::document_identity identity{"OV-D1", "SN-77", "1.2.3", "2026-01-02 03:04:05"};
    Camera probe({});
    const std::string document =
        orvantis::params::build_document(probe.store, cache, identity, orvantis::params::document_form::storage);

    struct Case {
        const char* name;
        size_t payload;
        const char* tooLarge;
        std::function<bool(vxtest::FeatureStore&, std::string&)> write;
    };
    const Case cases[] = {
        {"current parameters", compressed(document).size(), st::kMsgBlockTooLarge,
         [&](vxtest::FeatureStore& store, std::string& message) {
             return st::overwrite_configs_to_storage(store, cache, identity, message);
         }},
        {"parameter file", compressed(kDocument).size(), st::kMsgFileTooLarge,
         [&](vxtest::FeatureStore& store, std::string& message) {
             return st::load_json_file_to_cam_storage(store, dir.file("params.json"), message);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fits = static_cast<uint32_t>(c.payload + 12);
        Camera small(std::vector<uint8_t>(fits - 1, 0xA5), fits - 1);
        std::string message = "kept";
        EXPECT_FALSE(c.write(small.store, message));
        EXPECT_EQ(c.tooLarge, message);
        EXPECT_TRUE(small.store.writes.empty());
        EXPECT_EQ(std::vector<uint8_t>(fits - 1, 0xA5), small.content());

        Camera exact({}, fits);
        message = "kept";
        EXPECT_TRUE(c.write(exact.store, message));
        EXPECT_EQ("kept", message);
        ASSERT_EQ(1u, exact.store.writes.size());
        EXPECT_EQ(fits, exact.store.writes[0].bytes.size());
    }
}

// Refusals before the write: a file that is not a document, the camera's
// refusals with their status text (the erase meets the same). The block
// keeps its bytes.
TEST(StorageBlockWrite, RefusalsLeaveTheBlockAsItWas) {
    vxtest::TempDir dir("vx-storage");
    dir.write("good.json", kDocument);
    dir.write("broken.json", "{\"component\": [] // note");
    dir.write("zero.json", std::string("{}\0{", 4));
    const std::vector<uint8_t> marked(kBlockSize, 0x5A);
    vxtest::FeatureStore texts;

    struct Case {
        const char* name;
        const char* file;
        bool storage;       // the camera has the storage block
        bool refuseWrites;  // and refuses writes to it
        std::string message;
        bool eraseToo;  // the erase fails with the same message
    };
    const Case cases[] = {
        {"missing file", "missing.json", true, false, st::kMsgIncorrectJsonFile, false},
        {"comment in the file", "broken.json", true, false, st::kMsgIncorrectJsonFile, false},
        {"zero byte in the file", "zero.json", true, false, st::kMsgIncorrectJsonFile, false},
        {"no storage component", "good.json", false, false, texts.ErrorString(QX_ERR_NOT_IMPLEMENTED), true},
        {"write refused", "good.json", true, true, texts.ErrorString(QX_ERR_NOT_PERMITTED), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(marked, kBlockSize, c.storage);
        if (c.refuseWrites) camera.store.refuse(kStorage, kBlock, QX_ERR_NOT_PERMITTED);
        std::string message;
        EXPECT_FALSE(st::load_json_file_to_cam_storage(camera.store, dir.file(c.file), message));
        EXPECT_EQ(c.message, message);
        if (c.eraseToo) {
            message.clear();
            EXPECT_FALSE(st::erase_cam_storage(camera.store, message));
            EXPECT_EQ(c.message, message);
        }
        if (c.storage) {
            EXPECT_EQ(marked, camera.content());
        }
    }
}

// A camera that answers a block larger than the readers take: no writer
// allocates or writes it.
TEST(StorageBlockWrite, BlockLargerThanTheReadersTakeIsNeverWritten) {
    vxtest::TempDir dir("vx-storage");
    dir.write("params.json", kDocument);
    const std::vector<orvantis_cam_configure> cache = {orvantis::word_config(kDepth, kExposure, 5)};
    const orvantis::params::document_identity identity{"OV-D1", "SN-77", "1.2.3", "2026-01-02 03:04:05"};
    Camera camera({}, st::kMaxBlockSize + 1);
    const std::function<bool(std::string&)> writers[] = {
        [&](std::string& m) { return st::overwrite_configs_to_storage(camera.store, cache, identity, m); },
        [&](std::string& m) { return st::load_json_file_to_cam_storage(camera.store, dir.file("params.json"), m); },
        [&](std::string& m) { return st::erase_cam_storage(camera.store, m); },
    };
    for (const auto& write : writers) {
        std::string message;
        EXPECT_FALSE(write(message));
        EXPECT_EQ(st::kMsgLengthError, message);
    }
    EXPECT_TRUE(camera.store.writes.empty());
}
