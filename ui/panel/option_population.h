// Building a sub-device's option models from the device's option tables:
// one model per option id, the depth range pair linked, and the rebuilds
// after the device's values may have changed. The sub-device model holds
// the map and calls these with its own device, component and id text.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "orvantis_option_model.h"

class OrvantisDevice;

namespace orvantis {

class subdevice_model;

using option_model_map = std::map<int, orvantis_option_model>;

// Option ids every sub-device holds a model for.
inline constexpr qx_option kFirstPanelOption = 0;
inline constexpr qx_option kLastPanelOption = 61;

// The text that keeps a sub-device's widget labels unique: "##", the
// stream name, "/", the stream name again, "/", the owner's address in
// decimal.
std::string option_id_text(const std::string& stream_name, const void* owner);

// One option's model, read from the table's device and component.
orvantis_option_model orvantis_create_option_model(OrvantisDevice* device, qx_option option, const std::string& id_text,
                                                   subdevice_model* owner, std::shared_ptr<qx_options> table,
                                                   bool* owner_flag, std::string& error_text);

// Replaces the models of options 0..61 in `options` and links the depth
// range pair when both of its options are supported.
void orvantis_populate_options(option_model_map& options, OrvantisDevice* device, const std::string& id_text,
                               subdevice_model* owner, std::shared_ptr<qx_options> table, bool* owner_flag,
                               std::string& error_text);

// Every model rebuilt over a new option table of `component`.
void orvantis_flush_options(option_model_map& options, OrvantisDevice* device, uint32_t component,
                            const std::string& id_text, subdevice_model* owner, bool* owner_flag,
                            std::string& error_text);

// One model rebuilt; the replacement carries no pair link until the next
// full flush.
void orvantis_flush_option(option_model_map& options, OrvantisDevice* device, uint32_t component,
                           const std::string& id_text, subdevice_model* owner, bool* owner_flag, qx_option option,
                           std::string& error_text);

// Models worth listing: supported, visible at their device's level, and not
// one of the viewer's filter parameters.
long num_supported_non_default_options(const option_model_map& options);

}  // namespace orvantis
