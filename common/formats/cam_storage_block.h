// The camera's storage block: one parameter document kept in a byte-array
// feature of the camera's storage component, compressed with the text
// Huffman coder and guarded by a CRC-32; its writers, readers and erase.
//
// Layout as the writers make it (integers little-endian): check code (CRC-32
// of the payload), encoding (0: text Huffman stream), payload length, the
// payload, zeros up to the feature's size. The readers also take a plain
// form: the CRC-32 of a text, then the text up to its first zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ParametersParse.h"
#include "cam_configure.h"
#include "feature_access.h"

namespace orvantis::storage {

inline constexpr uint32_t kStorageComponent = 0x2000000;
inline constexpr uint32_t kParameterBlockFeature = 0x600A;

// Field offsets of the block and the size of its head.
inline constexpr size_t kCheckCodeOffset = 0;
inline constexpr size_t kEncodingOffset = 4;
inline constexpr size_t kPayloadLengthOffset = 8;
inline constexpr size_t kBlockHeadSize = 12;
// The plain form's text starts behind its check code.
inline constexpr size_t kPlainTextOffset = 4;
// The only encoding the block defines: a text Huffman stream.
inline constexpr int32_t kEncodingTextHuffman = 0;
// Check codes of an empty or erased block.
inline constexpr uint32_t kEmptyCheckCode = 0;
inline constexpr uint32_t kErasedCheckCode = 0xFFFFFFFF;
// The largest block the readers take (10 MiB).
inline constexpr uint32_t kMaxBlockSize = 0xA00000;

// The messages of the block's operations.
inline constexpr char kMsgCompressionError[] = "Huffman compression error.";
inline constexpr char kMsgBlockTooLarge[] = "The data volume exceeds the limit and cannot be written";
inline constexpr char kMsgFileTooLarge[] = "The configuration file is too large.";
inline constexpr char kMsgIncorrectJsonFile[] = "Incorrect json file.";
inline constexpr char kMsgNoStorage[] = "The device does not support storage component.";
inline constexpr char kMsgEmptyBlock[] = "Check code is invalid, maybe the data in the storage area is empty.";
inline constexpr char kMsgUnsupportedEncoding[] = "Unsupported encoding format.";
inline constexpr char kMsgLengthError[] = "Storage data length error.";
inline constexpr char kMsgCheckCodeError[] = "Storage area data check failed (check code error).";
inline constexpr char kMsgDecompressionError[] = "Huffman decompression error.";
inline constexpr char kMsgIncorrectJsonData[] = "Incorrect json data.";
inline constexpr char kMsgCreateFileError[] = "Create json file error";
inline constexpr char kMsgWriteFileError[] = "Fail to write file: ";

// The block of `size` bytes that carries `payload` (a compressed document);
// empty when the payload and the head do not fit.
std::vector<uint8_t> encode_block(const std::string& payload, uint32_t size);

// The document in the `size` bytes of a block as read from the camera: true
// with the text in `document`, or false with the reason in `message`. Reads
// nothing beyond `size` bytes.
bool decode_block(const uint8_t* bytes, size_t size, std::string& document, std::string& message);

// The parameter actions over the seam; each false with the reason in
// `message` (left as it was on success).
bool overwrite_configs_to_storage(feature_access& device, const std::vector<orvantis_cam_configure>& cache,
                                  const params::document_identity& identity, std::string& message);
bool load_json_file_to_cam_storage(feature_access& device, const std::string& path, std::string& message);
bool load_parameters_from_storage(feature_access& device, config_cache_ref cache, std::string& message);
bool create_json_file_from_cam_storage(feature_access& device, const std::string& path, std::string& message);
bool erase_cam_storage(feature_access& device, std::string& message);

}  // namespace orvantis::storage
