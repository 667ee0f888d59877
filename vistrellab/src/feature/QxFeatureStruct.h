// Structure feature (type bits 0x7000): a byte record whose size the
// structure id fixes (calibration matrices, lens distortion, ...).
#pragma once

#include <vector>

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureStruct : public QxFeature {
public:
    QxFeatureStruct(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun,
                    int accessMode, bool available, int bindId, bool cached, size_t byteSize);

    // Declared size of a structure id: the calibration records and the
    // fixed records have theirs, every other id 0.
    static size_t declaredSize(unsigned featureId);

    void setVal(const void* data, size_t size) override;
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    int tryGetCamPValue(void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    const void* data() const override { return m_bytes.data(); }
    size_t size() const override { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace orvantis
