// The option models of one sub-device, made from the device's option
// tables.
#include "option_population.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "liborvantis.h"
#include "qx_device.h"

namespace orvantis {

// Turns the answers to a device's option queries into the models a panel draws, and rebuilds them
// on demand. A full flush makes a fresh option table for one component and has a model created
// over it for each panel option id. Those models share the table through shared_ptr, while pair
// links are raw pointers between entries of one map, so replacing a single model must first undo
// its links. The id text ends in the owner's address, which keeps widgets of equally named streams
// apart.
std::string option_id_text(const std::string& stream_name, const void* owner) {
    return "##" + stream_name + "/" + stream_name + "/" + std::to_string(reinterpret_cast<uintptr_t>(owner));
}

orvantis_option_model orvantis_create_option_model(OrvantisDevice* device, qx_option option, const std::string& id_text,
                                                   subdevice_model* owner, std::shared_ptr<qx_options> table,
                                                   bool* owner_flag, std::string& /*error_text*/) {
    orvantis_option_model model;
    model.option_id = option;
    model.device = device;
    model.owner = owner;
    model.owner_flag = owner_flag;
    model.option_table = std::move(table);
    // Without a table or a device the model is returned before any query, with just its ids and
    // pointers set.
    if (!model.option_table || model.option_table->device == nullptr) return model;
    OrvantisDevice& dev = *model.option_table->device;
    const uint32_t component = model.option_table->component;

    const std::string name = dev.qx_get_option_name(component, option);
    // ImGui hides a label from "##" onward but still hashes it into the widget's id. With an id
    // text that starts with "##", widget_id is an invisible label, while check_label shows the
    // option's name.
    model.widget_id = id_text + "/" + name;
    model.check_label = name + "##" + model.widget_id;

    LOG_DEBUG("=== qx_options, supports");
    model.supported = dev.qx_support_option(component, option);
    model.visibility = dev.qx_get_option_visibility(component, option);
    if (!model.supported) return model;
    // An exception ends the remaining queries, but the model is still returned with the fields
    // filled so far.
    try {
        option_info info;
        if (dev.qx_get_option_info(component, option, info)) {
            model.kind = static_cast<uint32_t>(info.kind);
            model.min_value = info.min;
            model.max_value = info.max;
            model.step_value = info.step;
            model.default_value = info.def;
            model.entries = info.entries;
        }
        model.read_only = dev.qx_is_option_read_only(component, option);
        dev.qx_get_option(component, option, model.data);
        model.writable_at_run = dev.qx_is_option_writable_at_run(component, option);
    } catch (const std::exception& e) {
        LOG_ERROR("option " << option << ": " << e.what());
    }
    return model;
}

void orvantis_populate_options(option_model_map& options, OrvantisDevice* device, const std::string& id_text,
                               subdevice_model* owner, std::shared_ptr<qx_options> table, bool* owner_flag,
                               std::string& error_text) {
    for (qx_option option = kFirstPanelOption; option <= kLastPanelOption; ++option) {
        options[option] = orvantis_create_option_model(device, option, id_text, owner, table, owner_flag, error_text);
    }
    // std::map does not move its entries, so the pointer low keeps to high holds while high stays
    // in the map.
    orvantis_option_model& low = options[orvantis_option_model::kDepthRangeLow];
    orvantis_option_model& high = options[orvantis_option_model::kDepthRangeHigh];
    if (low.supported && high.supported) low.register_sub_option(&high);
}

namespace {

std::shared_ptr<qx_options> new_table(OrvantisDevice* device, uint32_t component) {
    auto table = std::make_shared<qx_options>();
    table->device = device;
    table->component = component;
    return table;
}

}  // namespace

void orvantis_flush_options(option_model_map& options, OrvantisDevice* device, uint32_t component,
                            const std::string& id_text, subdevice_model* owner, bool* owner_flag,
                            std::string& error_text) {
    orvantis_populate_options(options, device, id_text, owner, new_table(device, component), owner_flag, error_text);
}

void orvantis_flush_option(option_model_map& options, OrvantisDevice* device, uint32_t component,
                           const std::string& id_text, subdevice_model* owner, bool* owner_flag, qx_option option,
                           std::string& error_text) {
    // Built before the map is touched: if a query outside the try block throws, the old model and
    // its links stay as they were.
    orvantis_option_model fresh = orvantis_create_option_model(device, option, id_text, owner,
                                                               new_table(device, component), owner_flag, error_text);
    // The pair is broken on both sides: its other option is then drawn as a
    // row of its own instead of staying hidden or being drawn twice.
    orvantis_option_model& old = options[option];
    if (old.sub_option != nullptr) old.sub_option->is_sub = false;
    // The replaced option may be the hidden half of a pair, which has no pointer back, so the map
    // is searched for the model that points to it.
    for (auto& [id, model] : options) {
        if (model.sub_option == &old) model.sub_option = nullptr;
    }
    old = std::move(fresh);
}

long num_supported_non_default_options(const option_model_map& options) {
    long count = 0;
    for (const auto& [id, model] : options) {
        if (!model.supported || model.device == nullptr) continue;
        // The level is read on each call, so changing it changes the count without a rebuild.
        if (model.visibility > model.device->visibility_level.load()) continue;
        if (id >= kFirstAlgorithmOption && id <= kLastAlgorithmOption) continue;
        ++count;
    }
    return count;
}

}  // namespace orvantis
