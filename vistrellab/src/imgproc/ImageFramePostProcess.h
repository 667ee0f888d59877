// The frame post-process chain a camera runs on every fetched frame. The
// descriptor declares it (its "intpf" element): base64 text of a sequence of
// stage records, each a type byte (PostProcessKind) followed by the
// parameters that stage reads. The stages change pixels in place inside the
// application's buffer and never an image record field.
//
// Locking: one mutex guards the stages. Init, Process and stages() take it,
// so two threads fetching from one camera post-process one frame after the
// other (a speckle stage has a single work buffer).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imgproc/PostProcessStage.h"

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

    // Rebuilds the chain from a declaration text. Every stage is deleted
    // first, so any failure leaves an empty chain. Empty text, or text that
    // is not base64: QX_ERR_ERROR. A record of an unknown type, a record the
    // stage refuses and a record cut short by the end of the decoded bytes
    // all empty the chain, with status 0.
    int Init(std::string text);

    // Runs every stage, in chain order, on a buffer that no other thread
    // fills. Always 0.
    int Process(QxFrameBuffer* buffer);

    // The declaration the chain was last built from; empty before the first
    // Init. Read while no Init runs.
    const std::string& declaration() const { return m_declaration; }

    // The stages, in chain order.
    std::vector<PostProcessStageInfo> stages() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<PostProcessStage>> m_stages;  // guarded by m_mutex
    std::string m_declaration;
};

}  // namespace orvantis
