// Build identity and host preferences.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_build_routes(Service&) {}

}  // namespace quillmark::service
