// The help texts of the C API calls.
//
// Most entries share one shape:
//
//   <title>
//   Suggestions:
//     <hints>
//     Like this:
//       <code line(s): the call written with its parameter names>
//       <caret line: blanks up to the marked argument, "^", the verdict>
//     <explanations>
//     Possible reasons:
//       1.<reason>
//         <continuation of a long reason>
//
// HelpBuilder assembles that shape; caret columns are taken from the code
// line, never counted by hand. Entries shared by many calls ("kinds") are
// generated from the call table below; the remaining entries are written out
// one by one in addExplicitEntries().

#include "api/QxHelpText.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "log/QxSpdLog.h"

namespace {

// These numbers travel unchanged in QxHelpEntry::level to the line sink or to QxSpdLogPrint, so
// they must match the level numbers the log expects.
constexpr uint32_t kLevelWarning = 4;
// The default of HelpBuilder::build(); an entry has another level only when its build() call
// passes one, as the timeout entry of QXFetchFrame does with kLevelWarning.
constexpr uint32_t kLevelError = 5;

// Equal to npos, so results of find() can be compared with it directly. reasons() uses it in the
// same way for "no further line break".
constexpr std::size_t kNoColumn = std::string_view::npos;

// Column (counted from 0, indent included) of the first character of the
// argument `arg` in a code line such as
// "    QXGetInt(hDevice, componentID, featureID, pValue);".
// kNoColumn when the line has no such argument.
std::size_t argumentColumn(std::string_view code, std::string_view arg) {
    // Starting at the first '(' keeps the call's own name out of the search: in
    // "QXOpenDeviceWithIP(ifaceHandle, IP, outDeviceHandle);" the argument "IP" must not match the
    // end of the name. The scan knows no nested parentheses, so a code line that gets a caret has
    // to be one flat call.
    std::size_t pos = code.find('(');
    if (pos == kNoColumn) return kNoColumn;
    ++pos;
    // Each round handles one argument. With the line "    QXGetInt(hDevice, componentID,
    // featureID, pValue);" the '(' is at 12, so the rounds start at 13, 22, 35 and 46, and
    // "featureID" gives 35.
    while (pos < code.size()) {
        while (pos < code.size() && code[pos] == ' ') ++pos;
        // An argument ends at a comma or at the closing parenthesis, whichever comes first. A line
        // that stops without either is malformed and has no column.
        const std::size_t end = code.find_first_of(",)", pos);
        if (end == kNoColumn) return kNoColumn;
        std::string_view candidate = code.substr(pos, end - pos);
        while (!candidate.empty() && candidate.back() == ' ') candidate.remove_suffix(1);
        // The whole name must match, not a part of it: "buffer" does not match "bufferSize", and
        // "componentID" does not match "componentIDs".
        if (candidate == arg) return pos;
        // Tested only after the comparison, because the last argument is the one that ends at ')'.
        // With the two lines swapped, the last argument of a call would never be found.
        if (code[end] == ')') return kNoColumn;
        pos = end + 1;
    }
    // Reached when the line ends directly after its '(' or after a comma.
    return kNoColumn;
}

// indent must not be negative: the cast would turn it into a huge length and the string
// constructor would throw.
std::string indented(int indent, std::string_view text) {
    std::string s(static_cast<std::size_t>(indent), ' ');
    s.append(text);
    return s;
}

// Collects the lines of one entry in order. The methods that add lines return the builder itself,
// so an entry can be written as one chain on a temporary; build() copies the lines out before that
// temporary ends. Texts are copied as they are added, so the views passed in need to live only for
// the call.
class HelpBuilder {
public:
    // The title is stored at once, so lines_ is never empty and its first element is always the
    // title, without indent.
    explicit HelpBuilder(std::string_view title) { lines_.emplace_back(title); }

    // Any line at all after the title: "Suggestions:" comes first.
    HelpBuilder& line(int indent, std::string_view text) {
        // The size is 1 only while the title stands alone, so the heading is added once, before
        // the first further line. An entry that gets no further line stays a single line without
        // the heading, which is what putOneLine() relies on.
        if (lines_.size() == 1) lines_.emplace_back("Suggestions:");
        lines_.push_back(indented(indent, text));
        return *this;
    }
    // hint() and note() give the same output, a line at indent 2. Choosing one or the other
    // changes nothing in the entry.
    HelpBuilder& hint(std::string_view text) { return line(2, text); }
    HelpBuilder& note(std::string_view text) { return line(2, text); }
    HelpBuilder& likeThis() { return line(2, "Like this:"); }

    // A code line; carets that follow refer to the latest one.
    HelpBuilder& code(std::string_view text, int indent = 4) {
        line(indent, text);
        // An index and not a pointer, because lines_ moves its strings when it grows. A second
        // code() call replaces it: in the -1011 entry of QXGetDeviceXML the caret for in_size
        // belongs to the second code line; the first has no such argument.
        codeLine_ = lines_.size() - 1;
        return *this;
    }

    // One caret under `arg` of the latest code line, then the verdict.
    HelpBuilder& caret(std::string_view arg, std::string_view verdict) {
        // No blank is put after the caret, so the verdict has to bring its own: " is NULL" gives
        // "^ is NULL".
        std::string text = "^";
        text.append(verdict);
        return carets(arg, text);
    }

    // A caret line given from its first caret on (it may hold several
    // carets), placed so that its first caret stands under `firstArg`.
    HelpBuilder& carets(std::string_view firstArg, std::string_view text) {
        // Only the first caret is placed by calculation; the others depend on the blanks inside
        // text. For "    QXOpenInterface(ifaceID, outHandle);" the column of ifaceID is 20, and "^
        // or   ^ is NULL" has its second caret 9 further on, at 29, where outHandle begins.
        std::size_t column = kNoColumn;
        if (codeLine_) column = argumentColumn(lines_[*codeLine_], firstArg);
        // Column 0 stands under no argument of an indented code line, so a
        // misnamed argument shows up in the table's own checks.
        if (column == kNoColumn) column = 0;
        // Written past line(), which would be the place that adds "Suggestions:". A caret line
        // therefore has to follow a code line, whose line() call has already added the heading.
        lines_.push_back(indented(static_cast<int>(column), text));
        return *this;
    }

    // "Possible reasons:" and the numbered reasons; a '\n' inside a reason
    // continues it on a line of its own.
    HelpBuilder& reasons(std::initializer_list<std::string_view> items) {
        // Goes through line(), so an entry made of a title and reasons only still gets
        // "Suggestions:" between the two.
        line(2, "Possible reasons:");
        int number = 1;
        for (std::string_view item : items) {
            // Position of the first line break, or npos when the reason is a single line;
            // substr(0, npos) then takes the whole text and the loop below is skipped.
            std::size_t cut = item.find('\n');
            // Only the first part carries the number, so a reason split over several lines still
            // counts as one.
            line(4, std::to_string(number++) + "." + std::string(item.substr(0, cut)));
            // Example "ab\ncd\nef": cut is 2 and "ab" got the number; next is 5, so "cd" is
            // written and cut becomes 5; no break follows, so "ef" is written to the end and cut
            // becomes npos, which ends the loop.
            while (cut != kNoColumn) {
                const std::size_t next = item.find('\n', cut + 1);
                // Indent 6 puts the continuation under the first letter after "1.", which stands
                // at indent 4 and is two characters wide. That holds for the numbers 1 to 9.
                line(6, item.substr(cut + 1, next == kNoColumn ? kNoColumn : next - cut - 1));
                cut = next;
            }
        }
        return *this;
    }

    // Copies the lines and leaves the builder as it was. The level belongs to the whole entry, so
    // its lines are all logged at the same level.
    QxHelpEntry build(uint32_t level = kLevelError) const {
        QxHelpEntry entry;
        entry.level = level;
        entry.lines = lines_;
        return entry;
    }

private:
    // Title first, then "Suggestions:" as soon as there is more than the title, then the rest in
    // the order of the calls.
    std::vector<std::string> lines_;
    // Index in lines_ of the code line the next caret refers to; empty until code() is called, and
    // carets() then falls back to column 0.
    std::optional<std::size_t> codeLine_;
};

// One C API call: its name, the parameter names its code lines use, the
// statuses it has help for and how its NULL-pointer entry marks arguments.
struct CallKeys {
    // Also the outer key of the help table, so it has to be spelled exactly as the name that the
    // logging call passes to check_ret_and_logit().
    const char* name;
    // The shared entries look up fixed names in this list: hDevice, ifaceHandle, componentID,
    // featureID, value, bufferSize and structSize. A row that lists a status whose shared entry
    // marks one of them must spell it the same way, or the caret lands in column 0. It is empty in
    // rows for which no generated entry prints a code line.
    const char* args;
    // The order has no effect. Statuses with an entry of their own in addExplicitEntries() may be
    // listed too; the generation skips them.
    std::vector<int32_t> statuses;
    // Null means that no -1020 entry is generated. It must name an argument of nullArgs when that
    // is set, otherwise of args.
    const char* nullArg = nullptr;     // (first) argument marked in the -1020 entry
    // QXGetDeviceNumber, for example, uses pDeviceNumber in its other code lines but deviceNumber
    // in this one, and nullArg follows the spelling used here.
    const char* nullArgs = nullptr;    // parameter names of the -1020 code line, when they differ
    // The blanks are part of the layout: the distance between carets under neighbouring arguments
    // is the length of the first name plus 2 for the comma and the blank. With "IP,
    // outDeviceHandle" that is 4, hence "^ or^ is NULL". Renaming an argument means spacing this
    // text again.
    const char* nullCarets = nullptr;  // caret text of a -1020 entry that marks several arguments
};

// Gives the call without indent, as code() adds that: "QXStopCapture" and "hDevice" become
// "QXStopCapture(hDevice);". Empty args give "();" after the name.
std::string callLine(std::string_view name, std::string_view args) {
    std::string s(name);
    s += '(';
    s.append(args);
    s += ");";
    return s;
}

// One long line: it has no '\n', so reasons() writes it as a single numbered reason. Shared by the
// generated -1014 entries and several explicit ones, so a change of wording shows in all of them.
constexpr std::string_view kNetworkReason =
    "Network communication is abnormal, please check whether the network connection is normal, "
    "whether firewall and other software block the communication, and whether the packet loss "
    "rate is too high.";

// What the typed feature calls (and the two feature-list calls) failed to do,
// for the titles of their -1014 and -1005 entries.
struct FailedAction {
    // Compared by content with CallKeys::name.
    const char* call;
    // Has to read well after both "Failed to" and "cannot", because deviceErrorEntry() uses it in
    // both places.
    const char* words;
};
// Being listed here is what gives a call the shared -1014 and -1005 texts. A new call needs both
// its line here and the two statuses in its row in buildErrorMap(); with only one of them no entry
// is generated.
const FailedAction kFailedActions[] = {
    {"QXGetInt", "get int feature"},
    {"QXSetInt", "set int feature"},
    {"QXGetFloat", "get float feature"},
    {"QXSetFloat", "set float feature"},
    {"QXGetEnum", "get enum feature"},
    {"QXSetEnum", "set enum feature"},
    {"QXGetBool", "get bool feature"},
    {"QXSetBool", "set bool feature"},
    {"QXGetString", "get string feature"},
    {"QXSetString", "set string feature"},
    {"QXGetStruct", "get struct feature"},
    {"QXSetStruct", "set struct feature"},
    {"QXGetByteArray", "get byte array feature"},
    {"QXSetByteArray", "set byte array feature"},
    {"QXGetDeviceFeatureNumber", "get feature number"},
    {"QXGetDeviceFeatureInfo", "get feature info"},
};

// Null means that the call has no shared text for these statuses. That is the normal case for
// calls such as QXOpenDevice, whose entries are written out in addExplicitEntries().
const char* failedActionOf(std::string_view call) {
    for (const FailedAction& a : kFailedActions)
        if (call == a.call) return a.words;
    return nullptr;
}

// ---- entries shared by many calls ------------------------------------------

QxHelpEntry nullPointerEntry(const CallKeys& c) {
    // The builder is a named object, unlike in the functions below, because the caret line is
    // chosen by a branch: several carets when the row has a caret text, otherwise one under
    // nullArg.
    HelpBuilder b(std::string(c.name) + " called with NULL pointer");
    b.hint("Please check your code").likeThis().code(callLine(c.name, c.nullArgs ? c.nullArgs : c.args));
    if (c.nullCarets)
        b.carets(c.nullArg, c.nullCarets);
    else
        b.caret(c.nullArg, " is NULL");
    return b.build();
}

// Needs an argument spelled hDevice in c.args. For QXStopCapture the caret goes to column 18: 4
// for the indent, 13 for the name and 1 for the parenthesis.
QxHelpEntry invalidDeviceEntry(const CallKeys& c) {
    return HelpBuilder(std::string(c.name) + " called with invalid device handle")
        .hint("Please check device handle")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("hDevice", " is invalid")
        .note("The hDevice parameter you input is not recorded")
        .reasons({"QXOpenDevice failed to open device and get correct handle",
                  "Memory in stack to store handle data is corrupted",
                  "After getting handle, you updated device list by calling QXUpdateDeviceList"})
        .build();
}

// The counterpart of invalidDeviceEntry() for calls that take ifaceHandle. QXOpenInterface also
// has a -1023 entry, but its argument is ifaceID, so its text is an explicit one.
QxHelpEntry invalidInterfaceEntry(const CallKeys& c) {
    return HelpBuilder(std::string(c.name) + " called with invalid interface handle")
        .hint("Please check interface handle")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("ifaceHandle", " is invalid")
        .note("The ifaceHandle parameter you input is not recorded")
        .reasons({"QXOpenInterface failed to open interface and get correct handle",
                  "Memory in stack to store handle data is corrupted",
                  "After getting handle, you updated interface list by calling QXUpdateInterfaceList"})
        .build();
}

// Fits only calls that take a single componentID. QXEnableComponents, QXDisableComponents and
// QXStartCapture can also return -1008 but have no such argument; their explicit entries keep this
// one from being used.
QxHelpEntry invalidComponentEntry(const CallKeys& c) {
    return HelpBuilder("Invalid component ID")
        .hint("Please check componentID parameter")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("componentID", " is invalid")
        .note("componentID should be the value returned by QXGetComponentIDs")
        .note(
            "You can also view the components of the camera by obtaining the xml description file of "
            "the camera device")
        .build();
}

// Meant for calls with a featureID argument. The -1009 of QXSendSoftTrigger has an explicit entry,
// since that call takes only hDevice.
QxHelpEntry invalidFeatureEntry(const CallKeys& c) {
    return HelpBuilder("Invalid feature ID")
        .hint("Please check featureID parameter")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("featureID", " is invalid")
        .note("You entered an invalid featureID parameter")
        .note("You can get a list of features of the camera device through QXGetFeatureList")
        .note(
            "You can also view the features of the camera device by obtaining the xml description file "
            "of the camera")
        .build();
}

// Marks featureID and not the value, as it is the choice of feature that does not fit the call.
// QXForceDeviceIP uses -1010 for a wrong interface type and has its own entry.
QxHelpEntry typeMismatchEntry(const CallKeys& c) {
    return HelpBuilder("Feature type mismatch")
        .hint("Please check the feature type")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("featureID", " type mismatch")
        .note(
            "The feature type you entered does not match. You can use QXFeatureType to check the "
            "feature type")
        .build();
}

// rangeCall is the name of the call that reports the permitted values; it is only printed. The
// three setters that get here all name their argument value.
QxHelpEntry outOfRangeEntry(const CallKeys& c, std::string_view rangeCall) {
    return HelpBuilder("Out of range")
        .hint("Please check the value")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("value", " is out of range")
        .note("The value is out of range, please use " + std::string(rangeCall) +
              " to get the range or check the camera xml description file")
        .build();
}

// Used for the two byte array calls, whose size argument is bufferSize; the struct calls share the
// status but name theirs structSize, so they need structSizeEntry().
QxHelpEntry arraySizeEntry(const CallKeys& c) {
    return HelpBuilder("Array size mismatch")
        .hint("Please check the array size")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("bufferSize", " is invalid")
        .note("The array size you entered does not match")
        .build();
}

QxHelpEntry structSizeEntry(const CallKeys& c) {
    return HelpBuilder("Struct size mismatch")
        .hint("Please check the struct size")
        .likeThis()
        .code(callLine(c.name, c.args))
        .caret("structSize", " is invalid")
        .note("The struct size you entered does not match")
        .build();
}

// For "get int feature" the result is four lines: "Failed to get int feature", "Suggestions:",
// "Possible reasons:" at indent 2 and the network reason as number 1 at indent 4.
QxHelpEntry timeoutEntry(std::string_view words) {
    return HelpBuilder("Failed to " + std::string(words)).reasons({kNetworkReason}).build();
}

QxHelpEntry deviceErrorEntry(std::string_view words) {
    // For "set enum feature" this reads "Camera device is abnormal and cannot set enum feature".
    // reasons() copies it, so the local string may end with the function.
    const std::string reason2 = "Camera device is abnormal and cannot " + std::string(words);
    return HelpBuilder("Failed to " + std::string(words))
        .reasons({"The feature of the camera device is not available or not implemented", reason2})
        .build();
}

// The shared entry for (call, status), if that status has one for the call.
std::optional<QxHelpEntry> sharedEntry(const CallKeys& c, int32_t status) {
    // A string_view, so that the comparisons below compare the text of the names and not their
    // addresses.
    const std::string_view name = c.name;
    // The status alone does not fix the meaning. Some cases fit every call that reaches them;
    // others look at the name as well, and leave the switch without an entry for calls they do not
    // know.
    switch (status) {
    case 0:
        // The title alone. check_ret_and_logit() returns before the lookup for status 0, so it
        // does not log this line; it can still be found through QxHelpTextFind().
        return HelpBuilder("Succeed.").build();
    case -1020:
        // QXGetEnabledComponents lists -1020 without a nullArg; its text comes from
        // addExplicitEntries().
        if (c.nullArg) return nullPointerEntry(c);
        break;
    case -1007:
        return invalidDeviceEntry(c);
    case -1023:
        return invalidInterfaceEntry(c);
    case -1008:
        return invalidComponentEntry(c);
    case -1009:
        return invalidFeatureEntry(c);
    case -1010:
        return typeMismatchEntry(c);
    case -1013:
        // QXSetString returns -1013 as well, but for a string that is too long, so it is not
        // handled here and has an explicit entry.
        if (name == "QXSetInt") return outOfRangeEntry(c, "QXGetIntRange");
        if (name == "QXSetFloat") return outOfRangeEntry(c, "QXGetFloatRange");
        break;
    case -1006:
        // An enum value that does not exist is reported with -1006 and not -1013, and the help
        // points to the list of entries instead of a numeric range.
        if (name == "QXSetEnum") return outOfRangeEntry(c, "QXGetEnumEntryInfo");
        break;
    case -1011:
        if (name == "QXGetByteArray" || name == "QXSetByteArray") return arraySizeEntry(c);
        if (name == "QXGetStruct" || name == "QXSetStruct") return structSizeEntry(c);
        break;
    case -1014:
        if (const char* words = failedActionOf(name)) return timeoutEntry(words);
        break;
    case -1005:
        if (const char* words = failedActionOf(name)) return deviceErrorEntry(words);
        break;
    default:
        break;
    }
    // No entry is a normal result: buildErrorMap() then adds nothing for the pair.
    return std::nullopt;
}

// ---- entries written out one by one ----------------------------------------

void put(QxHelpTable& table, std::string_view call, int32_t status, QxHelpEntry entry) {
    // Creates the call's inner map when needed and replaces an entry already there, so of two
    // put() calls for the same pair the later one counts.
    table[std::string(call)][status] = std::move(entry);
}

void putOneLine(QxHelpTable& table, int32_t status, std::string_view text,
                std::initializer_list<std::string_view> calls) {
    // Each call gets its own copy of the entry. With nothing after the title there is no
    // "Suggestions:" line either.
    for (std::string_view call : calls) put(table, call, status, HelpBuilder(text).build());
}

// The two code lines show the order of the calls, first QXStartCapture and then the call that
// failed. No argument is at fault, so there is no caret.
QxHelpEntry notStartedEntry(std::string_view call, std::string_view args) {
    return HelpBuilder("Camera device has not been started.")
        .hint("Please start the camera device first")
        .likeThis()
        .code("QXStartCapture(hDevice);")
        .code(callLine(call, args))
        .build();
}

// The reverse of notStartedEntry(): the capture has to be stopped before the call is made again.
QxHelpEntry capturingEntry(std::string_view call, std::string_view args) {
    return HelpBuilder("Camera device has been started.")
        .hint("Please stop the camera device first")
        .likeThis()
        .code("QXStopCapture(hDevice);")
        .code(callLine(call, args))
        .build();
}

// For the calls that take a combination of component IDs. The marked name is componentIDs, which
// args in their rows spells the same way.
QxHelpEntry componentMaskEntry(std::string_view call) {
    return HelpBuilder("Invalid component IDs")
        .hint("Please check componentIDs parameter")
        .likeThis()
        .code(callLine(call, "hDevice, componentIDs"))
        .caret("componentIDs", " is invalid")
        .note("componentIDs should be made of the component IDs returned by QXGetComponentIDs")
        .note("Some components specified by componentIDs do not exist in this camera device")
        .build();
}

// Has to run before the shared entries are generated, since buildErrorMap() leaves alone every
// pair it finds filled. This is how a call gets its own text for a status that other calls share.
void addExplicitEntries(QxHelpTable& t) {
    // Log control.
    const auto logControl = [&t](std::string_view call, int32_t status, std::string_view title, std::string_view hint) {
        // Gives three lines: the title, "Suggestions:" and the hint.
        put(t, call, status, HelpBuilder(title).hint(hint).build());
    };
    // For the four log target calls -1001 means that the target could not be added or removed,
    // while startLibrary() uses the same number for a library that is already started. The table
    // is keyed by call first, so the meanings do not mix.
    logControl("QXAppendLogToFile", -1001, "Failed to add file",
               "Please check if the file path is correct and if you have permission to write to the file");
    logControl("QXRemoveLogFile", -1001, "Failed to remove file", "Please check if the file path is correct");
    logControl("QXAppendLogToServer", -1001, "Failed to add server", "Please check if the ip and port are correct");
    logControl("QXRemoveLogServer", -1001, "Failed to remove server", "Please check if the ip and port are correct");
    // Kept apart from -1001 so that an unknown protocol is not explained as a wrong ip or port.
    logControl("QXAppendLogToServer", -1006, "Unsupported protocol", "Unsupported protocol, please use tcp or udp");
    logControl("QXRemoveLogServer", -1006, "Unsupported protocol", "Unsupported protocol, please use tcp or udp");

    // The caret stands in column 19: indent 4, 14 characters of name and the parenthesis.
    put(t, "QXSetLogPrefix", -1006,
        HelpBuilder("Prefix is empty or prefix is too long")
            .hint("Prefix is empty or prefix is too long, cannot be set")
            .likeThis()
            .code("QXSetLogPrefix(prefix);")
            .caret("prefix", " prefix is empty or prefix is too long")
            .build());

    // Entries of a single line.
    putOneLine(
        t, -1002, "QXInitLib not called.",
        {"QXUpdateInterfaceList", "QXGetInterfaceNumber", "QXGetInterfaceList", "QXHasInterface", "QXOpenInterface",
         "QXCloseInterface", "QXUpdateDeviceList", "QXUpdateAllDeviceList", "QXGetDeviceNumber", "QXGetDeviceList",
         "QXHasDevice", "QXOpenDevice", "QXOpenDeviceWithIP", "QXForceDeviceIP"});
    putOneLine(t, -1002, "Not call QXInitLib", {"QXGetDeviceXMLSize", "QXGetDeviceXML"});
    putOneLine(t, -1017, "Device has been closed.", {"QXCloseDevice"});
    // Takes the place of the generated NULL entry, because the row of this call names no nullArg.
    putOneLine(t, -1020, "componentIDs is NULL.", {"QXGetEnabledComponents"});
    // Separate from the -1006 entry of the same two calls, which comes from componentMaskEntry()
    // and has a code line and a caret.
    putOneLine(t, -1008, "Some components specified by componentIDs are invalid.",
               {"QXEnableComponents", "QXDisableComponents"});
    putOneLine(t, -1016, "Device is capturing.",
               {"QXClearBufferQueue", "QXRegisterEventCallback", "QXRegisterImuCallback"});
    // For this call -1009 is not about a wrong featureID argument, which it does not have, so the
    // shared text would mislead.
    putOneLine(t, -1009, "Not support soft trigger.", {"QXSendSoftTrigger"});
    putOneLine(t, -1015, "Not in trigger mode.", {"QXSendSoftTrigger"});
    // The same number as in the line above with another meaning: there the trigger mode is
    // missing, here a registered callback takes the place of fetching.
    putOneLine(t, -1015, "Callback has been registered, this function is disabled.", {"QXFetchFrame"});
    putOneLine(t, -1004, "The feature is not writable.",
               {"QXSetInt", "QXSetFloat", "QXSetEnum", "QXSetBool", "QXSetString", "QXSetStruct", "QXSetByteArray",
                "QXGetByteArrayAttr"});
    // Only setters are listed. Calls such as QXEnableComponents, which also return -1016 while
    // capturing, have entries that show the stop call.
    putOneLine(t, -1016, "Device is capturing, the feature is locked.",
               {"QXSetInt", "QXSetFloat", "QXSetEnum", "QXSetBool", "QXSetString", "QXSetStruct", "QXSetByteArray"});
    // Replaces the range text of the numeric setters, which would send the user to a range call
    // that does not fit a string.
    putOneLine(t, -1013, "Input string is too long.", {"QXSetString"});

    // Interfaces.
    put(t, "QXOpenInterface", -1023,
        HelpBuilder("QXOpenInterface called with invalid interface ID")
            .hint("Please check ifaceID parameter")
            .likeThis()
            .code("QXOpenInterface(ifaceID, outHandle);")
            .caret("ifaceID", " is invalid")
            .note("Usually you get interface information by calling QXUpdateInterfaceList, QXGetInterfaceList")
            .note("and then open interface by calling QXOpenInterface")
            .note("When your host interface (network or USB) changes);")
            .note("you may need to update interface list again")
            .build());

    // Opening devices.
    put(t, "QXOpenDevice", -1024,
        HelpBuilder("Device opened successfully, but firmware error code is not 0")
            .hint("Some functions of the device may have exceptions, please check the firmware error code for "
                  "details")
            .line(2, "QX_FW_ERRORCODE outFwErrorcode;")
            .line(2, "QXOpenDevice(ifaceHandle, deviceID, outDeviceHandle, &outFwErrorcode);")
            .line(2, "if(outFwErrorcode != 0) {")
            .line(4, "parse_firmware_errcode(outFwErrorcode);")
            .line(2, "}")
            .build());
    // Both ways of opening share the text. The first reason contains a '\n', so it takes two
    // lines, the second at indent 6 without a number; the next reason is still number 2.
    for (std::string_view call : {"QXOpenDevice", "QXOpenDeviceWithIP"})
        put(t, call, -1016,
            HelpBuilder("Failed to open device")
                .reasons({"Camera is occupied, please check if other processes on this machine (such as Orvantis "
                          "Viewer tool)\n"
                          "or other host machines are occupying the camera. If the camera is occupied, release "
                          "the occupation.",
                          "A third-party program is written into the camera, please contact Orvantis after-sales "
                          "support."})
                .build());
    // The caret goes to column 30: the arguments begin at 17, and ifaceHandle with its comma and
    // blank takes 13.
    put(t, "QXOpenDevice", -1006,
        HelpBuilder("Invalid device ID")
            .hint("Please check deviceID parameter")
            .likeThis()
            .code("QXOpenDevice(ifaceHandle, deviceID, outDeviceHandle, outFwErrorcode);")
            .caret("deviceID", " is invalid")
            .note("deviceID should be the id of a device returned by QXGetDeviceList on this interface")
            .reasons({"The device is not connected to this interface or has gone offline",
                      "The device list is out of date, please call QXUpdateDeviceList and QXGetDeviceList again"})
            .build());
    // Written out because QXOpenDevice is not in kFailedActions, so the shared -1005 text does not
    // apply. It names the USB cable, which the entry for opening by IP leaves out.
    put(t, "QXOpenDevice", -1005,
        HelpBuilder("Failed to open device")
            .reasons({"Communication with the camera device failed, please check the USB cable or the network "
                      "connection",
                      "Camera device is abnormal and cannot open device"})
            .build());
    // Here "IP" is both an argument and the end of the call's name. argumentColumn() starts after
    // the '(' and gives 36, the place of the argument.
    put(t, "QXOpenDeviceWithIP", -1006,
        HelpBuilder("Invalid IP address")
            .hint("Please check IP parameter")
            .likeThis()
            .code("QXOpenDeviceWithIP(ifaceHandle, IP, outDeviceHandle);")
            .caret("IP", " is invalid")
            .note("IP should be an IPv4 address in dotted decimal form, such as 192.168.1.10")
            .reasons({"IP is not a valid IPv4 address",
                      "No device with this IP address can be reached through this interface"})
            .build());
    put(t, "QXOpenDeviceWithIP", -1005,
        HelpBuilder("Failed to open device")
            .reasons({"Communication with the camera device failed, please check whether the network connection "
                      "is normal and whether firewall and other software block the communication",
                      "Camera device is abnormal and cannot open device"})
            .build());

    // Force IP.
    put(t, "QXForceDeviceIP", -1010,
        HelpBuilder("QXForceDeviceIP called with invalid interface type")
            .hint("Please check interface type")
            .hint("Usually you can get interface information by calling QXGetInterfaceList")
            .hint("You can use QXIsNetworkInterface to check the interface type")
            .hint("Only network interfaces can call QXForceDeviceIP")
            .likeThis()
            .code("QX_INTERFACE_INFO info; uint32_t num;")
            .code("QXGetInterfaceList(&info, 1, &num);")
            .code("if(QXIsNetworkInterface(info[0].type)) {")
            .code("QX_INTERFACE_HANDLE hIface;", 6)
            .code("QXOpenInterface(info[0].id, &hIface);", 6)
            .code("QXForceDeviceIP(hIface, MAC, newIP, newNetMask, newGateway);", 6)
            .code("}")
            .build());
    // Four carets, of which only the first is calculated. MAC is at column 33, and the blanks in
    // the text put the others at 38, 45 and 57, under newIP, newNetMask and newGateway. The text
    // is spaced like the one in this call's NULL row; a renamed parameter affects both.
    put(t, "QXForceDeviceIP", -1006,
        HelpBuilder("Invalid MAC or IP address")
            .hint("Please check MAC, newIP, newNetMask and newGateway parameters")
            .likeThis()
            .code("QXForceDeviceIP(ifaceHandle, MAC, newIP, newNetMask, newGateway);")
            .carets("MAC", "^ or ^  or  ^     or    ^ is invalid")
            .note("MAC should be six hexadecimal numbers separated by \":\", such as 00:11:22:aa:bb:cc")
            .note("newIP, newNetMask and newGateway should be IPv4 addresses in dotted decimal form, such as "
                  "192.168.1.10")
            .build());
    // Lists the network reason first and adds a second one, which the shared timeout text could
    // not do.
    put(t, "QXForceDeviceIP", -1014,
        HelpBuilder("Failed to force device IP")
            .hint("Please check MAC parameter and the network connection")
            .reasons({kNetworkReason, "No camera device with this MAC address is on the network of this interface"})
            .build());
    put(t, "QXForceDeviceIP", -1005,
        HelpBuilder("Failed to force device IP")
            .reasons({"The camera device rejected the new IP settings, please check newIP, newNetMask and "
                      "newGateway",
                      "Camera device is abnormal and cannot force device IP"})
            .build());

    // Closing.
    put(t, "QXCloseDevice", -1014, HelpBuilder("Failed to close device").reasons({kNetworkReason}).build());
    // Covers a device that was unplugged; a handle closed before has the one-line -1017 entry
    // instead.
    put(t, "QXCloseDevice", -1005,
        HelpBuilder("Failed to close device")
            .reasons({"Communication with the camera device failed while closing, the device may have been "
                      "disconnected",
                      "Camera device is abnormal and cannot close device"})
            .build());

    // Components.
    for (std::string_view call : {"QXEnableComponents", "QXDisableComponents"}) {
        // Both calls take the same arguments, so one loop fills the entries; the name passed on is
        // the one printed in the code line.
        put(t, call, -1006, componentMaskEntry(call));
        put(t, call, -1016, capturingEntry(call, "hDevice, componentIDs"));
    }

    // Buffers and capture.
    put(t, "QXGetFrameBufferSize", -1014,
        HelpBuilder("Failed to get frame buffer size").reasons({kNetworkReason}).build());
    // The first reason reflects that the size depends on the image formats of the enabled
    // components, not only on the connection.
    put(t, "QXGetFrameBufferSize", -1005,
        HelpBuilder("Failed to get frame buffer size")
            .reasons({"The image format of an enabled component cannot be read from the camera device",
                      "Camera device is abnormal and cannot get frame buffer size"})
            .build());
    // The caret goes under bufferSize at column 37, not under buffer at 29, which the NULL entry
    // of the same call marks.
    put(t, "QXEnqueueBuffer", -1011,
        HelpBuilder("QXEnqueueBuffer called with wrong size")
            .hint("Please check your code")
            .likeThis()
            .code("QXEnqueueBuffer(hDevice, buffer, bufferSize);")
            .caret("bufferSize", " is 0 or negative value")
            .build());
    put(t, "QXEnqueueBuffer", -1014, HelpBuilder("Failed to enqueue buffer").reasons({kNetworkReason}).build());
    put(t, "QXEnqueueBuffer", -1005,
        HelpBuilder("Failed to enqueue buffer")
            .reasons({"The buffer cannot be lent to the camera device, the device may be closing",
                      "Camera device is abnormal and cannot enqueue buffer"})
            .build());

    // The same lines that capturingEntry() would give for QXStartCapture and hDevice. A change of
    // wording there has to be repeated here.
    put(t, "QXStartCapture", -1016,
        HelpBuilder("Camera device has been started.")
            .hint("Please stop the camera device first")
            .likeThis()
            .code("QXStopCapture(hDevice);")
            .code("QXStartCapture(hDevice);")
            .build());
    // For this call -1008 means that nothing is enabled to capture, not that an ID is wrong, so
    // the code lines show enabling first and starting second.
    put(t, "QXStartCapture", -1008,
        HelpBuilder("No component is enabled")
            .hint("Please enable components first")
            .likeThis()
            .code("QXEnableComponents(hDevice, componentIDs);")
            .code("QXStartCapture(hDevice);")
            .build());
    put(t, "QXStartCapture", -1005,
        HelpBuilder("Failed to start capture")
            .reasons({"Communication with the camera device failed, please check the USB cable or the network "
                      "connection",
                      "Camera device is abnormal and cannot start capture"})
            .build());

    // The printed order is start and then stop, as a stop needs a running capture.
    put(t, "QXStopCapture", -1017, notStartedEntry("QXStopCapture", "hDevice"));
    put(t, "QXStopCapture", -1005,
        HelpBuilder("Failed to stop capture")
            .reasons({"Communication with the camera device failed, please check the USB cable or the network "
                      "connection",
                      "Camera device is abnormal and cannot stop capture"})
            .build());

    put(t, "QXSendSoftTrigger", -1017, notStartedEntry("QXSendSoftTrigger", "hDevice"));
    // -1016 means a busy device here and not a running capture, which a soft trigger needs anyway.
    // The remedy is therefore to fetch a frame and not to stop the capture.
    put(t, "QXSendSoftTrigger", -1016,
        HelpBuilder("Camera device is busy.")
            .hint("Please fetch the frame of the previous trigger before sending the next one")
            .likeThis()
            .code("QXFetchFrame(hDevice, pFrame, timeout);")
            .code("QXSendSoftTrigger(hDevice);")
            .build());
    put(t, "QXSendSoftTrigger", -1005,
        HelpBuilder("Failed to send soft trigger")
            .reasons({"Communication with the camera device failed, please check the USB cable or the network "
                      "connection",
                      "Camera device is abnormal and cannot send soft trigger"})
            .build());

    put(t, "QXFetchFrame", -1017, notStartedEntry("QXFetchFrame", "hDevice, pFrame, timeout"));
    // The one entry logged as a warning and not as an error; a fetch can run into its timeout
    // without a fault in the device. kNetworkReason is placed between two reasons of its own, so
    // it is printed as number 2.
    put(t, "QXFetchFrame", -1014,
        HelpBuilder("Failed to get frame")
            .reasons({"Camera device is abnormal and cannot get frame.", kNetworkReason,
                      "Timeout, frame acquisition timeout"})
            .build(kLevelWarning));

    // Descriptor.
    put(t, "QXGetDeviceXML", -1011,
        HelpBuilder("QXGetDeviceXML called with wrong size")
            .hint("Please get the xml size first")
            .likeThis()
            .code("QXGetDeviceXMLSize(hDevice, size);")
            .code("QXGetDeviceXML(hDevice, xml, in_size, out_size);")
            .caret("in_size", " is invalid")
            .note("in_size should not be less than the size returned by QXGetDeviceXMLSize")
            .build());
}

// The table is made in two passes: the explicit entries first, then for each row the statuses
// still open, filled by sharedEntry(). To add a call, give it a row; to give one of its statuses a
// text of its own, add a put() in addExplicitEntries(). A listed status that neither pass knows
// stays without an entry, and no error is raised.
QxHelpTable buildErrorMap() {
    // Every call with help texts, its parameter names and the statuses it has
    // an entry for.
    const CallKeys calls[] = {
        {"QXDeinitLib", "", {0}},
        {"QXLibVersion", "ver", {0, -1020}, "ver"},
        {"QXSetLogLevel", "", {0}},
        {"QXSetLogPrefix", "prefix", {0, -1006}},
        {"QXAppendLogToFile", "", {0, -1001}},
        {"QXRemoveLogFile", "", {0, -1001}},
        {"QXAppendLogToServer", "", {0, -1001, -1006}},
        {"QXRemoveLogServer", "", {0, -1001, -1006}},
        {"QXUpdateInterfaceList", "", {0, -1002}},
        {"QXGetInterfaceNumber", "pNumIfaces", {0, -1002, -1020}, "pNumIfaces"},
        {"QXGetInterfaceList",
         "pIfaceInfos, bufferCount, filledCount",
         {0, -1002, -1020},
         "pIfaceInfos",
         nullptr,
         "^     or     ^  is NULL"},
        {"QXHasInterface", "ifaceID, value", {0, -1002, -1020}, "value"},
        {"QXOpenInterface", "ifaceID, outHandle", {0, -1002, -1020, -1023}, "ifaceID", nullptr, "^   or   ^ is NULL"},
        {"QXCloseInterface", "ifaceHandle", {0, -1002, -1023}},
        {"QXUpdateDeviceList", "ifaceHandle", {0, -1002, -1023}},
        {"QXUpdateAllDeviceList", "", {0, -1002}},
        {"QXGetDeviceNumber",
         "ifaceHandle, pDeviceNumber",
         {0, -1002, -1023, -1020},
         "deviceNumber",
         "ifaceHandle, deviceNumber"},
        {"QXGetDeviceList",
         "ifaceHandle, pDeviceInfos, bufferCount, pFilledDeviceCount",
         {0, -1002, -1023, -1020},
         "pDeviceInfos",
         "ifaceHandle, pDeviceInfos, bufferCount, pFilledCount",
         "^ is NULL or  ^ is 0    or ^ is NULL"},
        {"QXHasDevice",
         "ifaceHandle, deviceID, value",
         {0, -1002, -1023, -1020},
         "deviceID",
         nullptr,
         "^    or   ^ is NULL"},
        {"QXOpenDevice",
         "ifaceHandle, deviceID, outDeviceHandle, outFwErrorcode",
         {0, -1002, -1023, -1020, -1006, -1016, -1024, -1005},
         "deviceID",
         nullptr,
         "^    or   ^ is NULL"},
        {"QXOpenDeviceWithIP",
         "ifaceHandle, IP, outDeviceHandle",
         {0, -1002, -1023, -1020, -1006, -1016, -1005},
         "IP",
         nullptr,
         "^ or^ is NULL"},
        {"QXGetDeviceInterface", "hDevice, pIface", {0, -1007, -1020}, "pIface"},
        {"QXForceDeviceIP",
         "ifaceHandle, MAC, newIP, newNetMask, newGateway",
         {0, -1002, -1023, -1010, -1020, -1006, -1014, -1005},
         "MAC",
         nullptr,
         "^ or ^  or  ^     or    ^ is NULL"},
        {"QXCloseDevice", "hDevice, reboot", {0, -1007, -1014, -1005, -1017}},
        {"QXGetDeviceInfo", "hDevice, info", {0, -1007, -1020}, "info"},
        {"QXGetComponentIDs", "hDevice, outComponentIDs", {0, -1007, -1020}, "outComponentIDs"},
        {"QXGetEnabledComponents", "hDevice, componentIDs", {0, -1007, -1020}},
        {"QXEnableComponents", "hDevice, componentIDs", {0, -1007, -1006, -1008, -1016}},
        {"QXDisableComponents", "hDevice, componentIDs", {0, -1007, -1006, -1008, -1016}},
        {"QXGetFrameBufferSize", "hDevice, outSize", {0, -1007, -1020, -1014, -1005}, "outSize"},
        {"QXEnqueueBuffer", "hDevice, buffer, bufferSize", {0, -1007, -1020, -1011, -1014, -1005}, "buffer"},
        {"QXClearBufferQueue", "hDevice", {0, -1007, -1016}},
        {"QXStartCapture", "hDevice", {0, -1007, -1008, -1016, -1005}},
        {"QXStopCapture", "hDevice", {0, -1007, -1017, -1005}},
        {"QXSendSoftTrigger", "hDevice", {0, -1007, -1009, -1017, -1015, -1005, -1016}},
        {"QXRegisterEventCallback", "hDevice, callback, userdata", {0, -1007, -1016}},
        {"QXRegisterImuCallback", "hDevice, callback, userdata", {0, -1007, -1016}},
        {"QXFetchFrame", "hDevice, pFrame, timeout", {0, -1007, -1020, -1017, -1015, -1014}, "pFrame"},
        {"QXHasFeature", "hDevice, componentID, featureID, value", {0, -1007, -1008, -1020}, "value"},
        {"QXGetFeatureInfo",
         "hDevice, componentID, featureID, pFeatureInfo",
         {0, -1007, -1008, -1009, -1020},
         "pFeatureInfo"},
        {"QXGetIntRange",
         "hDevice, componentID, featureID, pIntRange",
         {0, -1007, -1008, -1009, -1010, -1020},
         "pIntRange"},
        {"QXGetInt",
         "hDevice, componentID, featureID, pValue",
         {0, -1007, -1008, -1009, -1010, -1020, -1014, -1005},
         "pValue"},
        {"QXSetInt",
         "hDevice, componentID, featureID, value",
         {0, -1007, -1008, -1009, -1004, -1010, -1013, -1016, -1014, -1005}},
        {"QXGetFloatRange",
         "hDevice, componentID, featureID, pFloatRange",
         {0, -1007, -1008, -1009, -1010, -1020},
         "pFloatRange"},
        {"QXGetFloat",
         "hDevice, componentID, featureID, pValue",
         {0, -1007, -1008, -1009, -1010, -1020, -1014, -1005},
         "pValue"},
        {"QXSetFloat",
         "hDevice, componentID, featureID, value",
         {0, -1007, -1008, -1009, -1004, -1010, -1013, -1016, -1014, -1005}},
        {"QXGetEnumEntryCount",
         "hDevice, componentID, featureID, pEntryCount",
         {0, -1007, -1008, -1009, -1010, -1020},
         "pEntryCount"},
        {"QXGetEnumEntryInfo",
         "hDevice, componentID, featureID, entries, entryCount, filledEntryCount",
         {0, -1007, -1008, -1009, -1010, -1020},
         "pEnumDescription",
         "hDevice, componentID, featureID, pEnumDescription, entryCount, pFilledEntryCount",
         "^              or             ^ is NULL"},
        {"QXGetEnum",
         "hDevice, componentID, featureID, pValue",
         {0, -1007, -1008, -1009, -1010, -1020, -1014, -1005},
         "pValue"},
        {"QXSetEnum",
         "hDevice, componentID, featureID, value",
         {0, -1007, -1008, -1009, -1004, -1010, -1006, -1016, -1014, -1005}},
        {"QXGetBool",
         "hDevice, componentID, featureID, pValue",
         {0, -1007, -1008, -1009, -1010, -1020, -1014, -1005},
         "pValue"},
        {"QXSetBool",
         "hDevice, componentID, featureID, value",
         {0, -1007, -1008, -1009, -1004, -1010, -1016, -1014, -1005}},
        {"QXGetStringLength",
         "hDevice, componentID, featureID, pLength",
         {0, -1007, -1008, -1009, -1010, -1020},
         "pLength"},
        {"QXGetString",
         "hDevice, componentID, featureID, buffer, bufferSize",
         {0, -1007, -1008, -1009, -1010, -1020, -1014, -1005},
         "pBuffer",
         "hDevice, componentID, featureID, pBuffer, bufferSize"},
        {"QXSetString",
         "hDevice, componentID, featureID, pBuffer",
         {0, -1007, -1008, -1009, -1004, -1010, -1020, -1013, -1016, -1014, -1005},
         "pBuffer"},
        {"QXGetStruct",
         "hDevice, componentID, featureID, pStruct, structSize",
         {0, -1007, -1008, -1009, -1010, -1020, -1011, -1014, -1005},
         "pStruct"},
        {"QXSetStruct",
         "hDevice, componentID, featureID, pStruct, structSize",
         {0, -1007, -1008, -1009, -1004, -1010, -1020, -1011, -1016, -1014, -1005},
         "pStruct"},
        {"QXGetByteArraySize",
         "hDevice, componentID, featureID, pSize",
         {0, -1007, -1008, -1009, -1010, -1020},
         "pSize"},
        {"QXGetByteArray",
         "hDevice, componentID, featureID, buffer, bufferSize",
         {0, -1007, -1008, -1009, -1010, -1020, -1011, -1014, -1005},
         "pBuffer",
         "hDevice, componentID, featureID, pBuffer, bufferSize"},
        {"QXSetByteArray",
         "hDevice, componentID, featureID, pBuffer, bufferSize",
         {0, -1007, -1008, -1009, -1004, -1010, -1020, -1011, -1016, -1014, -1005},
         "pBuffer"},
        {"QXGetByteArrayAttr",
         "hDevice, componentID, featureID, pAttr",
         {0, -1007, -1008, -1009, -1004, -1010, -1020},
         "pAttr"},
        {"QXGetDeviceFeatureNumber", "hDevice, componentID, size", {0, -1007, -1008, -1020, -1014, -1005}, "size"},
        {"QXGetDeviceFeatureInfo",
         "hDevice, componentID, featureInfo, entryCount, filledEntryCount",
         {0, -1007, -1008, -1020, -1014, -1005},
         "featureInfo",
         nullptr,
         "^           or           ^ is NULL"},
        {"QXGetDeviceXMLSize", "hDevice, size", {0, -1002, -1007, -1020}, "size"},
        {"QXGetDeviceXML",
         "hDevice, xml, in_size, out_size",
         {0, -1002, -1011, -1007, -1020},
         "xml",
         nullptr,
         "^      or     ^ is NULL"},
    };

    QxHelpTable table;
    addExplicitEntries(table);
    for (const CallKeys& call : calls) {
        // Creates the inner map for calls without explicit entries. The reference holds through
        // the inner loop, which adds nothing to the outer table.
        auto& entries = table[call.name];
        for (int32_t status : call.statuses) {
            // Explicit entries win. Without this test a text would be built for nothing, for
            // example the featureID one for status -1009 of QXSendSoftTrigger.
            if (entries.count(status) != 0) continue;
            // An empty result is passed over, so that a lookup finds no entry at all and never an
            // entry without lines.
            if (std::optional<QxHelpEntry> entry = sharedEntry(call, status))
                entries.emplace(status, std::move(*entry));
        }
    }
    return table;
}

// Built on first use; the reference below makes that happen before main, and
// a caller from another unit's static initialisation still finds it built.
const QxHelpTable& errorMap() {
    // The language runs this initialisation once even if several threads call first; the others
    // wait for it. After that the table is const, so lookups need no lock.
    static const QxHelpTable table = buildErrorMap();
    return table;
}

// Lookups go through errorMap() and not through this reference, which is not bound yet while an
// earlier unit's static initialisation runs.
const QxHelpTable& g_error_map = errorMap();

// Null selects QxSpdLogPrint. Atomic because the sink may be set while another thread is logging
// help lines.
std::atomic<QxHelpLineSink> g_lineSink{nullptr};

}  // namespace

const QxHelpTable& QxHelpTextTable() { return errorMap(); }

// Returns null for a null name, an unknown call or a status without an entry. A found entry
// belongs to the table: the caller must not free it, and it stays valid until the static objects
// are destroyed at exit.
const QxHelpEntry* QxHelpTextFind(const char* name, int status) {
    // Has to come before the string_view is made from name, which needs a real string.
    if (name == nullptr) return nullptr;
    const QxHelpTable& table = errorMap();
    // find() and not operator[], so that asking for an unknown call adds nothing to the table.
    const auto call = table.find(std::string_view(name));
    if (call == table.end()) return nullptr;
    const auto entry = call->second.find(static_cast<int32_t>(status));
    return entry == call->second.end() ? nullptr : &entry->second;
}

// Null brings back the normal log. A thread that has already read the old sink may still call it
// after this returns, so the old function must remain callable.
void QxHelpTextSetLineSink(QxHelpLineSink sink) { g_lineSink.store(sink); }

// Looks up the pair and sends the entry's lines, in order, one log call per line. It returns
// nothing and leaves the status to the caller, so it has no influence on the result of the API
// call.
void check_ret_and_logit(const char* name, int status) {
    if (status == 0) return;
    const QxHelpEntry* entry = QxHelpTextFind(name, status);
    // Not every status of every call has help; such a pair is passed over silently.
    if (entry == nullptr) return;
    const int level = static_cast<int>(entry->level);
    // Read once before the loop, so that all lines of one entry go to the same place even if the
    // sink is changed meanwhile.
    const QxHelpLineSink sink = g_lineSink.load();
    for (const std::string& line : entry->lines) {
        // The sink gets a pointer to the table's own string. The normal log gets the line as an
        // argument of "%s", so a percent sign in a help text would be printed and not read as a
        // format.
        if (sink != nullptr)
            sink(level, line.c_str());
        else
            QxSpdLogPrint(level, "%s", line.c_str());
    }
}
