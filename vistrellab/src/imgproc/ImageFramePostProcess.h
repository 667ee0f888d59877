// The frame post-process chain a camera runs on every fetched frame. The
// descriptor declares it (its "intpf" element: base64 text of stage records);
// the stages change pixels in place inside the application's buffer.
//
// No stage kind is built yet: a declaration is kept as text and the chain
// stays empty, so fetched frames pass unchanged.
#pragma once

#include <string>

namespace orvantis {

class QxFrameBuffer;

class ImageFramePostProcess {
public:
    // An empty chain.
    ImageFramePostProcess();
    // Deletes every stage.
    ~ImageFramePostProcess();
    ImageFramePostProcess(const ImageFramePostProcess&) = delete;
    ImageFramePostProcess& operator=(const ImageFramePostProcess&) = delete;

    // Rebuilds the chain from a declaration text. Any text is accepted;
    // returns 0.
    int Init(std::string text);

    // Runs every stage, in chain order, on a full buffer. Takes no lock and
    // runs on the fetching thread. Always 0.
    int Process(QxFrameBuffer* buffer);

    // The declaration the chain was last built from; empty before the first
    // Init.
    const std::string& declaration() const { return m_declaration; }

private:
    std::string m_declaration;
};

}  // namespace orvantis
