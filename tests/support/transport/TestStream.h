// The base of the tests' transfer streams: the parts a stand-in stream rarely
// cares about. The wait it is given is kept and read back, it has no USB
// location (bus and address 0), and there is nothing to look up again.
// Header-only.
#pragma once

#include "dpb/transfer_stream.h"

namespace vxtest {

class TestStream : public orvantis::ITransferStream {
public:
    void set_timeout(int ms) override { m_timeout = ms; }
    int get_timeout() override { return m_timeout; }
    int get_bus() override { return 0; }
    int get_addr() override { return 0; }
    int update_bus_addr() override { return 0; }

private:
    int m_timeout = 0;
};

}  // namespace vxtest
