/*
 * Turns a GVCP status into text with one switch, and implements the exception that carries a
 * device's error code through POCO's exception handling. The exception has no state of its own:
 * message, argument, nested exception and code all go to Poco::Exception. Its overrides keep the
 * concrete type when it is held through a base pointer and thrown again.
 */
#include "gev/GevStatus.h"

#include <typeinfo>

#include "gev/GvcpCodes.h"

namespace OrvantisStream {

std::string GevErrorString(uint16_t status) {
    using namespace Gvcp;
    switch (status) {
    case kStatusSuccess:
        return "SUCCESS";
    case kStatusPacketResend:
        return "PACKET_RESEND";
    case kStatusNotImplemented:
        return "NOT_IMPLEMENTED";
    case kStatusInvalidParameter:
        return "INVALID_PARAMETER";
    case kStatusInvalidAddress:
        return "INVALID_ADDRESS";
    case kStatusWriteProtect:
        return "WRITE_PROTECT";
    case kStatusBadAlignment:
        return "BAD_ALIGNMENT";
    case kStatusAccessDenied:
        return "ACCESS_DENIED";
    case kStatusBusy:
        return "BUSY";
    case kStatusPacketUnavailable:
        return "PACKET_UNAVAILABLE";
    case kStatusDataOverrun:
        return "DATA_OVERRUN";
    case kStatusInvalidHeader:
        return "INVALID_HEADER";
    case kStatusPacketNotYetAvailable:
        return "PACKET_NOT_YET_AVAILABLE";
    case kStatusPacketAndPrevRemoved:
        return "PACKET_AND_PREV_REMOVED_FROM_MEMORY";
    case kStatusPacketRemoved:
        return "PACKET_REMOVED_FROM_MEMORY";
    case kStatusNoRefTime:
        return "NO_REF_TIME";
    case kStatusPacketTemporarilyUnavailable:
        return "PACKET_TEMPORARILY_UNAVAILABLE";
    case kStatusOverflow:
        return "OVERFLOW";
    case kStatusActionLate:
        return "ACTION_LATE";
    case kStatusError:
        return "ERROR";
    default:
        // The number is printed in decimal: a 0x1234 without a case would read unknown(4660).
        return "unknown(" + std::to_string(static_cast<unsigned>(status)) + ")";
    }
}

}  // namespace OrvantisStream

namespace Orvantis {

GevRPCException::GevRPCException(int code) : Poco::Exception(code) {}

GevRPCException::GevRPCException(const std::string& msg, int code) : Poco::Exception(msg, code) {}

GevRPCException::GevRPCException(const std::string& msg, const std::string& arg, int code)
    : Poco::Exception(msg, arg, code) {}

// POCO clones the nested exception, so the caller's object need not outlive this one.
GevRPCException::GevRPCException(const std::string& msg, const Poco::Exception& nested, int code)
    : Poco::Exception(msg, nested, code) {}

GevRPCException::GevRPCException(const GevRPCException& other) = default;

GevRPCException::~GevRPCException() noexcept = default;

GevRPCException& GevRPCException::operator=(const GevRPCException& other) {
    // The base assignment copies everything there is; a member added to this class would have to
    // be copied here too.
    Poco::Exception::operator=(other);
    return *this;
}

// POCO puts this text in front of the message in displayText().
const char* GevRPCException::name() const noexcept { return "remote call exception"; }

const char* GevRPCException::className() const noexcept {
    // typeid gives the dynamic type, so a derived class reports its own name. Some standard
    // libraries mark certain type names with a leading *, which is skipped.
    const char* n = typeid(*this).name();
    return n[0] == '*' ? n + 1 : n;
}

// The caller owns the copy.
Poco::Exception* GevRPCException::clone() const { return new GevRPCException(*this); }

// Throws a copy of static type GevRPCException. A derived class has to override this and clone, or
// it is cut down to this type.
void GevRPCException::rethrow() const { throw *this; }

}  // namespace Orvantis
