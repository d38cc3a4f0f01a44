// Progress stream and cancellation.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_progress_routes(Service&) {}

}  // namespace quillmark::service
