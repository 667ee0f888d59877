// The boundary of the image-processing entry points of the C API. Unlike the
// device calls they need no started library and write no trace or log line,
// but no C++ exception may reach a C caller either: a failed allocation
// becomes QX_ERR_OUT_OF_MEMORY, anything else QX_ERR_ERROR.
#pragma once

#include <new>

#include "QXApi.h"

namespace orvantis {

template <class Body>
QX_STATUS imageCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return QX_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return QX_ERR_ERROR;
    }
}

}  // namespace orvantis
