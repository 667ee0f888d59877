// Text helpers of the camera: bounded copies into the fixed-width text fields
// of the public records, version numbers from descriptor texts, and the
// checks and log forms of serial numbers used in descriptor file names.
#pragma once

#include <cstddef>
#include <string>

namespace orvantis::camtext {

// Bounded copy: zero bytes after a shorter text, none after a text as long
// as the field.
void copyText(char* field, size_t width, const std::string& text);

// "%d.%d.%d" without the overflow of scanf: up to three numbers separated by
// single dots; returns how many were read into `parts`. Numbers beyond int
// saturate.
int scanVersion(const char* text, int parts[3]);

// A serial number names files of the working directory only when it is a
// plain file-name part: letters, digits, '.', '_' and '-', not starting with
// '.', so it can reach no other folder and no hidden or special name.
bool usableInFileName(const std::string& serial);

// The serial number as a log line may show it: printable ASCII only, at most
// 64 characters.
std::string printableSerial(const std::string& serial);

}  // namespace orvantis::camtext
