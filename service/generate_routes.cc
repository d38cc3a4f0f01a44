// The generation request: /generate.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_generate_routes(Service&) {}

}  // namespace quillmark::service
