/*
 * Replaces listed pixels of a 16-bit mosaic with the mean of their neighbours, working on a copy
 * so that the predecessor's buffer stays untouched. Process pulls the predecessor, checks list,
 * scale and record, copies the image, lets Corrections compute the new values from the input and
 * writes them into the copy. A non-null m_output.buffer marks that copy as current, and further
 * pulls return it until ClearImageBuffer or a change of the list drops it. InitObserver must run
 * before a non-empty list can be applied, since it stores the adapter through which the scale is
 * read.
 */
#include "color_isp/QxIspDefectPixelStage.h"

#include <cstring>

namespace qxisp {

namespace {

// One list entry: u16 column, u16 row, full-resolution coordinates.
constexpr size_t kEntryBytes = 4;
// Same-colour neighbours in the Bayer mosaic are two pixels away.
constexpr int64_t kNeighbourDistance = 2;

bool isResampleScale(int s) {
    switch (s) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return true;
    default:
        return false;
    }
}

}  // namespace

DefectPixelCorrectStage::DefectPixelCorrectStage(IProcessStage* predecessor) : IProcessStage(predecessor) {}

// A new list makes the corrected copy stale, so the next pull has to compute it again.
void DefectPixelCorrectStage::FeatureChanged(IFeatureBase*) { ClearImageBuffer(); }

int DefectPixelCorrectStage::ClearImageBuffer() {
    m_output.buffer = nullptr;
    return 0;
}

int DefectPixelCorrectStage::RegisterFeature(QxIspAccessAdapter& adapter) {
    IProcessStage::RegisterFeature(adapter);
    adapter.Register(&m_list);
    return 0;
}

int DefectPixelCorrectStage::InitObserver(QxIspAccessAdapter& adapter) {
    m_adapter = &adapter;
    m_list.AddFeatureChangeObserver(this);
    return 0;
}

// An empty list passes the size test, but the scale must still be readable and known.
bool DefectPixelCorrectStage::ListUsable() const {
    int scale = 0;
    return m_list.blob().size() % kEntryBytes == 0 && m_adapter != nullptr &&
           m_adapter->GetFeature(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, reinterpret_cast<unsigned char*>(&scale),
                                 sizeof scale) == 0 &&
           isResampleScale(scale);
}

bool DefectPixelCorrectStage::Corrections(int64_t width, int64_t height, const PixelValue& value,
                                          std::vector<Correction>& out) {
    out.clear();
    if (!ListUsable()) return false;
    int scale = 1;
    m_adapter->GetFeature(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, reinterpret_cast<unsigned char*>(&scale), sizeof scale);
    const std::vector<uint8_t>& list = m_list.blob();
    for (size_t e = 0; e < list.size(); e += kEntryBytes) {
        uint16_t xy[2];
        std::memcpy(xy, list.data() + e, sizeof xy);
        // Entries are in full-resolution coordinates: column 641 at scale 2 becomes 320. The
        // division can send several entries to the same pixel.
        const int64_t c = xy[0] / scale;
        const int64_t r = xy[1] / scale;
        // List coordinates are unsigned, so only the upper bounds need a test.
        if (c >= width || r >= height) {
            QXISP_WARN(m_logger, "DPC invalid point %d %d", static_cast<int>(c), static_cast<int>(r));
            continue;
        }
        int sum = 0;
        int count = 0;
        const auto add = [&](int64_t nc, int64_t nr) {
            // Values are summed as signed 16-bit numbers: 0xFFFF adds -1, not 65535.
            sum += static_cast<int16_t>(value(nc, nr));
            ++count;
        };
        // Neighbours beyond the border are left out, so pixel (0, 0) averages just the ones to its
        // right and below.
        if (c >= kNeighbourDistance) add(c - kNeighbourDistance, r);
        if (r >= kNeighbourDistance) add(c, r - kNeighbourDistance);
        if (c + kNeighbourDistance < width) add(c + kNeighbourDistance, r);
        if (r + kNeighbourDistance < height) add(c, r + kNeighbourDistance);
        // The mean truncates towards zero: 100, 102, 104 and 105 sum to 411 and give 102. Where no
        // neighbour lies inside, as in a 2 x 2 image, the pixel keeps its value.
        if (count > 0) out.push_back({r * width + c, static_cast<uint16_t>(static_cast<int16_t>(sum / count))});
    }
    return true;
}

int DefectPixelCorrectStage::Process(const ISP_IMAGE_DATA*& out) {
    if (m_output.buffer != nullptr) {
        out = &m_output;
        return 0;
    }
    const ISP_IMAGE_DATA* in = nullptr;
    const int status = m_predecessor != nullptr ? m_predecessor->Process(in) : -1;
    if (status != 0) {
        QXISP_ERROR(m_logger, "DPC previous stage error");
        return status;
    }
    const std::vector<uint8_t>& list = m_list.blob();
    // Without entries the predecessor's own record is handed on, with no copy made and nothing
    // cached.
    if (list.empty()) {
        out = in;
        return 0;
    }
    if (list.size() % kEntryBytes != 0) {
        QXISP_ERROR(m_logger, "DPC invalid defect pixel list");
        return -1;
    }
    int scale = 0;
    if (m_adapter == nullptr ||
        m_adapter->GetFeature(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, reinterpret_cast<unsigned char*>(&scale),
                              sizeof scale) != 0 ||
        !isResampleScale(scale)) {
        QXISP_ERROR(m_logger, "DPC invalid QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE");
        return -1;
    }

    const int64_t width = in->width;
    const int64_t height = in->height;
    // Every pixel the corrections may touch lies inside the record.
    if (in->buffer == nullptr || in->size < 0 ||
        (width > 0 && height > 0 && width * height * int64_t(sizeof(int16_t)) > in->size)) {
        QXISP_ERROR(m_logger, "DPC invalid image size");
        return -1;
    }

    m_buffer.resize(static_cast<size_t>(in->size));
    std::memcpy(m_buffer.data(), in->buffer, static_cast<size_t>(in->size));
    // The buffer is set only after the checks have passed, so a failed call leaves no output
    // marked as current.
    m_output = *in;
    m_output.buffer = m_buffer.data();

    // Neighbours are read from the input, so corrections never feed each
    // other.
    Corrections(
        width, height,
        [&](int64_t c, int64_t r) {
            uint16_t v;
            std::memcpy(&v, in->buffer + (r * width + c) * int64_t(sizeof v), sizeof v);
            return v;
        },
        m_corrections);
    for (const Correction& fix : m_corrections) {
        std::memcpy(m_buffer.data() + fix.index * int64_t(sizeof fix.value), &fix.value, sizeof fix.value);
    }
    out = &m_output;
    return 0;
}

}  // namespace qxisp
