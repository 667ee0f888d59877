// Point-cloud export threads.
#include "point_cloud_export.h"

namespace orvantis {

// Gives the export interface empty bodies: start drops the job it receives without calling it,
// running() answers 0, and both export functions return at once without touching their arguments.
point_cloud_exports::~point_cloud_exports() { wait_all(); }
void point_cloud_exports::start(std::function<void()>) {}
void point_cloud_exports::wait_all() {}
int point_cloud_exports::running() { return 0; }
void point_cloud_exports::join_finished() {}

void export_to_ply(point_cloud_exports&, const std::string&, notifications_model&, const QX_IMAGE_CACHE&, bool, int,
                   int)
{
}
void export_to_xyz(point_cloud_exports&, const std::string&, notifications_model&, const QX_IMAGE_CACHE&, bool, int,
                   int)
{
}

}  // namespace orvantis
