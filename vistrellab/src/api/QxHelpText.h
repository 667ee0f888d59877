// Help texts logged when a C API call fails: what went wrong, how a correct
// call looks (with a caret under the faulty argument) and likely reasons.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Logs the help lines registered for (call name, status); nothing for 0 or
// for a pair without an entry.
void check_ret_and_logit(const char* name, int status);

// One help entry: the SDK log level its lines are written at and the lines
// in print order.
struct QxHelpEntry {
    uint32_t level = 5;
    std::vector<std::string> lines;
};

// Call name -> status -> entry. Built once before main, constant afterwards.
using QxHelpTable = std::map<std::string, std::map<int32_t, QxHelpEntry>, std::less<>>;

// Read-only access to the help table, for inspection.
const QxHelpTable& QxHelpTextTable();

// The entry for (name, status), or nullptr when there is none.
const QxHelpEntry* QxHelpTextFind(const char* name, int status);

// Receives each help line as check_ret_and_logit emits it. By default the
// lines go to the SDK log (QxSpdLogPrint with "%s"); a replacement sink lets
// a caller capture them. Passing nullptr restores the SDK log.
using QxHelpLineSink = void (*)(int level, const char* line);
void QxHelpTextSetLineSink(QxHelpLineSink sink);
