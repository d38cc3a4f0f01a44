/*
 * Puts the service's route groups in place through a single call, handing the same Service by
 * reference to one registration function per group; a group added to the program answers requests
 * only once it is called here.
 */
#include "service/routes/routes.h"

#include "service/service.h"

namespace quillmark::service {

void register_routes(Service& service) {
  register_page_routes(service);
  register_session_routes(service);
  register_generate_routes(service);
  register_progress_routes(service);
  register_picker_routes(service);
  register_config_routes(service);
  register_build_routes(service);
  register_font_routes(service);
  register_conversion_routes(service);
  register_thumbnail_routes(service);
  register_set_routes(service);
  register_set_load_route(service);
  register_archive_routes(service);
  register_legacy_routes(service);
  register_index_routes(service);
  register_analysis_routes(service);
}

}  // namespace quillmark::service
