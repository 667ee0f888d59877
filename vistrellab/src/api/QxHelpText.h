// Help texts logged when a C API call fails: what went wrong, how a correct
// call looks (with a caret under the faulty argument) and likely reasons.
#pragma once

// Logs the help lines registered for (call name, status); nothing for 0 or
// for a pair without an entry.
void check_ret_and_logit(const char* name, int status);
