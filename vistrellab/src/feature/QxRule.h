// One constraint rule as the features carry it: the script function that
// decides, the full ids of the features it reads (its arguments, in order)
// and the message logged when it refuses a write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvantis {

struct rule_desc {
    std::string funcName;
    std::vector<uint32_t> ids;
    std::string msg = "Illegal param";
};

}  // namespace orvantis
