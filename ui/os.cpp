// OS helpers.
#include "os.h"
