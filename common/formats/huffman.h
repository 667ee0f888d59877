// A byte-oriented Huffman coder for texts (the camera parameter documents
// kept in a camera's storage block). The compressed form carries every
// symbol's code, so a reader rebuilds the tree from the stream alone.
#pragma once

#include <cstdint>
#include <string>

// The longest text a stream whose only symbol has the empty code may claim:
// such a stream has no content bits to bound its length, so it is held to
// the size of the camera's storage block.
constexpr uint64_t kHuffmanOneSymbolMaxLength = 0xA00000;

// A node of the compressor's code tree.
struct codenode {
    codenode* left = nullptr;
    codenode* right = nullptr;
    int64_t count = 0;
    uint8_t character = 0;
    std::string code;  // "0" and "1" characters
};

// The leaf order: a's count smaller than b's.
bool codenodecompare0(const codenode& a, const codenode& b);

// A node of the decompressor's tree.
struct translation {
    translation* zero = nullptr;
    translation* one = nullptr;
    uint8_t character = 0;
};

// Frees a decompressor tree: the zero subtree, the one subtree, the node.
void burn_tree(translation* node);

// Compresses `text` into `out`; false (out untouched) for an empty text.
// Prints the size statistics to standard output.
bool TextHuffmanCompression(const std::string& text, std::string& out);
// Decompresses `in` into `text`; false (text untouched) when the stream is
// refused: a wrong file count or flag, a stream that ends early, a code that
// leads nowhere, or a length the stream cannot hold.
bool TextHuffmanDecompression(const std::string& in, std::string& text);
