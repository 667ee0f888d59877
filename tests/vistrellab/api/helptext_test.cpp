// Help texts of the C API calls: the shape of the whole table, the caret
// lines, selected entries word for word, and what check_ret_and_logit emits.

#include "api/QxHelpText.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "LogCapture.h"

namespace {

// Levels as the help table stores them. They are not spdlog's own numbers, where warn is 3 and err
// is 4; the last test checks how they map.
constexpr int kWarning = 4;
constexpr int kError = 5;

// One text line as (indent, text).
struct Line {
    // Number of blanks in front of the text, so a caret's column can be written as a number
    // instead of being counted in a literal.
    int indent;
    const char* text;
};

// Builds the lines as the table holds them: {13, "^ is invalid"} becomes 13 blanks followed by the
// caret text, which puts the caret at column 13. The text is copied, so the pointers in the rows
// need to live only until this returns.
std::vector<std::string> expand(std::initializer_list<Line> lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(std::string(static_cast<std::size_t>(l.indent), ' ') + l.text);
    return out;
}

// Gives the column of the first character that is not a blank. For an empty or all-blank line that
// is the line's size, so a caller must compare with the size before indexing.
std::size_t leadingBlanks(const std::string& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
}

// Only the first visible character counts. A line with a caret further along, after other text, is
// not a caret line.
bool isCaretLine(const std::string& s) {
    const std::size_t n = leadingBlanks(s);
    return n < s.size() && s[n] == '^';
}

// Columns at which the arguments of the call on a code line start, e.g.
// "    QXGetInt(hDevice, componentID, ...);" -> 13, 22, ...
std::vector<std::size_t> argumentStarts(const std::string& code) {
    // Columns count from 0 and include the indent. In "    QXGetInt(hDevice, componentID,
    // featureID, pValue);" the parenthesis is at 12, so the arguments start at 13, 22, 35 and 46.
    std::vector<std::size_t> starts;
    const std::size_t open = code.find('(');
    const std::size_t close = code.rfind(')');
    // A line without a call gives no columns, so a caret below it matches nothing and the caret
    // test fails.
    if (open == std::string::npos || close == std::string::npos || close < open) return starts;
    bool atStart = true;
    for (std::size_t i = open + 1; i < close; ++i) {
        // Every comma opens a new argument, and the first character after it that is not a blank
        // marks its start. Nested parentheses are not tracked, so a comma inside an inner call
        // would count too.
        if (code[i] == ',') {
            atStart = true;
        } else if (code[i] != ' ' && atStart) {
            starts.push_back(i);
            atStart = false;
        }
    }
    return starts;
}

// For entries a test expects to exist. A missing one is recorded as a failure, and an empty entry
// is returned so that the test can go on without a null pointer.
const QxHelpEntry& entryOf(const char* name, int status) {
    const QxHelpEntry* e = QxHelpTextFind(name, status);
    if (e == nullptr) {
        ADD_FAILURE() << "no entry for " << name << " " << status;
        // Static because a reference to it is returned and has to stay valid after the call.
        static const QxHelpEntry none;
        return none;
    }
    return *e;
}

// ---- the table as a whole --------------------------------------------------

TEST(HelpTable, HoldsEveryCallWithItsEntriesAndLines) {
    // The table maps a call name to a second map from status to entry. The three totals pin its
    // size, so an entry or line added or dropped anywhere shows up here and the numbers have to be
    // changed along with the table.
    const QxHelpTable& table = QxHelpTextTable();
    std::size_t entries = 0;
    std::size_t lines = 0;
    for (const auto& [name, byStatus] : table) {
        for (const auto& [status, entry] : byStatus) {
            ++entries;
            lines += entry.lines.size();
            EXPECT_FALSE(entry.lines.empty()) << name << " " << status;
        }
    }
    EXPECT_EQ(table.size(), 65u);
    // Counts pairs of call and status, including the entry for status 0 that each call has: 65 of
    // the 346 are those, which leaves 281 for failures.
    EXPECT_EQ(entries, 346u);
    EXPECT_EQ(lines, 1889u);

    // The internal start and the status-text call have no help of their own.
    EXPECT_EQ(table.count("_QXInitLib"), 0u);
    // QXInitLib has no entries either, though other calls name it in their texts.
    EXPECT_EQ(table.count("QXErrorString"), 0u);
    EXPECT_EQ(table.count("QXInitLib"), 0u);
}

TEST(HelpTable, EveryCallHasSucceedForZeroAtErrorLevel) {
    for (const auto& [name, byStatus] : QxHelpTextTable()) {
        const auto it = byStatus.find(0);
        // Stops the test when the entry is missing, since the iterator is dereferenced next.
        ASSERT_NE(it, byStatus.end()) << name;
        EXPECT_EQ(it->second.level, 5u) << name;
        EXPECT_EQ(it->second.lines, std::vector<std::string>{"Succeed."}) << name;
    }
}

TEST(HelpTable, OnlyFetchFrameTimeoutIsAWarning) {
    for (const auto& [name, byStatus] : QxHelpTextTable()) {
        for (const auto& [status, entry] : byStatus) {
            // Both conditions are needed: -1014 under other calls, such as QXGetInt, is an error,
            // and so are the other statuses of QXFetchFrame.
            const bool fetchTimeout = name == "QXFetchFrame" && status == -1014;
            EXPECT_EQ(entry.level, fetchTimeout ? 4u : 5u) << name << " " << status;
        }
    }
}

TEST(HelpTable, LinesAreNeverEmptyNorEndInABlank) {
    for (const auto& [name, byStatus] : QxHelpTextTable()) {
        for (const auto& [status, entry] : byStatus) {
            for (const std::string& line : entry.lines) {
                // Has to stop the test on failure, because back() on an empty string is undefined.
                ASSERT_FALSE(line.empty()) << name << " " << status;
                EXPECT_NE(line.back(), ' ') << name << " " << status << ": \"" << line << "\"";
                // Each line becomes one log record, so a line break inside it would split the
                // output, and a tab would shift the columns the carets depend on.
                EXPECT_EQ(line.find_first_of("\t\r\n"), std::string::npos) << name << " " << status;
            }
            // A title stands at column 0 and is followed by "Suggestions:".
            EXPECT_EQ(leadingBlanks(entry.lines.front()), 0u) << name << " " << status;
            // Entries of one line, such as "Succeed.", have a title and no suggestions, so index 1
            // exists only for longer ones.
            if (entry.lines.size() > 1) {
                EXPECT_EQ(entry.lines[1], "Suggestions:") << name << " " << status;
            }
        }
    }
}

// Every caret of every caret line stands under the first character of an
// argument of the code line directly above it.
TEST(HelpTable, CaretsStandUnderArgumentsOfTheCodeLineAbove) {
    // Both counters exist for the guard at the end; the checks themselves do not use them.
    std::size_t caretLines = 0;
    std::size_t carets = 0;
    for (const auto& [name, byStatus] : QxHelpTextTable()) {
        for (const auto& [status, entry] : byStatus) {
            for (std::size_t i = 0; i < entry.lines.size(); ++i) {
                const std::string& line = entry.lines[i];
                if (line.find('^') == std::string::npos) continue;
                // A caret may appear only on a line that begins with one. A caret after other text
                // fails here instead of being skipped.
                ASSERT_TRUE(isCaretLine(line)) << name << " " << status << ": \"" << line << "\"";
                // The code line is read at i - 1, which would wrap around for a caret on the first
                // line.
                ASSERT_GT(i, 0u);
                const std::string& code = entry.lines[i - 1];
                // Code lines are indented by at least 4 blanks. A smaller indent means that the
                // caret follows a sentence or a heading.
                ASSERT_GE(leadingBlanks(code), 4u) << name << " " << status << ": caret not under a code line";
                const std::vector<std::size_t> starts = argumentStarts(code);
                ++caretLines;
                // Visits every caret of the line, not just the first. For QXOpenInterface with
                // -1020 the line "^   or   ^ is NULL" starts at column 20, so its carets are at 20
                // and 29, where ifaceID and outHandle begin.
                for (std::size_t col = line.find('^'); col != std::string::npos; col = line.find('^', col + 1)) {
                    ++carets;
                    bool underArgument = false;
                    for (std::size_t s : starts) underArgument = underArgument || s == col;
                    EXPECT_TRUE(underArgument) << name << " " << status << ": caret at column " << col << "\n"
                                               << code << "\n"
                                               << line;
                }
            }
        }
    }
    // Guard against a check that found nothing to check.
    EXPECT_GT(caretLines, 150u);
    // Holds only if some line has more than one caret, so the inner loop is known to have gone
    // past the first.
    EXPECT_GT(carets, caretLines);
}

// Known caret lines, from the first caret on, with their indent.
struct CaretRow {
    // Together with the status, the key of the entry to look up.
    const char* call;
    int status;
    // Column of the first caret. The places of further carets follow from the blanks inside the
    // text, so a change in spacing there fails the comparison as well.
    std::size_t indent;
    const char* text;
};

// The test above accepts a caret under any argument; this one fixes which argument it is. With
// -1009 the caret of QXGetInt must be at 35 under featureID, and one at 22 under componentID would
// pass above but fail here.
TEST(HelpTable, CaretRowsStandAtTheirKnownColumns) {
    // An indent is 4 blanks, plus the length of the call name, plus 1 for the parenthesis, plus
    // the arguments before the marked one. QXSetLogPrefix has 14 letters and marks its first
    // argument: 4 + 14 + 1 = 19.
    const CaretRow rows[] = {
        // Lines that mark several arguments or carry a verdict of their own.
        {"QXSetLogPrefix", -1006, 19, "^ prefix is empty or prefix is too long"},
        {"QXGetInterfaceList", -1020, 23, "^     or     ^  is NULL"},
        {"QXOpenInterface", -1020, 20, "^   or   ^ is NULL"},
        {"QXGetDeviceList", -1020, 33, "^ is NULL or  ^ is 0    or ^ is NULL"},
        {"QXHasDevice", -1020, 29, "^    or   ^ is NULL"},
        {"QXOpenDevice", -1020, 30, "^    or   ^ is NULL"},
        {"QXOpenDeviceWithIP", -1020, 36, "^ or^ is NULL"},
        {"QXForceDeviceIP", -1020, 33, "^ or ^  or  ^     or    ^ is NULL"},
        {"QXGetEnumEntryInfo", -1020, 56, "^              or             ^ is NULL"},
        {"QXGetDeviceFeatureInfo", -1020, 49, "^           or           ^ is NULL"},
        {"QXGetDeviceXML", -1020, 28, "^      or     ^ is NULL"},
        // Single carets of the entries written out in full.
        {"QXGetInt", -1020, 46, "^ is NULL"},
        {"QXGetInt", -1007, 13, "^ is invalid"},
        {"QXGetInt", -1008, 22, "^ is invalid"},
        {"QXGetInt", -1009, 35, "^ is invalid"},
        {"QXGetInt", -1010, 35, "^ type mismatch"},
        {"QXUpdateDeviceList", -1023, 23, "^ is invalid"},
        {"QXOpenInterface", -1023, 20, "^ is invalid"},
        {"QXSetInt", -1013, 46, "^ is out of range"},
        {"QXEnqueueBuffer", -1011, 37, "^ is 0 or negative value"},
        {"QXGetByteArray", -1011, 60, "^ is invalid"},
        {"QXSetByteArray", -1011, 61, "^ is invalid"},
        // Kinds: the caret follows the named argument of the call's own line.
        {"QXGetFeatureInfo", -1009, 43, "^ is invalid"},
        {"QXGetDeviceNumber", -1020, 35, "^ is NULL"},
        {"QXGetString", -1020, 49, "^ is NULL"},
        {"QXSetStruct", -1011, 58, "^ is invalid"},
        {"QXLibVersion", -1020, 17, "^ is NULL"},
    };
    for (const CaretRow& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + std::to_string(row.status));
        const QxHelpEntry& e = entryOf(row.call, row.status);
        std::vector<std::string> caretLines;
        for (const std::string& line : e.lines)
            if (isCaretLine(line)) caretLines.push_back(line);
        // Each listed entry has exactly one caret line. The assertion also protects the index
        // below when the entry is missing and the vector is empty; it ends the whole test, so
        // later rows are then not checked.
        ASSERT_EQ(caretLines.size(), 1u);
        EXPECT_EQ(leadingBlanks(caretLines[0]), row.indent);
        EXPECT_EQ(caretLines[0].substr(leadingBlanks(caretLines[0])), row.text);
    }
}

// ---- entries word for word --------------------------------------------------

struct FullEntry {
    const char* call;
    int status;
    // Level as stored in the table: 5 for an error, 4 for a warning.
    uint32_t level;
    std::vector<std::string> lines;
};

// Takes samples of the different shapes: device handle, feature, range, size, timeout, device
// error, sample code and plain advice. Expected lines are spelled out in full, so a change of
// wording in the table needs the same change here.
TEST(HelpTable, SelectedEntriesReadWordForWord) {
    const char* network =
        "Network communication is abnormal, please check whether the network connection is normal, whether "
        "firewall and other software block the communication, and whether the packet loss rate is too high.";
    // The same reason carries number 1 in the feature timeouts and number 2 in the frame timeout.
    // Both strings are named variables because the rows below hold only their c_str() pointers,
    // which must stay valid until expand() has copied them.
    const std::string networkReason1 = std::string("1.") + network;
    const std::string networkReason2 = std::string("2.") + network;
    const FullEntry entries[] = {
        {"QXGetInt", -1007, 5,
         expand({{0, "QXGetInt called with invalid device handle"},
                 {0, "Suggestions:"},
                 {2, "Please check device handle"},
                 {2, "Like this:"},
                 {4, "QXGetInt(hDevice, componentID, featureID, pValue);"},
                 {13, "^ is invalid"},
                 {2, "The hDevice parameter you input is not recorded"},
                 {2, "Possible reasons:"},
                 {4, "1.QXOpenDevice failed to open device and get correct handle"},
                 {4, "2.Memory in stack to store handle data is corrupted"},
                 {4, "3.After getting handle, you updated device list by calling QXUpdateDeviceList"}})},
        {"QXGetInt", -1009, 5,
         expand({{0, "Invalid feature ID"},
                 {0, "Suggestions:"},
                 {2, "Please check featureID parameter"},
                 {2, "Like this:"},
                 {4, "QXGetInt(hDevice, componentID, featureID, pValue);"},
                 {35, "^ is invalid"},
                 {2, "You entered an invalid featureID parameter"},
                 {2, "You can get a list of features of the camera device through QXGetFeatureList"},
                 {2,
                  "You can also view the features of the camera device by obtaining the xml description file of "
                  "the camera"}})},
        {"QXGetInt", -1014, 5,
         expand({{0, "Failed to get int feature"},
                 {0, "Suggestions:"},
                 {2, "Possible reasons:"},
                 {4, networkReason1.c_str()}})},
        {"QXSetByteArray", -1005, 5,
         expand({{0, "Failed to set byte array feature"},
                 {0, "Suggestions:"},
                 {2, "Possible reasons:"},
                 {4, "1.The feature of the camera device is not available or not implemented"},
                 {4, "2.Camera device is abnormal and cannot set byte array feature"}})},
        {"QXGetDeviceFeatureInfo", -1005, 5,
         expand({{0, "Failed to get feature info"},
                 {0, "Suggestions:"},
                 {2, "Possible reasons:"},
                 {4, "1.The feature of the camera device is not available or not implemented"},
                 {4, "2.Camera device is abnormal and cannot get feature info"}})},
        {"QXOpenInterface", -1023, 5,
         expand({{0, "QXOpenInterface called with invalid interface ID"},
                 {0, "Suggestions:"},
                 {2, "Please check ifaceID parameter"},
                 {2, "Like this:"},
                 {4, "QXOpenInterface(ifaceID, outHandle);"},
                 {20, "^ is invalid"},
                 {2, "Usually you get interface information by calling QXUpdateInterfaceList, QXGetInterfaceList"},
                 {2, "and then open interface by calling QXOpenInterface"},
                 {2, "When your host interface (network or USB) changes);"},
                 {2, "you may need to update interface list again"}})},
        {"QXCloseInterface", -1023, 5,
         expand({{0, "QXCloseInterface called with invalid interface handle"},
                 {0, "Suggestions:"},
                 {2, "Please check interface handle"},
                 {2, "Like this:"},
                 {4, "QXCloseInterface(ifaceHandle);"},
                 {21, "^ is invalid"},
                 {2, "The ifaceHandle parameter you input is not recorded"},
                 {2, "Possible reasons:"},
                 {4, "1.QXOpenInterface failed to open interface and get correct handle"},
                 {4, "2.Memory in stack to store handle data is corrupted"},
                 {4, "3.After getting handle, you updated interface list by calling QXUpdateInterfaceList"}})},
        {"QXSetFloat", -1013, 5,
         expand({{0, "Out of range"},
                 {0, "Suggestions:"},
                 {2, "Please check the value"},
                 {2, "Like this:"},
                 {4, "QXSetFloat(hDevice, componentID, featureID, value);"},
                 {48, "^ is out of range"},
                 {2,
                  "The value is out of range, please use QXGetFloatRange to get the range or check the camera "
                  "xml description file"}})},
        {"QXSetEnum", -1006, 5,
         expand({{0, "Out of range"},
                 {0, "Suggestions:"},
                 {2, "Please check the value"},
                 {2, "Like this:"},
                 {4, "QXSetEnum(hDevice, componentID, featureID, value);"},
                 {47, "^ is out of range"},
                 {2,
                  "The value is out of range, please use QXGetEnumEntryInfo to get the range or check the camera "
                  "xml description file"}})},
        {"QXGetStruct", -1011, 5,
         expand({{0, "Struct size mismatch"},
                 {0, "Suggestions:"},
                 {2, "Please check the struct size"},
                 {2, "Like this:"},
                 {4, "QXGetStruct(hDevice, componentID, featureID, pStruct, structSize);"},
                 {58, "^ is invalid"},
                 {2, "The struct size you entered does not match"}})},
        {"QXFetchFrame", -1014, 4,
         expand({{0, "Failed to get frame"},
                 {0, "Suggestions:"},
                 {2, "Possible reasons:"},
                 {4, "1.Camera device is abnormal and cannot get frame."},
                 {4, networkReason2.c_str()},
                 {4, "3.Timeout, frame acquisition timeout"}})},
        {"QXOpenDeviceWithIP", -1016, 5,
         expand({{0, "Failed to open device"},
                 {0, "Suggestions:"},
                 {2, "Possible reasons:"},
                 {4,
                  "1.Camera is occupied, please check if other processes on this machine (such as Orvantis Viewer "
                  "tool)"},
                 {6,
                  "or other host machines are occupying the camera. If the camera is occupied, release the "
                  "occupation."},
                 {4,
                  "2.A third-party program is written into the camera, please contact Orvantis after-sales "
                  "support."}})},
        {"QXOpenDevice", -1024, 5,
         expand({{0, "Device opened successfully, but firmware error code is not 0"},
                 {0, "Suggestions:"},
                 {2,
                  "Some functions of the device may have exceptions, please check the firmware error code for "
                  "details"},
                 {2, "QX_FW_ERRORCODE outFwErrorcode;"},
                 {2, "QXOpenDevice(ifaceHandle, deviceID, outDeviceHandle, &outFwErrorcode);"},
                 {2, "if(outFwErrorcode != 0) {"},
                 {4, "parse_firmware_errcode(outFwErrorcode);"},
                 {2, "}"}})},
        {"QXStartCapture", -1016, 5,
         expand({{0, "Camera device has been started."},
                 {0, "Suggestions:"},
                 {2, "Please stop the camera device first"},
                 {2, "Like this:"},
                 {4, "QXStopCapture(hDevice);"},
                 {4, "QXStartCapture(hDevice);"}})},
        {"QXForceDeviceIP", -1010, 5,
         expand({{0, "QXForceDeviceIP called with invalid interface type"},
                 {0, "Suggestions:"},
                 {2, "Please check interface type"},
                 {2, "Usually you can get interface information by calling QXGetInterfaceList"},
                 {2, "You can use QXIsNetworkInterface to check the interface type"},
                 {2, "Only network interfaces can call QXForceDeviceIP"},
                 {2, "Like this:"},
                 {4, "QX_INTERFACE_INFO info; uint32_t num;"},
                 {4, "QXGetInterfaceList(&info, 1, &num);"},
                 {4, "if(QXIsNetworkInterface(info[0].type)) {"},
                 {6, "QX_INTERFACE_HANDLE hIface;"},
                 {6, "QXOpenInterface(info[0].id, &hIface);"},
                 {6, "QXForceDeviceIP(hIface, MAC, newIP, newNetMask, newGateway);"},
                 {4, "}"}})},
        {"QXSetLogPrefix", -1006, 5,
         expand({{0, "Prefix is empty or prefix is too long"},
                 {0, "Suggestions:"},
                 {2, "Prefix is empty or prefix is too long, cannot be set"},
                 {2, "Like this:"},
                 {4, "QXSetLogPrefix(prefix);"},
                 {19, "^ prefix is empty or prefix is too long"}})},
        {"QXAppendLogToFile", -1001, 5,
         expand({{0, "Failed to add file"},
                 {0, "Suggestions:"},
                 {2, "Please check if the file path is correct and if you have permission to write to the file"}})},
        {"QXRemoveLogServer", -1006, 5,
         expand(
             {{0, "Unsupported protocol"}, {0, "Suggestions:"}, {2, "Unsupported protocol, please use tcp or udp"}})},
    };
    // Comparing the whole vectors checks wording, indent, order and number of lines at once. A
    // missing entry comes back empty and fails here too, under the trace of its call and status.
    for (const FullEntry& want : entries) {
        SCOPED_TRACE(std::string(want.call) + " " + std::to_string(want.status));
        const QxHelpEntry& got = entryOf(want.call, want.status);
        EXPECT_EQ(got.level, want.level);
        EXPECT_EQ(got.lines, want.lines);
    }
}

// One text shared by several calls under the same status. A status can occur in several rows,
// since its text depends on the call: -1016 and -1002 have two each, and -1015 differs between
// QXSendSoftTrigger and QXFetchFrame.
struct OneLineRow {
    int status;
    const char* text;
    std::vector<const char*> calls;
};

// Works in both directions: each listed pair must have exactly its one line, and the table may
// hold no further entry of that length.
TEST(HelpTable, OneLineEntries) {
    const OneLineRow rows[] = {
        {-1002,
         "QXInitLib not called.",
         {"QXUpdateInterfaceList", "QXGetInterfaceNumber", "QXGetInterfaceList", "QXHasInterface", "QXOpenInterface",
          "QXCloseInterface", "QXUpdateDeviceList", "QXUpdateAllDeviceList", "QXGetDeviceNumber", "QXGetDeviceList",
          "QXHasDevice", "QXOpenDevice", "QXOpenDeviceWithIP", "QXForceDeviceIP"}},
        {-1002, "Not call QXInitLib", {"QXGetDeviceXMLSize", "QXGetDeviceXML"}},
        {-1017, "Device has been closed.", {"QXCloseDevice"}},
        {-1020, "componentIDs is NULL.", {"QXGetEnabledComponents"}},
        {-1008,
         "Some components specified by componentIDs are invalid.",
         {"QXEnableComponents", "QXDisableComponents"}},
        {-1016, "Device is capturing.", {"QXClearBufferQueue", "QXRegisterEventCallback", "QXRegisterImuCallback"}},
        {-1009, "Not support soft trigger.", {"QXSendSoftTrigger"}},
        {-1015, "Not in trigger mode.", {"QXSendSoftTrigger"}},
        {-1015, "Callback has been registered, this function is disabled.", {"QXFetchFrame"}},
        {-1004,
         "The feature is not writable.",
         {"QXSetInt", "QXSetFloat", "QXSetEnum", "QXSetBool", "QXSetString", "QXSetStruct", "QXSetByteArray",
          "QXGetByteArrayAttr"}},
        {-1016,
         "Device is capturing, the feature is locked.",
         {"QXSetInt", "QXSetFloat", "QXSetEnum", "QXSetBool", "QXSetString", "QXSetStruct", "QXSetByteArray"}},
        {-1013, "Input string is too long.", {"QXSetString"}},
    };
    // Status 0 is left out because its "Succeed." entry is also a single line and would add one
    // for each call.
    std::size_t oneLiners = 0;
    for (const auto& [name, byStatus] : QxHelpTextTable())
        for (const auto& [status, entry] : byStatus) oneLiners += (status != 0 && entry.lines.size() == 1);
    std::size_t listed = 0;
    for (const OneLineRow& row : rows) {
        for (const char* call : row.calls) {
            // Each pair is listed once, so this count can stand for the set. The rows give 42
            // pairs; with every one of them confirmed as a single line, an equal total in the
            // table leaves no room for an unlisted one.
            ++listed;
            EXPECT_EQ(entryOf(call, row.status).lines, std::vector<std::string>{row.text}) << call << " " << row.status;
        }
    }
    // No other entry is a single line.
    EXPECT_EQ(oneLiners, listed);
}

// Entries generated per call follow the call's own name and code line.
TEST(HelpTable, SharedKindsNameTheirOwnCall) {
    // Counts the entries of the three kinds below, so that the test cannot pass by skipping
    // everything.
    std::size_t checked = 0;
    for (const auto& [name, byStatus] : QxHelpTextTable()) {
        // Four blanks are the indent of a code line, and the parenthesis makes the name end there:
        // "    QXGetInt(" does not match a line that calls QXGetIntRange.
        const std::string codePrefix = "    " + name + "(";
        for (const auto& [status, entry] : byStatus) {
            const std::string& title = entry.lines.front();
            // Stays empty for a status outside the three kinds and for the two exceptions; such
            // entries are skipped.
            std::string suffix;
            if (status == -1007) suffix = " called with invalid device handle";
            // QXOpenInterface takes an interface ID and not a handle, so its title for this status
            // is worded differently.
            if (status == -1023 && name != "QXOpenInterface") suffix = " called with invalid interface handle";
            // QXGetEnabledComponents has only the line "componentIDs is NULL." for this status,
            // with no title of this form and no code line.
            if (status == -1020 && name != "QXGetEnabledComponents") suffix = " called with NULL pointer";
            if (suffix.empty()) continue;
            ++checked;
            EXPECT_EQ(title, name + suffix);
            // The code line is read at index 4 and the caret line at index 5, after the title,
            // "Suggestions:", the request to check and "Like this:".
            ASSERT_GE(entry.lines.size(), 6u) << name << " " << status;
            // rfind with position 0 can match only at the start of the line, so this tests for a
            // prefix.
            EXPECT_EQ(entry.lines[4].rfind(codePrefix, 0), 0u) << name << " " << status << ": " << entry.lines[4];
            EXPECT_TRUE(isCaretLine(entry.lines[5])) << name << " " << status;
        }
    }
    // A lower bound and not an exact count, so calls can be added without a change here.
    EXPECT_GT(checked, 80u);
}

// Reason 2 of a device-error entry ends in the words of its title.
TEST(HelpTable, DeviceErrorReasonRepeatsTheTitle) {
    // Each of these calls needs an entry for -1014 and one for -1005 with a common title; a call
    // that has only one of them does not belong in the list.
    const char* calls[] = {"QXGetInt",
                           "QXSetInt",
                           "QXGetFloat",
                           "QXSetFloat",
                           "QXGetEnum",
                           "QXSetEnum",
                           "QXGetBool",
                           "QXSetBool",
                           "QXGetString",
                           "QXSetString",
                           "QXGetStruct",
                           "QXSetStruct",
                           "QXGetByteArray",
                           "QXSetByteArray",
                           "QXGetDeviceFeatureNumber",
                           "QXGetDeviceFeatureInfo"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        const QxHelpEntry& timeout = entryOf(call, -1014);
        const QxHelpEntry& device = entryOf(call, -1005);
        // Four lines are the title, two headings and the network reason. The device error has two
        // reasons and so five lines. The sizes are asserted first because front() and index 4 are
        // used below.
        ASSERT_EQ(timeout.lines.size(), 4u);
        ASSERT_EQ(device.lines.size(), 5u);
        EXPECT_EQ(timeout.lines.front(), device.lines.front());
        const std::string& title = device.lines.front();
        ASSERT_EQ(title.rfind("Failed to ", 0), 0u);
        // "Failed to " is 10 characters long, so substr(10) keeps the rest of the title: "Failed
        // to get int feature" must give a second reason ending in "cannot get int feature".
        EXPECT_EQ(device.lines[4], "    2.Camera device is abnormal and cannot " + title.substr(10));
    }
    // The loop only compares the lines with each other, so two titles are also checked against
    // literal text.
    EXPECT_EQ(entryOf("QXGetDeviceFeatureNumber", -1014).lines.front(), "Failed to get feature number");
    EXPECT_EQ(entryOf("QXGetEnum", -1005).lines.front(), "Failed to get enum feature");
}

// Both parts of the key must match exactly. A known call with an unlisted status finds nothing,
// and neither does a name that differs in case, has a trailing blank or is only the beginning of a
// known one.
TEST(HelpTable, LookupOfUnknownPairsGivesNothing) {
    EXPECT_EQ(QxHelpTextFind("QXNoSuchCall", -1007), nullptr);
    EXPECT_EQ(QxHelpTextFind("QXGetInt", -1004), nullptr);
    EXPECT_EQ(QxHelpTextFind("QXGetInt", -9999), nullptr);
    EXPECT_EQ(QxHelpTextFind("qxgetint", -1007), nullptr);  // names compare case-sensitively
    EXPECT_EQ(QxHelpTextFind("QXGetInt ", -1007), nullptr);
    EXPECT_EQ(QxHelpTextFind("QXGet", -1007), nullptr);
    EXPECT_EQ(QxHelpTextFind("", 0), nullptr);
    // A null name is allowed and gives no entry, which lets the logging call below take one too.
    EXPECT_EQ(QxHelpTextFind(nullptr, -1007), nullptr);
    // Counter-check with a pair that exists: a lookup that found nothing at all would pass every
    // line above.
    EXPECT_NE(QxHelpTextFind("QXGetInt", -1007), nullptr);
}

// ---- check_ret_and_logit -----------------------------------------------------

struct Record {
    // Level as the sink receives it, in the table's numbering and not in spdlog's.
    int level;
    std::string line;
    // Lets whole vectors of records be compared, level and text together.
    bool operator==(const Record&) const = default;
};

// The sink is a plain function without a context argument, so it finds the running test's records
// through this pointer. It is null outside a HelpLogging test.
std::vector<Record>* g_captured = nullptr;

// The text is copied into a string, so the record does not depend on the pointer after the sink
// returns. g_captured must be set by then, as it is not checked.
void captureLine(int level, const char* line) { g_captured->push_back({level, line}); }

class HelpLogging : public ::testing::Test {
protected:
    // The target is set before the sink is installed, so no line can arrive while the pointer is
    // null.
    void SetUp() override {
        g_captured = &records;
        QxHelpTextSetLineSink(&captureLine);
    }
    // Reverse order of SetUp: the sink goes first, then its target. The null sink gives the lines
    // back to the SDK log, which the last test relies on.
    void TearDown() override {
        QxHelpTextSetLineSink(nullptr);
        g_captured = nullptr;
    }

    // What logging an entry should produce: one record per line, in table order, all with the
    // entry's level.
    static std::vector<Record> asRecords(const QxHelpEntry& e) {
        std::vector<Record> out;
        for (const std::string& l : e.lines) out.push_back({static_cast<int>(e.level), l});
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with no records.
    std::vector<Record> records;
};

TEST_F(HelpLogging, StatusZeroLogsNothingForAnyCall) {
    // Each call does have an entry for status 0, so the silence comes from the logging function
    // and not from a failed lookup.
    for (const auto& [name, byStatus] : QxHelpTextTable()) check_ret_and_logit(name.c_str(), 0);
    EXPECT_TRUE(records.empty());
}

TEST_F(HelpLogging, InvalidDeviceHandleLogsElevenErrorLinesInOrder) {
    check_ret_and_logit("QXGetInt", -1007);
    // Asserted before front() and back() are used. The 11 lines run from the title to the third
    // reason.
    ASSERT_EQ(records.size(), 11u);
    // Expected lines come from the table itself, which checks level, order and completeness. The
    // two literal comparisons after it make sure that the entry is also the right one.
    EXPECT_EQ(records, asRecords(entryOf("QXGetInt", -1007)));
    EXPECT_EQ(records.front(), (Record{kError, "QXGetInt called with invalid device handle"}));
    EXPECT_EQ(records.back(),
              (Record{kError, "    3.After getting handle, you updated device list by calling QXUpdateDeviceList"}));
}

TEST_F(HelpLogging, FetchFrameTimeoutIsWarningButNotStartedIsError) {
    check_ret_and_logit("QXFetchFrame", -1014);
    ASSERT_EQ(records.size(), 6u);
    for (const Record& r : records) EXPECT_EQ(r.level, kWarning);
    EXPECT_EQ(records.front().line, "Failed to get frame");

    // The sink only appends, so the six timeout lines have to go before the second status is
    // logged.
    records.clear();
    check_ret_and_logit("QXFetchFrame", -1017);
    ASSERT_FALSE(records.empty());
    for (const Record& r : records) EXPECT_EQ(r.level, kError);
    EXPECT_EQ(records, asRecords(entryOf("QXFetchFrame", -1017)));
}

TEST_F(HelpLogging, PairsWithoutEntryLogNothing) {
    // Covers the ways a lookup can miss: a known call with an unlisted status, calls without help,
    // a name in the wrong case and a null name. None of them may log a substitute line or fail.
    check_ret_and_logit("QXGetInt", -1004);
    check_ret_and_logit("_QXInitLib", -1001);
    check_ret_and_logit("QXErrorString", -1020);
    check_ret_and_logit("CreateQXInternalFunc", -1020);
    check_ret_and_logit("QXReadRegister", -1007);
    check_ret_and_logit("qxgetint", -1007);
    check_ret_and_logit(nullptr, -1007);
    EXPECT_TRUE(records.empty());
}

TEST_F(HelpLogging, MultiCaretLineIsLoggedWhole) {
    check_ret_and_logit("QXOpenDevice", -1020);
    ASSERT_EQ(records.size(), 6u);
    // The name and parenthesis end at column 16, so ifaceHandle starts at 17, deviceID at 30 and
    // outDeviceHandle at 40.
    EXPECT_EQ(records[4].line, "    QXOpenDevice(ifaceHandle, deviceID, outDeviceHandle, outFwErrorcode);");
    // With 30 blanks in front, the carets are at 30 and 40, under deviceID and outDeviceHandle.
    // The other two arguments are not marked.
    EXPECT_EQ(records[5].line, std::string(30, ' ') + "^    or   ^ is NULL");
}

// Without a replacement sink the lines go through the SDK log, one record per
// line at the entry's level, printed verbatim.
TEST(HelpLoggingThroughSdkLog, LinesReachTheLogAtTheEntryLevel) {
    // Declared outside the block so that the lines outlive the capture, which ends with the block.
    std::vector<vxtest::LogLine> seen;
    {
        vxtest::LogCapture log;
        check_ret_and_logit("QXFetchFrame", -1014);
        check_ret_and_logit("QXGetInt", -1020);
        // Adds no record, so the total below is the sum of the two entries alone.
        check_ret_and_logit("QXGetInt", 0);
        seen = log.records();
    }

    const QxHelpEntry& fetch = entryOf("QXFetchFrame", -1014);
    const QxHelpEntry& getInt = entryOf("QXGetInt", -1020);
    // Asserted because both loops index into the captured lines without a further check.
    ASSERT_EQ(seen.size(), fetch.lines.size() + getInt.lines.size());
    for (std::size_t i = 0; i < fetch.lines.size(); ++i) {
        // Level 4 of the table arrives as spdlog's warn, although warn has the value 3 there; a
        // plain cast of the number would give err.
        EXPECT_EQ(seen[i].level, spdlog::level::warn);
        EXPECT_EQ(seen[i].text, fetch.lines[i]);
    }
    for (std::size_t i = 0; i < getInt.lines.size(); ++i) {
        // The second entry follows directly after the first: the frame timeout fills positions 0
        // to 5, so this one begins at 6. Its table level 5 arrives as err.
        EXPECT_EQ(seen[fetch.lines.size() + i].level, spdlog::level::err);
        EXPECT_EQ(seen[fetch.lines.size() + i].text, getInt.lines[i]);
    }
}

}  // namespace
