// The sub-device's option widgets: rebuilding its option models from the
// device and drawing one of them.
#include "orvantis_option_model.h"
#include "qx_device.h"
#include "subdevice_model.h"

namespace orvantis {

// Passes this sub-device's option models, device, component and id text to the free functions of
// the same names, which do the rebuilding and counting. Both flushes hand over the same
// options_flag and report through error_text. A flush that is to refresh the resolutions does so
// before the options are rebuilt.
void subdevice_model::orvantis_flush_options(std::string& error_text, bool update_resolutions) {
    if (update_resolutions) update_resolution();
    orvantis::orvantis_flush_options(options, device, component_of(stream_type), option_id_text_, this, &options_flag,
                                     error_text);
}

void subdevice_model::orvantis_flush_option(qx_option option, std::string& error_text) {
    orvantis::orvantis_flush_option(options, device, component_of(stream_type), option_id_text_, this, &options_flag,
                                    option, error_text);
}

long subdevice_model::num_supported_non_default_options() const {
    return orvantis::num_supported_non_default_options(options);
}

void subdevice_model::orvantis_draw_option(qx_option option, std::string& error_text,
                                           notifications_model& notifications) {
    orvantis_option_model& model = options[option];
    // A sub option ends the call here, with error_text and notifications left as they were.
    if (model.is_sub_option()) return;
    model.draw_option(error_text, notifications, false);
}

}  // namespace orvantis
