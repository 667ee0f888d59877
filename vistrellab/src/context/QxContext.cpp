#include "context/QxContext.h"

#include "log/QxSpdLog.h"

namespace orvantis {

const std::string QxContext::defaultLogPattern = "(%Y-%m-%d %T:%f) [%10t] [%^%10l%$] %v";

QxContext::QxContext() {
    QxSpdLogInit();
    QxSpdLogSetLogLevel(5);
    QXSetLogPrefix("");
}

QxContext::~QxContext() {
    QxSpdLogPrint(2, "Unregistering all interfaces...");
    QxSpdLogPrint(2, "Successfully unregistered interfaces");
    QxSpdLogDeinit();
}

}  // namespace orvantis
