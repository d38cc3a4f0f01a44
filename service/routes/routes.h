// Route groups of the service, one file each. Service's constructor registers them all;
// the launcher adds the host-lifetime routes of its own.
#pragma once

namespace quillmark::service {

class Service;

void register_routes(Service& service);

void register_page_routes(Service& service);  // /, /docs, /brand/...
void register_session_routes(
    Service& service);  // /upload, /browse, /add-path, /reorder, /clear, /page-count, /doc-properties
void register_generate_routes(
    Service& service);  // /generate, /publish-name, /publish-target, /changes-since-last
void register_progress_routes(Service& service);  // /conversion-progress, /cancel-generation
void register_picker_routes(Service& service);    // /browse-folder, /browse-logo, /view-generated, /view-doc,
                                                  // /show-in-folder
void register_config_routes(Service& service);    // /setup-complete, /last-folder, /save-default-...
void register_build_routes(Service& service);     // /build-info, /host-prefs, /register-protocol,
                                                  // /update-install, /relaunch-host
void register_font_routes(Service& service);      // /choose-font
void register_conversion_routes(Service& service);  // /conversion-diagnostics(/clear), /reconv-excel
void register_thumbnail_routes(Service& service);   // /page-thumbnail
void register_set_routes(Service& service);         // /save-set, /list-sets, /delete-set
void register_set_load_route(Service& service);     // /load-set
void register_archive_routes(Service& service);     // /archive-list, -open, -save, -download, -delete
void register_legacy_routes(Service& service);      // /check-legacy, /browse-brs, /import-brs
void register_index_routes(Service& service);       // /logo-image, /preview-index, /index-page-count
void register_analysis_routes(Service& service);    // /api-key, /generate-summaries, the instruction tools

}  // namespace quillmark::service
