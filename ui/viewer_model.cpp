// Placeholder bodies: the view model's first cut is being written.
#include "viewer_model.h"

#include "qx_device.h"

namespace orvantis {

viewer_cache viewer_model::data_cache;

void viewer_cache::reset() {}

viewer_model::viewer_model()
{
    for (auto& q : registration_queues) q = std::make_unique<Queue<QX_IMAGE_CACHE>>(kRegistrationQueueCapacity);
}
viewer_model::~viewer_model() = default;
void viewer_model::set_device_list(std::vector<std::unique_ptr<OrvantisDevice>>* list) { device_list = list; }
void viewer_model::handle_ready_frames(const rect&, ux_window&, int, std::string&, QX_IMAGE_CACHE&, QX_IMAGE_CACHE&,
                                       QX_IMAGE_CACHE&, QX_IMAGE_CACHE&)
{
}
void viewer_model::show_top_bar(ux_window&, const rect&, device_models_list&) {}
void viewer_model::show_event_log(ImFont*, float, float, float, float) {}
void viewer_model::show_no_device_overlay(ImFont*, int, int) {}
void viewer_model::popup_if_error(ImFont*, std::string&) {}
void viewer_model::render_registration_view() {}

}  // namespace orvantis
