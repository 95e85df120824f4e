/*
 * Joins freshly read updater settings with the waits of `timing`; the limits keep their in-class
 * defaults, and the clock is pointed to, not owned.
 */
#include "update/update_options.h"

namespace vellumo::update {

UpdateOptions update_options(const Timing& timing) {
  return UpdateOptions{.settings = updater_settings(),
                       .limits = {},
                       .manifest_timeout = timing.update_manifest_request,
                       .download_timeout = timing.update_download,
                       .progress_repeat = timing.update_progress_repeat,
                       .clock = &system_clock()};
}

}  // namespace vellumo::update
