// GVCP status texts and the exception that carries a device's error status
// to the network camera.
#pragma once

#include <Poco/Exception.h>

#include <cstdint>
#include <string>

namespace OrvantisStream {

// The text of a GVCP status ("ACCESS_DENIED"); "unknown(<decimal>)" for a
// status without a name. Never fails.
std::string GevErrorString(uint16_t status);

}  // namespace OrvantisStream

namespace Orvantis {

// Raised when a device answers a command with an error status; the control
// channel gives minus the 16-bit status as code (0x8006 gives -32774).
class GevRPCException : public Poco::Exception {
public:
    explicit GevRPCException(int code = 0);
    GevRPCException(const std::string& msg, int code = 0);
    GevRPCException(const std::string& msg, const std::string& arg, int code = 0);
    GevRPCException(const std::string& msg, const Poco::Exception& nested, int code = 0);
    GevRPCException(const GevRPCException& other);
    ~GevRPCException() noexcept override;
    GevRPCException& operator=(const GevRPCException& other);

    const char* name() const noexcept override;
    const char* className() const noexcept override;
    Poco::Exception* clone() const override;
    void rethrow() const override;
};

}  // namespace Orvantis
