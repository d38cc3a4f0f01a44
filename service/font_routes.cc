// The font picker.
#include "service/routes.h"
#include "service/service.h"

namespace quillmark::service {

void register_font_routes(Service&) {}

}  // namespace quillmark::service
