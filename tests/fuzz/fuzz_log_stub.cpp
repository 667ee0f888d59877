// The fuzz build leaves the SDK log out: its lines go nowhere.
#include "log/QxSpdLog.h"

int QxSpdLogPrint(int, const char*, ...) { return 0; }
