// The pixel loops' instruction-set builds under test: every level a test
// runs at, widest first, and a scope that caps the builds the loops choose
// (a level the processor lacks runs the widest build it has). Header-only.
#pragma once

#include "imgproc/QxCpuDispatch.h"

namespace vxtest {

inline constexpr int kCpuLevels[] = {kVxAvx512, kVxAvx2, kVxBaseline};

inline const char* cpuLevelName(int level) {
    return level == kVxAvx512 ? "AVX-512" : level == kVxAvx2 ? "AVX2" : "baseline";
}

class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(int level) : m_previous(vxCpuLevelCap().load()) { vxLimitCpuLevel(level); }
    ~ScopedCpuLevel() { vxLimitCpuLevel(m_previous); }
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

private:
    int m_previous;
};

}  // namespace vxtest
