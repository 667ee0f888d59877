#include "imgproc/ImageFramePostProcess.h"

#include <utility>

namespace orvantis {

ImageFramePostProcess::ImageFramePostProcess() = default;

ImageFramePostProcess::~ImageFramePostProcess() = default;

int ImageFramePostProcess::Init(std::string text) {
    m_declaration = std::move(text);
    return 0;
}

int ImageFramePostProcess::Process(QxFrameBuffer* buffer) {
    (void)buffer;
    return 0;
}

}  // namespace orvantis
