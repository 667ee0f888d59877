#include "cam_storage_block.h"

#include <algorithm>
#include <cstring>

#include "crc32.h"
#include "huffman.h"
#include "liborvantis.h"
#include "text_file.h"

namespace orvantis::storage {

namespace {

// The little-endian word at `at`; bytes beyond `size` count as zero.
uint32_t word_at(const uint8_t* bytes, size_t size, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (at + i < size) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

void put_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The plain form's document: the text behind the check code up to its first
// zero byte (or the block's end), taken when its CRC-32 is the check code and
// it is a JSON document.
bool plain_document(const uint8_t* bytes, size_t size, uint32_t check, std::string& document) {
    if (size <= kPlainTextOffset) return false;
    const uint8_t* text = bytes + kPlainTextOffset;
    const size_t room = size - kPlainTextOffset;
    const void* zero = std::memchr(text, 0, room);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : room;
    if (crc32_bitwise(text, length, 0) != check) return false;
    std::string plain(reinterpret_cast<const char*>(text), length);
    if (!params::isValidJsonString(plain.c_str())) return false;
    document = std::move(plain);
    return true;
}

// Reads the whole block from the camera and decodes it.
bool read_document(feature_access& device, std::string& document, std::string& message) {
    uint32_t size = 0;
    if (device.GetByteArraySize(kStorageComponent, kParameterBlockFeature, &size) != QX_SUCCESS) {
        message = kMsgNoStorage;
        return false;
    }
    // Checked before the buffer is taken: a camera's size never drives a
    // larger allocation than the readers' limit.
    if (size > kMaxBlockSize) {
        message = kMsgLengthError;
        return false;
    }
    std::vector<uint8_t> buffer(std::max<size_t>(size, kBlockHeadSize), 0);
    if (device.GetByteArray(kStorageComponent, kParameterBlockFeature, buffer.data(), size) != QX_SUCCESS) {
        message = kMsgNoStorage;
        return false;
    }
    return decode_block(buffer.data(), size, document, message);
}

// The block's size for a writer: false with the reason when the camera does
// not answer, or answers a size the readers would refuse (a block that large
// is never allocated, let alone written).
bool writable_size(feature_access& device, uint32_t& size, std::string& message) {
    const QX_STATUS status = device.GetByteArraySize(kStorageComponent, kParameterBlockFeature, &size);
    if (status != QX_SUCCESS) {
        message = device.ErrorString(status);
        return false;
    }
    if (size > kMaxBlockSize) {
        message = kMsgLengthError;
        return false;
    }
    return true;
}

// Writes `payload` as the camera's block in one call; the block is untouched
// when the size cannot be read or the payload does not fit.
bool write_payload(feature_access& device, const std::string& payload, const char* too_large, std::string& message) {
    uint32_t size = 0;
    if (!writable_size(device, size, message)) return false;
    const std::vector<uint8_t> block = encode_block(payload, size);
    if (block.empty()) {
        message = too_large;
        return false;
    }
    const QX_STATUS status = device.SetByteArray(kStorageComponent, kParameterBlockFeature, block.data(), size);
    if (status != QX_SUCCESS) {
        message = device.ErrorString(status);
        return false;
    }
    return true;
}

// Compresses a document and writes it as the camera's block.
bool write_document(feature_access& device, const std::string& document, const char* too_large, std::string& message) {
    std::string payload;
    if (!TextHuffmanCompression(document, payload)) {
        message = kMsgCompressionError;
        return false;
    }
    return write_payload(device, payload, too_large, message);
}

}  // namespace

std::vector<uint8_t> encode_block(const std::string& payload, uint32_t size) {
    if (static_cast<uint64_t>(payload.size()) + kBlockHeadSize > size) return {};
    std::vector<uint8_t> block(size, 0);
    put_word(block, kCheckCodeOffset, crc32_bitwise(payload.data(), payload.size(), 0));
    put_word(block, kEncodingOffset, static_cast<uint32_t>(kEncodingTextHuffman));
    put_word(block, kPayloadLengthOffset, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), block.begin() + kBlockHeadSize);
    return block;
}

bool decode_block(const uint8_t* bytes, size_t size, std::string& document, std::string& message) {
    if (size > kMaxBlockSize) {
        message = kMsgLengthError;
        return false;
    }
    const uint32_t check = word_at(bytes, size, kCheckCodeOffset);
    if (check == kEmptyCheckCode || check == kErasedCheckCode) {
        message = kMsgEmptyBlock;
        return false;
    }
    if (plain_document(bytes, size, check, document)) return true;
    if (static_cast<int32_t>(word_at(bytes, size, kEncodingOffset)) != kEncodingTextHuffman) {
        message = kMsgUnsupportedEncoding;
        return false;
    }
    const uint32_t length = word_at(bytes, size, kPayloadLengthOffset);
    if (size < kBlockHeadSize || length > size - kBlockHeadSize) {
        message = kMsgLengthError;
        return false;
    }
    const char* payload = reinterpret_cast<const char*>(bytes) + kBlockHeadSize;
    const uint32_t computed = crc32_bitwise(payload, length, 0);
    LOG_DEBUG(liborvantis::format("crc : 0x%x, 0x%x", computed, check));
    if (computed != check) {
        message = kMsgCheckCodeError;
        return false;
    }
    std::string text;
    if (!TextHuffmanDecompression(std::string(payload, length), text)) {
        message = kMsgDecompressionError;
        return false;
    }
    document = std::move(text);
    return true;
}

bool overwrite_configs_to_storage(feature_access& device, const std::vector<orvantis_cam_configure>& cache,
                                  const params::document_identity& identity, std::string& message) {
    const std::string document = params::build_document(device, cache, identity, params::document_form::storage);
    return write_document(device, document, kMsgBlockTooLarge, message);
}

bool load_json_file_to_cam_storage(feature_access& device, const std::string& path, std::string& message) {
    const std::string text = read_text_file(path);
    // A zero byte would end the text the check reads before the text stored.
    if (text.find('\0') != std::string::npos || !params::isValidJsonString(text.c_str())) {
        message = kMsgIncorrectJsonFile;
        return false;
    }
    return write_document(device, text, kMsgFileTooLarge, message);
}

bool load_parameters_from_storage(feature_access& device, config_cache_ref cache, std::string& message) {
    std::string document;
    if (!read_document(device, document, message)) return false;
    if (!params::isValidJsonString(document.c_str())) {
        message = kMsgIncorrectJsonData;
        return false;
    }
    std::vector<ErrFeatInfo> failed;
    params::Json_parse(device, cache, document.c_str(), failed);
    if (!failed.empty()) {
        message = params::failure_report(failed);
        return false;
    }
    return true;
}

bool create_json_file_from_cam_storage(feature_access& device, const std::string& path, std::string& message) {
    std::string document;
    if (!read_document(device, document, message)) return false;
    switch (save_file_atomically(path, document)) {
    case save_result::saved:
        return true;
    case save_result::cannot_create:
        message = kMsgCreateFileError;
        return false;
    case save_result::write_failed:
        break;
    }
    message = kMsgWriteFileError + path;
    return false;
}

bool erase_cam_storage(feature_access& device, std::string& message) {
    uint32_t size = 0;
    if (!writable_size(device, size, message)) return false;
    const std::vector<uint8_t> zeros(std::max<size_t>(size, 1), 0);
    const QX_STATUS status = device.SetByteArray(kStorageComponent, kParameterBlockFeature, zeros.data(), size);
    if (status != QX_SUCCESS) {
        message = device.ErrorString(status);
        return false;
    }
    return true;
}

}  // namespace orvantis::storage
