/*
 * Checks how 16-bit status codes turn into text and how the exception for an error acknowledge
 * behaves as a Poco exception. A table drives the status lookup; the exception tests need no
 * device, since they build each object directly and compare name, message, code and nested cause.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gev/GevStatus.h"

namespace {

struct StatusCase {
    uint16_t status;
    const char* text;
};

TEST(GevStatusText, NamedAndUnknownStatuses) {
    // Unknown statuses are expected in decimal, so 0x8008 reads "unknown(32776)".
    const StatusCase cases[] = {
        {0x0000, "SUCCESS"},
        {0x0100, "PACKET_RESEND"},
        {0x8001, "NOT_IMPLEMENTED"},
        {0x8002, "INVALID_PARAMETER"},
        {0x8003, "INVALID_ADDRESS"},
        {0x8004, "WRITE_PROTECT"},
        {0x8005, "BAD_ALIGNMENT"},
        {0x8006, "ACCESS_DENIED"},
        {0x8007, "BUSY"},
        {0x800C, "PACKET_UNAVAILABLE"},
        {0x800D, "DATA_OVERRUN"},
        {0x800E, "INVALID_HEADER"},
        {0x8010, "PACKET_NOT_YET_AVAILABLE"},
        {0x8011, "PACKET_AND_PREV_REMOVED_FROM_MEMORY"},
        {0x8012, "PACKET_REMOVED_FROM_MEMORY"},
        {0x8013, "NO_REF_TIME"},
        {0x8014, "PACKET_TEMPORARILY_UNAVAILABLE"},
        {0x8015, "OVERFLOW"},
        {0x8016, "ACTION_LATE"},
        {0x8FFF, "ERROR"},
        // Gaps between named statuses and the extremes are unknown.
        {0x0001, "unknown(1)"},
        {0x8008, "unknown(32776)"},
        {0x800F, "unknown(32783)"},
        {0x8017, "unknown(32791)"},
        {0xFFFF, "unknown(65535)"},
    };
    for (const auto& c : cases) {
        // The hex output makes a failing status match its spelling in the table.
        EXPECT_EQ(OrvantisStream::GevErrorString(c.status), c.text) << std::hex << c.status;
    }
}

// Every way an error ack's exception reaches the caller keeps its name,
// message and code: thrown directly, cloned, rethrown, copied.
TEST(GevRPCExceptionCopies, KeepNameMessageAndCode) {
    // The code is a negated status: 32774 is 0x8006, ACCESS_DENIED in the table above.
    const Orvantis::GevRPCException original("ReadReg got error ack", -32774);

    // clone() returns a heap object that the caller must delete.
    std::unique_ptr<Poco::Exception> cloned(original.clone());
    // Starts without the message and with code 0, so the checks below fail if the handler never
    // assigns it.
    Orvantis::GevRPCException rethrown(0);
    try {
        // Must throw the derived type; an exception thrown as a base class would pass the handler
        // by and fail the test.
        original.rethrow();
    } catch (const Orvantis::GevRPCException& e) {
        rethrown = e;
    }
    const Orvantis::GevRPCException copied(original);

    const Poco::Exception* views[] = {&original, cloned.get(), &rethrown, &copied};
    for (const Poco::Exception* e : views) {
        EXPECT_STREQ(e->name(), "remote call exception");
        EXPECT_EQ(e->message(), "ReadReg got error ack");
        EXPECT_EQ(e->code(), -32774);
        // Where type names are readable, a '*' would mean the name of a pointer type was taken
        // instead of the object's.
        EXPECT_EQ(std::string(e->className()).find('*'), std::string::npos);
        // The spelling of type names depends on the compiler, so only a part is compared.
        EXPECT_NE(std::string(e->className()).find("GevRPCException"), std::string::npos);
    }
    EXPECT_NE(dynamic_cast<Orvantis::GevRPCException*>(cloned.get()), nullptr);
}

TEST(GevRPCExceptionConstructors, JoinArgumentAndKeepNested) {
    const Orvantis::GevRPCException joined("WriteMem got error ack", "0x100", -32771);
    EXPECT_EQ(joined.message(), "WriteMem got error ack: 0x100");
    EXPECT_EQ(joined.code(), -32771);

    const Poco::TimeoutException cause("recv ack pkt timeout");
    const Orvantis::GevRPCException wrapped("outer", cause, 7);
    // Stops here on null, because the next line dereferences the pointer.
    ASSERT_NE(wrapped.nested(), nullptr);
    EXPECT_EQ(wrapped.nested()->message(), "recv ack pkt timeout");
    EXPECT_EQ(wrapped.code(), 7);
    // The default code is 0.
    EXPECT_EQ(Orvantis::GevRPCException("text").code(), 0);
}

}  // namespace
