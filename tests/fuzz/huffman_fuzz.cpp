// Fuzz target: the text Huffman coder. Every input is decompressed (it must
// be refused or give a text no longer than the stream can back, never crash,
// throw or leak), and every non-empty input, taken as a text, must come back
// unchanged through compression and decompression.
// Run by tests/fuzz/run-fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "huffman.h"

namespace {

constexpr uint64_t kBitsPerByte = 8;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

// The compressor prints its size statistics on every call; libFuzzer reports
// on standard error, so standard output goes to /dev/null.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string untouched = "untouched";
    std::string text = untouched;
    if (TextHuffmanDecompression(input, text)) {
        check(text.size() <= uint64_t(size) * kBitsPerByte || text.size() <= kHuffmanOneSymbolMaxLength);
    } else {
        check(text == untouched);
    }

    std::string stream = untouched;
    if (input.empty()) {
        check(!TextHuffmanCompression(input, stream));
        check(stream == untouched);
        return 0;
    }
    check(TextHuffmanCompression(input, stream));
    std::string back;
    check(TextHuffmanDecompression(stream, back));
    check(back == input);
    return 0;
}
