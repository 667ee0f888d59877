/*
 * Maps structure ids to record sizes in bytes and passes construction straight on to the
 * byte-record base. The size table is static and needs no feature object, so a size can be looked
 * up before one is made. The constructor does not consult it: the caller's byteSize is what the
 * base receives.
 */
#include "feature/QxFeatureStruct.h"
#include "feature/QxFeatureIds.h"

namespace orvantis {

QxFeatureStruct::QxFeatureStruct(unsigned id, unsigned address, const std::string& name, bool cachable,
                                 bool writableAtRun, int accessMode, bool available, int bindId, bool cached,
                                 size_t byteSize)
    : QxFeatureBytes(id, address, name, cachable, writableAtRun, accessMode, available, bindId, cached, byteSize) {}

size_t QxFeatureStruct::declaredSize(unsigned featureId) {
    switch (featureId) {
    // Calibration records: their float count times 4.
    case feature_id::kIntrinsic:  // intrinsic 3x3
    case 0x7003:                  // rectified rotation 3x3
    case 0x7008:                  // rectified intrinsic 3x3
    case 0x7602:
    case 0x7603:
    case 0x7605:
    case 0x7606:
        // Nine 4-byte floats, 36 bytes; the ids above share this one size.
        return 9 * sizeof(float);
    case feature_id::kDepthExtrinsic:  // extrinsic 4x4
    case feature_id::kIrExtrinsic:
    case 0x7607:
        // A full 4x4 matrix, 64 bytes.
        return 16 * sizeof(float);
    case feature_id::kDistortion:  // lens distortion
        return 12 * sizeof(float);
    case 0x7601:
    case 0x7604:
        return 3 * sizeof(float);
    case feature_id::kCalibration:  // calibration info of a component
        // Follows the struct's definition, so changing its fields or padding changes the declared
        // size too.
        return sizeof(QX_CAMERA_CALIB_INFO);
    // Fixed records.
    case feature_id::kAecRegion:
        // From here on the sizes are plain byte counts, not tied to a type the compiler could
        // check.
        return 16;
    case feature_id::kTriggerParam:
        return 4;
    case feature_id::kTriggerParamEx:
        return 130;
    case 0x7526:
        return 212;
    case 0x7527:
        return 16;
    case 0x7215:
    case 0x7217:
    case 0x7219:
        return 36;
    case 0x7216:
    case 0x7218:
    case 0x7220:
        return 32;
    case 0x7224:
        return 52;
    case 0x7904:
        return 8;
    case feature_id::kStatistics:  // statistics record of a network camera's streams
        return 1056;
    default:
        // Zero marks an id without a declared size, so callers must not take it for a usable
        // record length.
        return 0;
    }
}

}  // namespace orvantis
