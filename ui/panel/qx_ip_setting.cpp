// The IP setting page: field widgets for an IPv4 and a MAC address, the
// one-device and advanced forms, the address check and the start, progress
// and result of a change on the page's updater.
#include "qx_ip_setting.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "device_detection.h"
#include "imgui_ext.h"
#include "notifications.h"
#include "qx_model_dlg.h"
#include "theme.h"
#include "viewer_model.h"
#include "window_size_tracking.h"

namespace {

// Every text the page keeps or hands over holds at most this many
// characters (a 32-byte buffer).
constexpr size_t kTextLimit = 31;
constexpr int kOctets = 4;
constexpr int kOctetChars = 3;  // up to three decimal digits
constexpr int kMacFields = 6;
constexpr int kMacFieldChars = 2;  // up to two hexadecimal digits
constexpr int kMaxOctet = 255;

// Field widgets: the room taken by the separators and the step between two
// fields beyond the field width.
constexpr int kNetSeparatorRoom = 60;
// The gaps add up to the separator room: three steps between four fields are 3 * 20 = 60. Change
// the two constants together, or the row no longer fits the width it is given. The MAC pair below
// follows the same rule with 5 * 15 = 75.
constexpr int kNetFieldStep = 20;
constexpr int kMacSeparatorRoom = 75;
constexpr int kMacFieldStep = 15;

// Page layout.
constexpr float kPageWidth = 500.0f;
constexpr float kPageHeight = 620.0f;
constexpr float kValueX = 150.0f;
constexpr float kBoxWidth = 325.0f;
constexpr float kBoxHeight = 35.0f;
constexpr int kInputWidth = 325;
constexpr float kAcceptX = 90.0f;
constexpr float kCancelX = 290.0f;
constexpr float kActionWidth = 140.0f;
constexpr float kActionHeight = 30.0f;
constexpr float kProgressX = 15.0f;
constexpr float kProgressWidth = 450.0f;
constexpr float kProgressHeight = 12.0f;
constexpr float kPageFramePadding = 8.0f;
constexpr float kPageBorder = 1.0f;
// Used for two separate groups of three colours: those begin_page pushes and finish_page pops, and
// those push_field_colours pushes for one address row. Adding a colour to just one group needs a
// count of its own.
constexpr int kPageColours = 3;
constexpr int kPageStyleValues = 2;
constexpr int kBoxColours = 3;
constexpr int kCloseButtonColours = 2;
constexpr int kTrailingEmptyLines = 3;
constexpr ImGuiWindowFlags kPageFlags =
    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;

// The title-bar close button: hovered and held looks.
const ImVec4 kCloseHovered(1.0f, 1.0f, 1.0f, 0.61f);
const ImVec4 kCloseHeld(0.5f, 0.0f, 0.0f, 1.0f);
const ImVec4 kComboSelection(1.0f, 1.0f, 1.0f, 1.0f);

// The text a finished change ends in, and the address the advanced form
// hands over while the MAC is incomplete.
constexpr const char* kZeroAddress = "0.0.0.0";
constexpr const char* kZeroMac = "00:00:00:00:00:00";
constexpr const char* kAllInterfaces = "All network interfaces";

constexpr const char* kInvalidIp = "Invalid IP address!";
constexpr const char* kInvalidGateway = "Invalid gateway address!";
constexpr const char* kInvalidMask = "Invalid mask address!";
constexpr const char* kIncompleteMac = "The mac address of the target device is empty or incomplete!";
constexpr const char* kResultSuccess = "Device IP setting is successful.";
constexpr const char* kResultFailed = "Device IP setting failed.";
constexpr const char* kResultNotFixed = "Device IP setting is successful, but cannot be fixed.";

std::string limited(std::string text) {
    if (text.size() > kTextLimit) text.resize(kTextLimit);
    return text;
}

// A record's text field: terminated when shorter than the field.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    // strnlen stops at the array's end, so a field filled to its last byte without a terminator is
    // still read within bounds.
    return limited(std::string(field, strnlen(field, N)));
}

// Only the two listed codes report success; every other value falls to the failure text.
const char* result_message(int result) {
    switch (result) {
    case orvantis::device_ip_update::success:
        return kResultSuccess;
    case orvantis::device_ip_update::not_fixed:
        return kResultNotFixed;
    default:
        return kResultFailed;
    }
}

// The gateway of the last host adapter whose MAC matches `mac`.
std::string gateway_of(const std::vector<orvantis::NET_INTERFACE_INFO>& hosts, const std::string& mac) {
    std::string gateway;
    // The loop has no early exit, which is what makes the last match win. Without a match the
    // gateway stays empty and the form's gateway fields are blank.
    for (const auto& host : hosts)
        if (orvantis::device_ip_update::compare_mac_address(host.if_mac, mac)) gateway = host.if_gateway;
    return limited(gateway);
}

// Where the page sits: centred in the main window, 0 on an axis where the
// window is not larger than the page.
ImVec2 page_position() {
    return ImVec2(centred_offset(f_win_width, kPageWidth), centred_offset(f_win_height, kPageHeight));
}

// A value shown in a box that never reacts to the pointer or the keyboard.
void read_only_box(const std::string& value, int row) {
    // Two boxes can hold the same text, for example two empty ones when all interfaces are chosen,
    // so the row number keeps their ImGui IDs distinct.
    ImGui::PushID(row);
    // The same colour for the normal, hovered and held looks hides any reaction to the pointer.
    ImGui::PushStyleColor(ImGuiCol_Button, orvantis::dark_grey);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, orvantis::dark_grey);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, orvantis::dark_grey);
    orvantis::gui::button(value.c_str(), ImVec2(kBoxWidth, kBoxHeight), true);
    ImGui::PopStyleColor(kBoxColours);
    ImGui::PopID();
}

// Leaves the cursor on the label's line at the value column, so the caller must draw the value
// right after it.
void label(const char* text) {
    ImGui::TextUnformatted(text);
    ImGui::SameLine(kValueX);
}

void example(const char* text) {
    ImGui::SetCursorPosX(kValueX);
    ImGui::TextUnformatted(text);
    ImGui::NewLine();
}

// One field of a split address: the focus moves on once it is full.
void address_field(const std::string& id, char* buffer, size_t size, int full, int width, ImGuiInputTextFlags flags) {
    ImGui::PushItemWidth(static_cast<float>(width));
    // InputText returns true only on a draw where the text changed, so a full field that is merely
    // shown does not keep pulling the focus. SetKeyboardFocusHere then targets the next widget
    // drawn; after the last field of an address that is whatever the form draws next.
    if (ImGui::InputText(id.c_str(), buffer, size, flags) && static_cast<int>(strlen(buffer)) == full)
        ImGui::SetKeyboardFocusHere();
    ImGui::PopItemWidth();
}

// The caller owes the matching pop of kPageColours once its fields are drawn.
void push_field_colours() {
    ImGui::PushStyleColor(ImGuiCol_Text, orvantis::almost_white_bg);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, orvantis::light_blue);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, orvantis::header_window_bg);
}

}  // namespace

// ---------------------------------------------------------------------------
// qx_net_info

qx_net_info::qx_net_info(std::string n) : name(std::move(n)) {}

std::string qx_net_info::show(int width) {
    // With the form's width of 325 each field is (325 - 60) / 4 = 66 wide. Fields then start every
    // 86 pixels, at 0, 86, 172 and 258 from x0, and the last one ends at 324.
    const int fw = (width - kNetSeparatorRoom) / kOctets;
    const float x0 = static_cast<float>(static_cast<int>(ImGui::GetCursorPosX()));
    push_field_colours();
    for (int k = 0; k < kOctets; ++k) {
        address_field("##" + name + std::to_string(k), octets[k], sizeof(octets[k]), kOctetChars, fw,
                      ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_CharsNoBlank);
        if (k < kOctets - 1) {
            ImGui::SameLine();
            ImGui::TextUnformatted(".");
            ImGui::SameLine();
            ImGui::SetCursorPosX(x0 + static_cast<float>((k + 1) * (fw + kNetFieldStep)));
        }
    }
    ImGui::PopStyleColor(kPageColours);
    return get_info();
}

std::string qx_net_info::get_info() const {
    bool any = false;
    for (const auto& octet : octets) any = any || octet[0] != '\0';
    if (!any) return {};
    std::string joined;
    for (int k = 0; k < kOctets; ++k) {
        if (k > 0) joined += '.';
        joined += octets[k][0] != '\0' ? std::string(octets[k]) : std::string("0");
    }
    return joined;
}

void qx_net_info::set_from_text(const std::string& dotted) {
    if (dotted.empty()) {
        text.clear();
        for (auto& octet : octets) octet[0] = '\0';
        return;
    }
    // The zeros stand in for numbers sscanf does not reach, since it stops at the first mismatch:
    // "10.1" fills the fields with 10, 1, 0 and 0.
    int parts[kOctets] = {};
    std::sscanf(dotted.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    // Each number as decimal text, cut to the field's three characters.
    for (int k = 0; k < kOctets; ++k) std::snprintf(octets[k], sizeof(octets[k]), "%d", parts[k]);
}

// ---------------------------------------------------------------------------
// qx_mac_info

qx_mac_info::qx_mac_info(std::string n) : name(std::move(n)) {}

std::string qx_mac_info::show(int width) {
    // For a width of 325 this is (325 - 75) / 6 = 41, so fields start 56 apart and the sixth ends
    // at 280 + 41 = 321.
    const int fw = (width - kMacSeparatorRoom) / kMacFields;
    const float x0 = static_cast<float>(static_cast<int>(ImGui::GetCursorPosX()));
    push_field_colours();
    for (int k = 0; k < kMacFields; ++k) {
        address_field("##" + name + std::to_string(k), octets[k], sizeof(octets[k]), kMacFieldChars, fw,
                      ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsNoBlank);
        if (k < kMacFields - 1) {
            ImGui::SameLine();
            ImGui::TextUnformatted(":");
            ImGui::SameLine();
            ImGui::SetCursorPosX(x0 + static_cast<float>((k + 1) * (fw + kMacFieldStep)));
        }
    }
    ImGui::PopStyleColor(kPageColours);
    return get_info();
}

// Unlike the IPv4 version, one blank field empties the whole result, and the advanced form reads
// that as an incomplete MAC. A field with a single digit counts as filled and is joined as typed,
// without a leading zero.
std::string qx_mac_info::get_info() const {
    for (const auto& field : octets)
        if (field[0] == '\0') return {};
    std::string joined;
    for (int k = 0; k < kMacFields; ++k) {
        if (k > 0) joined += ':';
        joined += octets[k];
    }
    return joined;
}

void qx_mac_info::init(const std::string& mac) {
    std::vector<std::string> parts;
    if (!mac.empty()) {
        size_t start = 0;
        // Splits at each colon and keeps empty parts, so a trailing colon adds an empty last part
        // to the count. The last piece is stored before the loop ends, which is why the exit test
        // comes after push_back.
        for (;;) {
            const size_t colon = mac.find(':', start);
            parts.push_back(mac.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    if (mac.empty()) text.clear();
    for (int k = 0; k < kMacFields; ++k) {
        // Only a text of exactly six parts is used; any other count blanks all the fields rather
        // than filling some of them. Parts longer than two characters are cut.
        const std::string part = parts.size() == kMacFields ? parts[k].substr(0, kMacFieldChars) : std::string();
        std::snprintf(octets[k], sizeof(octets[k]), "%s", part.c_str());
    }
}

// ---------------------------------------------------------------------------
// qx_ip_setting: preparing the forms

qx_ip_setting::qx_ip_setting() : ip_update(std::make_unique<orvantis::device_ip_update>()) {}

qx_ip_setting::~qx_ip_setting() = default;

// Prepares the one-device form. The address comes from the device, but the mask comes from the
// interface and the gateway from the host adapter with the interface's MAC. The scan has to come
// before the gateway lookup, which searches its result. Input fields are filled last, because from
// then on each draw overwrites the texts with what the fields hold.
void qx_ip_setting::update(const QX_INTERFACE_INFO& iface, const QX_DEVICE_BASE_INFO& device) {
    setting_state = editing;
    iface_info = iface;
    device_info = device;
    host_ifaces = orvantis::net_interface_scan();
    gateway_text = gateway_of(host_ifaces, field_text(iface_info.netInfo.mac));
    ip_text = field_text(device_info.netInfo.ip);
    netmask_text = field_text(iface_info.netInfo.netmask);
    ip_input.set_from_text(ip_text);
    gateway_input.set_from_text(gateway_text);
    netmask_input.set_from_text(netmask_text);
}

// Prepares the advanced form and drops what was typed before. iface_index is deliberately not
// reset here: an earlier choice still selects the mask and gateway if it fits the new list, and
// otherwise both stay empty. The device list is not used.
void qx_ip_setting::update(const std::vector<QX_INTERFACE_INFO>& ifaces, const std::vector<QX_DEVICE_BASE_INFO>&) {
    setting_state = editing;
    host_ifaces = orvantis::net_interface_scan();
    mac_text.clear();
    ip_text.clear();
    gateway_text.clear();
    netmask_text.clear();
    iface_ip_text.clear();
    iface_netmask_text.clear();
    if (iface_index >= 0 && iface_index < static_cast<int>(ifaces.size())) {
        const QX_INTERFACE_INFO& chosen = ifaces[iface_index];
        netmask_text = field_text(chosen.netInfo.netmask);
        gateway_text = gateway_of(host_ifaces, field_text(chosen.netInfo.mac));
    }
    mac_input.init(mac_text);
    ip_input.set_from_text(ip_text);
    gateway_input.set_from_text(gateway_text);
    netmask_input.set_from_text(netmask_text);
}

// Refills only the gateway and mask, so an address and MAC already typed survive a change of
// interface. The gateway is looked up in the adapters scanned by the last update, without a new
// scan.
void qx_ip_setting::choose_iface(int index, const std::vector<QX_INTERFACE_INFO>& ifaces) {
    iface_index = index;
    gateway_text.clear();
    netmask_text.clear();
    if (index >= 0 && index < static_cast<int>(ifaces.size())) {
        netmask_text = field_text(ifaces[index].netInfo.netmask);
        gateway_text = gateway_of(host_ifaces, field_text(ifaces[index].netInfo.mac));
    }
    gateway_input.set_from_text(gateway_text);
    netmask_input.set_from_text(netmask_text);
}

// ---------------------------------------------------------------------------
// qx_ip_setting: the address check and the steps of a change

bool qx_ip_setting::is_valid_address(const std::string& text) {
    if (!text.empty() && text.front() == '.') return false;
    int dots = 0;
    int value = 0;
    bool last_part_has_digit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            // Anything above 255 fails; keep the value from growing past that.
            value = value > kMaxOctet ? value : value * 10 + (c - '0');
            last_part_has_digit = true;
        } else if (c == '.') {
            if (value > kMaxOctet) return false;
            ++dots;
            value = 0;
            last_part_has_digit = false;
        } else {
            return false;
        }
    }
    return value <= kMaxOctet && dots == kOctets - 1 && last_part_has_digit;
}

// Stops at the first failing check, so one press logs at most one message and leaves the state as
// it was. Success only marks the change as accepted; start_when_idle hands it to the updater.
void qx_ip_setting::accept(orvantis::notifications_model& log, bool check_mac, bool mac_complete) {
    const std::pair<const std::string*, const char*> checks[] = {
        {&ip_text, kInvalidIp}, {&gateway_text, kInvalidGateway}, {&netmask_text, kInvalidMask}};
    for (const auto& [text, refusal] : checks) {
        if (!text->empty() && !is_valid_address(*text)) {
            log.add_log(refusal);
            return;
        }
    }
    // Completeness is passed in separately because mac_text already holds the all-zero placeholder
    // when the fields are incomplete, so the text alone would look filled.
    if (check_mac && !mac_complete) {
        log.add_log(kIncompleteMac);
        return;
    }
    setting_state = accepted;
}

// Called on each draw after the buttons. While detection is active or the updater is busy it
// returns with the state still accepted, so the start is tried again on the next draw. Moving to
// requested at the end is what keeps the same change from being handed over twice.
void qx_ip_setting::start_when_idle(orvantis::device_detector& detector, const std::vector<QX_INTERFACE_INFO>* ifaces) {
    if (setting_state != accepted || detector.get_device_detect_status() != 0 ||
        ip_update->get_device_ip_update_status() != orvantis::device_ip_update::idle)
        return;
    detector.clear_all_devices();
    // A null list means the one-device form, which uses its stored interface. With a list, an
    // index inside it picks one interface, and any other index passes the whole list.
    if (ifaces == nullptr)
        ip_update->orvantis_device_set_current_iface(iface_info);
    else if (iface_index >= 0 && iface_index < static_cast<int>(ifaces->size()))
        ip_update->orvantis_device_set_current_iface((*ifaces)[iface_index]);
    else
        ip_update->orvantis_device_set_current_iface_list(*ifaces);
    ip_update->set_device_target_net_info(&detector, mac_text, ip_text, gateway_text, netmask_text);
    setting_state = requested;
}

// Refused once the updater has left idle; the caller then keeps the page open. A change that is
// accepted but not yet started can still be dropped, because the new state makes start_when_idle
// return at once.
bool qx_ip_setting::cancel() {
    if (ip_update->get_device_ip_update_status() != orvantis::device_ip_update::idle) return false;
    setting_state = leaving;
    return true;
}

bool qx_ip_setting::take_result(orvantis::notifications_model& log, bool print) {
    if (ip_update->get_device_ip_update_status() != orvantis::device_ip_update::finished) return false;
    if (print) {
        std::fputs("ip setting done, now check setting result!\n", stdout);
        std::fflush(stdout);
    }
    log.add_log(result_message(ip_update->orvantis_device_ip_update_result()));
    // A status left at finished would make the next draw take and log the same result again.
    ip_update->reset_device_ip_update_status();
    if (print) {
        std::fputs("ip setting done, now reset ip setting status!\n", stdout);
        std::fflush(stdout);
    }
    setting_state = done;
    return true;
}

// ---------------------------------------------------------------------------
// qx_ip_setting: drawing the forms

namespace {

// What the two forms share around their own rows.
struct page_frame {
    // Cleared by Cancel, by a taken result or through the pointer begin_page passes for the title
    // bar's close button.
    bool open = true;
    // Whether the popup began on this draw. The rows and end_page run only then.
    bool shown = false;
};

// The three colours and two style values pushed here stay in force for the whole form. finish_page
// pops them, so it has to run after every begin_page, even when nothing was shown.
page_frame begin_page(const char* title, bool fixed_size) {
    page_frame frame;
    ImGui::PushStyleColor(ImGuiCol_Text, orvantis::almost_white_bg);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, orvantis::white);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, orvantis::header_window_bg);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kPageFramePadding, kPageFramePadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, kPageBorder);
    // FirstUseEver places the page only once, so a user can drag it afterwards. The SetWindowPos
    // call below centres it again when the main window asks for a flush.
    ImGui::SetNextWindowPos(page_position(), ImGuiCond_FirstUseEver);
    if (fixed_size) ImGui::SetNextWindowSize(ImVec2(kPageWidth, kPageHeight), ImGuiCond_Always);
    if (!ImGui::IsPopupOpen(title)) model_dlg.create(title);
    // The title bar's close button takes the button colours while the
    // window begins.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kCloseHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kCloseHeld);
    frame.shown = model_dlg.create(title, &frame.open, kPageFlags);
    ImGui::PopStyleColor(kCloseButtonColours);
    if (frame.shown) {
        if (main_window_is_need_flush()) ImGui::SetWindowPos(page_position());
        ImGui::GetIO().MouseDrawCursor = true;
        ImGui::NewLine();
    }
    return frame;
}

void draw_target_rows(qx_ip_setting& page) {
    label("  Device target ip: ");
    page.ip_text = limited(page.ip_input.show(kInputWidth));
    example("  e.g: 192.168.1.120");

    label("  Device target gate: ");
    const std::string gateway = page.gateway_input.show(kInputWidth);
    page.gateway_text = gateway.empty() ? std::string(kZeroAddress) : limited(gateway);
    example("  e.g: 192.168.1.1");

    label("  Device target mask: ");
    const std::string netmask = page.netmask_input.show(kInputWidth);
    page.netmask_text = netmask.empty() ? std::string(kZeroAddress) : limited(netmask);
    ImGui::SetCursorPosX(kValueX);
    ImGui::TextUnformatted("  e.g: 255.255.255.0");
    for (int k = 0; k < kTrailingEmptyLines; ++k) ImGui::NewLine();
}

void draw_progress(qx_ip_setting& page, orvantis::viewer_model& viewer, bool& open, bool print) {
    const int status = page.ip_update->get_device_ip_update_status();
    if (status != orvantis::device_ip_update::idle) {
        ImGui::SetCursorPosX(kProgressX);
        // Both values are converted first, since integer division would give 0 until the last
        // step. The bar is full when the status equals finished.
        const float fraction = static_cast<float>(status) / static_cast<float>(orvantis::device_ip_update::finished);
        orvantis::gui::progress_bar(fraction, ImVec2(kProgressWidth, kProgressHeight), " ");
        if (page.take_result(viewer.notifications, print)) {
            open = false;
            model_dlg.close();
        }
        ImGui::NewLine();
    } else if (page.setting_state == qx_ip_setting::requested) {
        // Reached when the change has been handed over but the updater still reports idle, so
        // there is no step to show yet.
        ImGui::SetCursorPosX(kValueX);
        ImGui::TextUnformatted("Waitting....");
        ImGui::NewLine();
    }
}

void end_page(qx_ip_setting& page, bool open) {
    if (!open) page.setting_state = qx_ip_setting::leaving;
    ImGui::GetIO().MouseDrawCursor = false;
    // EndPopup may be called only for a popup that began, hence the callers' test of frame.shown.
    ImGui::EndPopup();
}

// Runs on each draw, whether or not the popup was shown, and first undoes the pushes of
// begin_page. An open page then just reports its current state to the caller.
int finish_page(qx_ip_setting& page, bool open) {
    ImGui::PopStyleColor(kPageColours);
    ImGui::PopStyleVar(kPageStyleValues);
    if (open) return page.setting_state;
    model_dlg.close();
    if (page.setting_state == qx_ip_setting::done) return qx_ip_setting::done;
    page.setting_state = qx_ip_setting::leaving;
    return qx_ip_setting::leaving;
}

}  // namespace

int qx_ip_setting::show(const char* title, orvantis::viewer_model& viewer, orvantis::device_detector& detector) {
    page_frame frame = begin_page(title, false);
    if (frame.shown) {
        const std::string iface_name = field_text(iface_info.name);
        iface_ip_text = field_text(iface_info.netInfo.ip);
        iface_netmask_text = field_text(iface_info.netInfo.netmask);
        // This form has no MAC input: the target MAC is copied from the device record here, before
        // start_when_idle passes mac_text on. That is also why Accept below asks for no MAC check.
        mac_text = field_text(device_info.netInfo.mac);
        int row = 0;

        label("  Net interface: ");
        read_only_box(iface_name + "-" + iface_ip_text, row++);
        ImGui::NewLine();
        label("  interface ip: ");
        read_only_box(iface_ip_text, row++);
        label("  interface netmask: ");
        read_only_box(iface_netmask_text, row++);
        label("  Device SN: ");
        read_only_box(field_text(device_info.id), row++);
        label("  Device MAC: ");
        read_only_box(mac_text, row++);
        draw_target_rows(*this);

        ImGui::SetCursorPosX(kAcceptX);
        if (ImGui::Button("Accept", ImVec2(kActionWidth, kActionHeight))) accept(viewer.notifications);
        ImGui::SameLine(kCancelX);
        if (ImGui::Button("Cancel", ImVec2(kActionWidth, kActionHeight)) && cancel()) {
            frame.open = false;
            model_dlg.close();
        }
        ImGui::NewLine();
        // Placed after the buttons so that an accepted change can start on the same draw, and
        // before draw_progress so that its status shows at once.
        start_when_idle(detector);
        draw_progress(*this, viewer, frame.open, true);
        end_page(*this, frame.open);
    }
    return finish_page(*this, frame.open);
}

int qx_ip_setting::show(const char* title, orvantis::viewer_model& viewer, orvantis::device_detector& detector,
                        const std::vector<QX_INTERFACE_INFO>& ifaces, const std::vector<QX_DEVICE_BASE_INFO>&) {
    page_frame frame = begin_page(title, true);
    if (frame.shown) {
        int row = 0;

        label("  Net interface list: ");
        std::vector<std::string> entries;
        for (const auto& iface : ifaces) entries.push_back(field_text(iface.name) + "-" + field_text(iface.netInfo.ip));
        // This entry's index equals ifaces.size(), one past the last interface, and that is how
        // "all" is recognised elsewhere. With two interfaces the indexes 0 and 1 pick one, and 2
        // means all.
        entries.emplace_back(kAllInterfaces);
        std::vector<const char*> items;
        // The pointers are taken only after entries is complete, because growing the vector can
        // move its strings and leave earlier pointers dangling. entries must also outlive the
        // combo call.
        for (const auto& entry : entries) items.push_back(entry.c_str());
        ImGui::PushItemWidth(kBoxWidth);
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, kComboSelection);
        // The combo works on a copy, so iface_index changes only through choose_iface, which
        // refills the gateway and mask with it.
        int choice = iface_index;
        if (orvantis::gui::combo("##iface", &choice, items.data(), static_cast<int>(items.size()), -1, true))
            choose_iface(choice, ifaces);
        ImGui::PopStyleColor();
        ImGui::PopItemWidth();
        ImGui::NewLine();

        // The boxes follow a choice made in this frame.
        const bool all = iface_index < 0 || iface_index >= static_cast<int>(ifaces.size());
        iface_ip_text = all ? std::string() : field_text(ifaces[iface_index].netInfo.ip);
        iface_netmask_text = all ? std::string() : field_text(ifaces[iface_index].netInfo.netmask);
        label("  interface ip: ");
        read_only_box(iface_ip_text, row++);
        label("  interface netmask: ");
        read_only_box(iface_netmask_text, row++);

        label("  Device mac addr: ");
        const std::string mac = mac_input.show(kInputWidth);
        const bool mac_complete = !mac.empty();
        mac_text = mac_complete ? limited(mac) : std::string(kZeroMac);
        example("  e.g: 54:bf:64:70:50:bd");
        draw_target_rows(*this);

        ImGui::SetCursorPosX(kAcceptX);
        if (ImGui::Button("Accept", ImVec2(kActionWidth, kActionHeight)))
            accept(viewer.notifications, true, mac_complete);
        ImGui::SameLine(kCancelX);
        if (ImGui::Button("Cancel", ImVec2(kActionWidth, kActionHeight)) && cancel()) {
            frame.open = false;
            model_dlg.close();
        }
        ImGui::NewLine();
        // Passing the list selects the branch for one or all interfaces instead of the stored
        // iface_info.
        start_when_idle(detector, &ifaces);
        draw_progress(*this, viewer, frame.open, false);
        end_page(*this, frame.open);
    }
    return finish_page(*this, frame.open);
}
