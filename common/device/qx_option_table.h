// The fixed camera option table: the camera feature each option 0..51
// stands for and the description the panel shows for it.
#pragma once

#include <array>
#include <cstdint>

#include "qx_option.h"

// A row does not store its option number; its position in the table is the number.
struct camera_option_row {
    uint32_t feature;
    // Points at a string literal, so it stays valid for the whole run and must not be freed.
    const char* description;
};

// Order is the rule here: row 0 must stay the trigger mode and row 14 the exposure region, to
// match kOptionTriggerMode and kOptionAecRoi. Inserting or moving a row renumbers the options
// after it. A row too many does not compile, but a missing one does, leaving a last row with
// feature 0 and a null description. Feature ids must also stay unique, because Feature2opt returns
// the first match.
inline constexpr std::array<camera_option_row, kCameraOptionCount> kCameraOptionTable{{
    {0x7525, "device trigger mode"},
    {0x4510, "ir image rectify"},
    {0x1303, "digital gain"},
    {0x1524, "analog gain"},
    {0x1520, "r gain for rgb image"},
    {0x1521, "g gain for rgb image"},
    {0x1522, "b gain for rgb image"},
    {0x1301, "exposure time"},
    {0x2308, "exposure time (us)"},
    {0x1527, "ae ctrl target Y"},
    {0x3221, "depth laser pattern mode"},
    {0x4501, "laser auto ctrl en"},
    {0x1500, "laser power"},
    {0x4300, "auto exposure"},
    {0x7305,
     "auto exposure roi select enable, after opening, use the left mouse button on the image to select the target "
     "area"},
    {0x4302, "auto gain"},
    {0x4304, "auto white balance"},
    {0x4213, "IR flashlight on/off control"},
    {0x1214, "IR flashlight intensity level"},
    {0x4221, "RGB flashlight on/off control"},
    {0x1222, "RGB flashlight intensity level"},
    {0x4525, "hdr en"},
    {0x6526, "hdr parameter"},
    {0x162D, "depth distance cutoff range"},
    {0x162E, "unknown"},
    {0x210A, "depth scale unit"},
    {0x3900, "depth image quality select"},
    {0x1902, "depth channel idx"},
    {0x1906, "the index of anti-sunlight"},
    {0x1903, "depth modulation threshold"},
    {0x1307, "depth jitter threshold"},
    {0x1901, "depth filter threshold"},
    {0x1306, "HDR ratio"},
    {0x1611, "sgbm disparity num"},
    {0x1612, "sgbm disparity offset"},
    {0x1613, "sgbm match win height"},
    {0x161A, "sgbm horizontal win size"},
    {0x1610, "sgbm ir image num"},
    {0x1614, "sgbm semi param p1"},
    {0x161F, "sgbm semi param p1 scale"},
    {0x1615, "sgbm semi param p2"},
    {0x1616, "sgbm unique factor"},
    {0x1617, "sgbm unique abs diff"},
    {0x4619, "sgbm horizontal filter half win en"},
    {0x461B, "sgbm medium filter en"},
    {0x161E, "sgbm medium filter thresh"},
    {0x461C, "sgbm lrc en"},
    {0x161D, "sgbm lrc diff"},
    {0x1618, "sgbm cost param"},
    {0x1907, "max size of speckle"},
    {0x1908, "max diff of speckle"},
    {0x4905, "cooperation if multi-device used"},
}};

// The row of a camera option, or null for any other value.
inline const camera_option_row* camera_option_row_of(qx_option option) {
    // Tested while the option is still signed: -1 cast to size_t would become a huge index. 51 is
    // the last option with a row; 52 and the filter options from 53 up give null.
    if (option < 0 || option >= kCameraOptionCount) return nullptr;
    // The pointer refers to the table itself, so callers neither free it nor need to copy the row.
    return &kCameraOptionTable[static_cast<size_t>(option)];
}
