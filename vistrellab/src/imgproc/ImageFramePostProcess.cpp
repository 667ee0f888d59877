/*
 * Turns a base64 declaration into an ordered list of stages and runs them over frame buffers. Init
 * decodes the text, walks the bytes record by record and lets each new stage read its own
 * parameters and report their length, which is how the next record is found. Process and stages()
 * then work on that list under the same mutex, so a rebuild cannot delete a stage while a frame
 * passes through it.
 */
#include "imgproc/ImageFramePostProcess.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include <new>
#include <sstream>
#include <utility>

#include "QXApi.h"
#include "imgproc/SpeckleFilterPostProcess.h"
#include "imgproc/TofPhasetoIrPostProcess.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr int kLogWarning = 4;

// Decodes base64 text; false when the decoder refuses it.
bool decodeBase64(const std::string& text, std::string& bytes) {
    std::istringstream source(text);
    Poco::Base64Decoder decoder(source);
    char chunk[256];
    try {
        // A short last read sets fail but still delivers bytes, so gcount keeps the loop going:
        // 300 decoded bytes arrive as 256, then 44, and the next read yields 0 and ends it.
        while (decoder.read(chunk, sizeof(chunk)) || decoder.gcount() > 0) {
            bytes.append(chunk, static_cast<std::size_t>(decoder.gcount()));
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    // The last read stops short at the end of the data (fail and eof); a
    // decoding error leaves the stream bad.
    return !decoder.bad() && (!decoder.fail() || decoder.eof());
}

std::unique_ptr<PostProcessStage> makeStage(unsigned char type) {
    switch (static_cast<PostProcessKind>(type)) {
    case PostProcessKind::SpeckleFilter:
        return std::make_unique<PostSpeckleFilter>();
    case PostProcessKind::TofPhaseToIr:
        return std::make_unique<PostTofPhaseToIr>();
    }
    // A byte that matches no enumerator ends up here; Init takes the null as a refused record.
    return nullptr;
}

}  // namespace

ImageFramePostProcess::ImageFramePostProcess() = default;

ImageFramePostProcess::~ImageFramePostProcess() = default;

int ImageFramePostProcess::Init(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stages.clear();
    // Kept even when the text is refused below, so declaration() can be non-empty while the chain
    // is empty.
    m_declaration = std::move(text);
    if (m_declaration.empty()) {
        return QX_ERR_ERROR;
    }
    std::string bytes;
    if (!decodeBase64(m_declaration, bytes)) {
        return QX_ERR_ERROR;
    }

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t p = 0;
    try {
        // With 4 parameter bytes per record, 10 bytes hold two stages: p goes 0, 5, 10. A type
        // byte in last place leaves its stage 0 bytes to read.
        while (p < n) {
            std::unique_ptr<PostProcessStage> stage = makeStage(data[p]);
            std::size_t consumed = 0;
            if (!stage || stage->Init(data + p + 1, n - p - 1, &consumed) != 0 || consumed > n - p - 1) {
                m_stages.clear();
                break;
            }
            m_stages.push_back(std::move(stage));
            p += 1 + consumed;
        }
    } catch (...) {
        // Stages built before the exception must not remain as a partial chain.
        m_stages.clear();
        throw;
    }
    return 0;
}

int ImageFramePostProcess::Process(QxFrameBuffer* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& stage : m_stages) {
        // A stage allocates its work memory before it touches a pixel: when
        // that fails the frame passes this stage unchanged.
        try {
            stage->Process(buffer);
        } catch (const std::bad_alloc&) {
            QxSpdLogPrint(kLogWarning, "post-process stage %d skipped: out of memory",
                          static_cast<int>(stage->info().kind));
        }
    }
    return 0;
}

std::vector<PostProcessStageInfo> ImageFramePostProcess::stages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PostProcessStageInfo> list;
    list.reserve(m_stages.size());
    for (const auto& stage : m_stages) {
        list.push_back(stage->info());
    }
    return list;
}

}  // namespace orvantis
