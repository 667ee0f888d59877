// The SDK forwarders (filled in with the adapter).
#include "QXApiAdapter.h"
