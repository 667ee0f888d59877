// The frame around every C API entry point: the enter/exit trace, the
// library-state check, the exception boundary and the help lines.
//
// Calls inside the library. Every entry point that checks the library state
// counts itself in for its checks and its context call (LibraryCall), so that
// the library stop can wait for the calls already inside: once a stop has
// begun no call gets in (-1002), the stop wakes every fetch that waits, waits
// until the last call inside has left, and only then destroys the context.
// The context is therefore never destroyed under a call, whatever thread
// stops the library.
//
// No C++ exception may cross into a C caller. Every entry point therefore
// runs its checks and its context call through apiCall(), which converts an
// escaping std::bad_alloc into QX_ERR_OUT_OF_MEMORY and anything else into
// QX_ERR_ERROR, after logging the exception's text at error level. The exit
// trace line and the help lines are written in either case.
#pragma once

#include <exception>
#include <new>

#include "QXApi.h"

namespace orvantis {
class QxContext;
}

// The library's context: not null exactly while the library is started.
// Written by the library start and stop under the library state's lock; a
// call reads it only after it got in (LibraryCall).
extern orvantis::QxContext* gCtx;

namespace orvantis {

// Writes "[Enter] <name>" when constructed and "[Exit ] <name>" when
// destroyed, both at trace level. Never throws.
class ApiTrace {
public:
    explicit ApiTrace(const char* name) noexcept;
    ~ApiTrace();
    ApiTrace(const ApiTrace&) = delete;
    ApiTrace& operator=(const ApiTrace&) = delete;

private:
    const char* m_name;
};

namespace api_test {
// Test seam: when a hook is set, every guarded entry point calls it with its
// name right before its own checks and work (after the library check), inside
// the exception boundary. A hook that throws stands in for a failing context
// operation. Null removes the hook. Not for production use.
using CallHook = void (*)(const char* name);
void SetCallHook(CallHook hook) noexcept;
}  // namespace api_test

namespace api_detail {

// Logs an exception that reached the API boundary (error level). Never throws.
void reportException(const char* name, const char* what) noexcept;
// Runs the test hook when one is set.
void runCallHook(const char* name);
// Logs the help lines for (name, status). Never throws.
void logHelp(const char* name, QX_STATUS status) noexcept;

// Lets a call into the library: false while the library is not started and
// while a stop runs. Each true is matched by exactly one leaveLibrary().
bool enterLibrary() noexcept;
void leaveLibrary() noexcept;

// A call inside the library for the lifetime of this object, when it got in.
class LibraryCall {
public:
    LibraryCall() noexcept : m_entered(enterLibrary()) {}
    ~LibraryCall() {
        if (m_entered) leaveLibrary();
    }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
    bool entered() const noexcept { return m_entered; }

private:
    bool m_entered;
};

// The library start and stop (the work of _QXInitLib and QXDeinitLib).
// startLibrary: -1001 while started; waits for a stop that runs to end.
// stopLibrary: 0; waits for the calls inside, and for a stop that another
// thread runs.
QX_STATUS startLibrary();
QX_STATUS stopLibrary();

// Runs body() and turns any exception into a status code.
template <class Body>
QX_STATUS callGuarded(const char* name, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc& e) {
        reportException(name, e.what());
        return QX_ERR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        reportException(name, e.what());
        return QX_ERR_ERROR;
    } catch (...) {
        reportException(name, "unknown exception");
        return QX_ERR_ERROR;
    }
}

}  // namespace api_detail

// What the frame does besides the trace and the exception boundary.
enum ApiFrameFlags : unsigned {
    kCheckLibrary = 1u,  // QX_ERR_NOT_INITIALIZED while the library is not started (or stopping); counts the call in
    kLogHelp = 2u,       // log the help lines for the final status
    kGuardedCall = kCheckLibrary | kLogHelp,
};

// The frame of one entry point: trace, library check, body (argument checks
// and the real work), exit trace, help lines. Returns the call's status.
template <class Body>
QX_STATUS apiCall(const char* name, unsigned flags, Body&& body) noexcept {
    QX_STATUS status;
    {
        ApiTrace trace(name);
        status = api_detail::callGuarded(name, [&]() -> QX_STATUS {
            if ((flags & kCheckLibrary) == 0) {
                api_detail::runCallHook(name);
                return body();
            }
            api_detail::LibraryCall inside;
            if (!inside.entered()) {
                return QX_ERR_NOT_INITIALIZED;
            }
            api_detail::runCallHook(name);
            return body();
        });
    }
    if ((flags & kLogHelp) != 0) {
        api_detail::logHelp(name, status);
    }
    return status;
}

template <class Body>
QX_STATUS apiCall(const char* name, Body&& body) noexcept {
    return apiCall(name, kGuardedCall, static_cast<Body&&>(body));
}

}  // namespace orvantis
