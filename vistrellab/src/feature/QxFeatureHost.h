// What the feature model needs of the camera that owns it: the camera's read
// and write paths, through which formula nodes gather the values of their
// parameters and converters store the raw value they computed. The camera
// implements it; the feature model knows the camera only as this interface.
//
// Both calls take the camera's feature lock themselves (it is recursive, so
// a node run that is already under it re-enters it).
#pragma once

namespace orvantis {

class QxComponent;
class QxFeature;

class QxFeatureHost {
public:
    virtual ~QxFeatureHost() = default;

    // Reads the feature's current value into buffer (null: only refreshes
    // the held value); checkAvailable false skips the availability test.
    // 0 or a status.
    virtual int readFeature(QxComponent* component, QxFeature* feature, void* buffer, int size,
                            bool checkAvailable) = 0;
    // Writes the value through the feature's rules and to the device. 0 or a
    // status.
    virtual int writeFeature(QxComponent* component, QxFeature* feature, const void* value, int size) = 0;
};

}  // namespace orvantis
