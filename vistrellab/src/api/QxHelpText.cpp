#include "api/QxHelpText.h"

void check_ret_and_logit(const char*, int) {}
