// The raw-byte feature kinds (byte array and structure) keep their value as a
// byte vector: a write resizes it to exactly the bytes given (new bytes zero),
// a read copies as many bytes as both sides hold. Neither has value nodes.
#pragma once

#include <vector>

#include "feature/QxFeature.h"

namespace orvantis {

class QxFeatureBytes : public QxFeature {
public:
    // Resizes to exactly size bytes (new bytes zero), then copies them.
    void setVal(const void* data, size_t size) override;
    void getVal(void* data, size_t size) override;
    int trySetCamPValue(const void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    int tryGetCamPValue(void*, size_t) override { return QX_ERR_NOT_IMPLEMENTED; }
    const void* data() const override { return m_bytes.data(); }
    size_t size() const override { return m_bytes.size(); }

protected:
    // Starts with byteSize zero bytes.
    QxFeatureBytes(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun,
                   int accessMode, bool available, int bindId, bool cached, size_t byteSize);

private:
    std::vector<unsigned char> m_bytes;  // guarded by the feature lock
};

}  // namespace orvantis
