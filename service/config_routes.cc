// First-run setup and remembered settings.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_config_routes(Service&) {}

}  // namespace quillmark::service
