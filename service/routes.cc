/*
 * Registers the page routes, then the session routes, on one service.
 */
#include "service/routes.h"

#include "service/service.h"

namespace quillmark::service {

void register_routes(Service& service) {
  register_page_routes(service);
  register_session_routes(service);
}

}  // namespace quillmark::service
