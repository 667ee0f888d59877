// The viewer log (filled in with the logging module).
#include "liborvantis.h"

INITIALIZE_EASYLOGGINGPP
