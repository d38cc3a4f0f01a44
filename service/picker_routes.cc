// Native pickers and viewers.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_picker_routes(Service&) {}

}  // namespace quillmark::service
