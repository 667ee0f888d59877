// Structure feature (type bits 0x7000): a byte record whose size the
// structure id fixes (calibration matrices, lens distortion, ...).
#pragma once

#include "feature/QxFeatureBytes.h"

namespace orvantis {

class QxFeatureStruct : public QxFeatureBytes {
public:
    QxFeatureStruct(unsigned id, unsigned address, const std::string& name, bool cachable, bool writableAtRun,
                    int accessMode, bool available, int bindId, bool cached, size_t byteSize);

    // Declared size of a structure id: the calibration records and the
    // fixed records have theirs, every other id 0.
    static size_t declaredSize(unsigned featureId);
};

}  // namespace orvantis
