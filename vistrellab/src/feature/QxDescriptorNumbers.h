// The number texts of a device descriptor and the attribute readers built on
// them.
//
// Descriptor numbers: integers are decimal (optional sign, leading blanks,
// read as far as digits go) or hexadecimal after an exact lower-case "0x"
// (a 32-bit pattern); floats are an optional sign, digits, an optional
// fraction and exponent; booleans are an integer or exactly "true"/"false".
// An attribute that is present but holds no number counts as 0.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

namespace orvantis {

// Descriptor number syntax. Each returns true when the text held a number;
// `out` is 0 otherwise.
bool descParseInt(const char* text, int32_t& out);
bool descParseFloat(const char* text, float& out);
bool descParseBool(const char* text, bool& out);

// Reads up to n blank-separated floats; returns how many were read.
int ParseFloatArrayString(const char* text, float* out, int n);
std::string FloatArrayToString(const float* values, int n);

namespace descriptor {

// Attribute readers: absent gives the default, present without a number 0.
int32_t attrInt(const tinyxml2::XMLElement* e, const char* name, int32_t def);
float attrFloat(const tinyxml2::XMLElement* e, const char* name, float def);
bool attrBool(const tinyxml2::XMLElement* e, const char* name, bool def);

// The element's text; null for no element or no text.
inline const char* text(const tinyxml2::XMLElement* e) { return e != nullptr ? e->GetText() : nullptr; }

}  // namespace descriptor

}  // namespace orvantis
