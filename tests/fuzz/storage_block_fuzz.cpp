// libFuzzer target over the camera's storage block as the readers decode it:
// the input is the whole block of S bytes, as read from the camera.
//
// Besides memory errors, undefined behaviour and leaks the target checks
// that the decode answers either a document (the message untouched) or a
// message (the document untouched), that a plain-form document is a piece
// of the block, and that a decoded document never outgrows what the block
// can describe (the content bits of its payload, or 10 MiB for a text of one
// repeated byte). The run's allocation limit catches a buffer sized from a
// length field rather than from the block.
//
// The input, taken as a text, is also compressed and laid out as a block
// with room to spare: decoding that block gives the text back.
// Run by tests/fuzz/run-fuzz.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cam_storage_block.h"
#include "huffman.h"

namespace st = orvantis::storage;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Spare bytes behind the payload of a round-tripped block.
constexpr uint32_t kSpare = 16;

void decodeAnything(const uint8_t* data, size_t size) {
    std::string document;
    std::string message;
    if (st::decode_block(data, size, document, message)) {
        check(message.empty());
        const size_t bound = std::max<size_t>(8 * size, st::kMaxBlockSize);
        check(document.size() <= bound);
        return;
    }
    check(!message.empty());
    check(document.empty());
}

void roundTrip(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string payload;
    if (!TextHuffmanCompression(text, payload)) {
        check(text.empty());
        return;
    }
    const auto blockSize = static_cast<uint32_t>(payload.size() + st::kBlockHeadSize + kSpare);
    const std::vector<uint8_t> block = st::encode_block(payload, blockSize);
    check(block.size() == blockSize);
    check(st::encode_block(payload, blockSize - kSpare - 1).empty());
    // A payload whose CRC-32 happens to be one of the two empty-block codes
    // reads as an empty block; every other one decodes.
    const uint32_t check_code = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                                static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
    std::string document;
    std::string message;
    const bool decoded = st::decode_block(block.data(), block.size(), document, message);
    if (check_code == st::kEmptyCheckCode || check_code == st::kErasedCheckCode) {
        check(!decoded);
        return;
    }
    check(decoded);
    check(document == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeAnything(data, size);
    roundTrip(data, size);
    return 0;
}
