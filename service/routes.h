// Route groups of the service, one per area. Service's constructor registers them all;
// the launcher adds the host-lifetime routes of its own.
#pragma once

namespace quillmark::service {

class Service;

void register_routes(Service& service);

void register_page_routes(Service& service);     // /, /docs, /brand/...
void register_session_routes(Service& service);  // /upload, /browse, /reorder, /clear, ...

}  // namespace quillmark::service
