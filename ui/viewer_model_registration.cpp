// The registration view: the blended depth-over-colour and colour-over-depth
// tiles.
#include "viewer_model.h"

#include <array>
#include <mutex>

#include "registration_blend.h"

namespace orvantis {

namespace {

// The registration stage's images: three bytes per pixel, R, G, B.
constexpr int32_t kRgbFormat = static_cast<int32_t>(0x30000000u);

bool blendable(const QX_IMAGE_CACHE& a, const QX_IMAGE_CACHE& b)
{
    return a.pixelFormat == kRgbFormat && b.pixelFormat == kRgbFormat && a.size == b.size && a.width == b.width &&
           a.height == b.height && a.size >= 0 && a.data.size() >= static_cast<size_t>(a.size) &&
           b.data.size() >= static_cast<size_t>(b.size);
}

// out = the tile's blend of a and b; out takes a's header values.
void blend_into(registration_tile tile, const QX_IMAGE_CACHE& a, const QX_IMAGE_CACHE& b, QX_IMAGE_CACHE& out)
{
    const size_t n = static_cast<size_t>(a.size);
    if (!blend_registration(tile, {a.data.data(), n}, {b.data.data(), n}, out.data)) return;
    out.size = a.size;
    out.width = a.width;
    out.height = a.height;
    out.componentID = a.componentID;
    out.pixelFormat = kRgbFormat;
}

}  // namespace

void viewer_model::render_registration_view(const rect&, ux_window&, std::shared_ptr<texture_buffer>, ImFont*,
                                            const mouse_info&, std::string&)
{
    take_registration_frames();
}

bool viewer_model::take_registration_frames()
{
    // The four frames of the last take; their storage is kept between takes.
    static std::array<QX_IMAGE_CACHE, kRegistrationQueues> taken;

    std::lock_guard<std::mutex> lock(streams_mutex);
    if (paused) return false;
    auto& queues = handoff.registration_queues;
    for (auto& q : queues)
        if (q.length() == 0) return false;
    // Only this thread pops these queues: each one still holds its frame.
    for (int i = 0; i < kRegistrationQueues; ++i)
        if (!queues[i].try_pop(taken[i])) return false;

    if (blendable(taken[0], taken[1]))
        blend_into(registration_tile::depth, taken[0], taken[1], data_cache.records[kDepthBlendRecord]);
    if (blendable(taken[2], taken[3]))
        blend_into(registration_tile::color, taken[2], taken[3], data_cache.records[kColorBlendRecord]);
    return true;
}

}  // namespace orvantis
