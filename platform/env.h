// The facilities of the machine that the program reaches: the desktop (dialogs, the
// opener, the message box), the installed fonts, Office, downloads by web address, today's
// date, outbound HTTP, the key store that seals the API key, the URL scheme handlers and
// the starting of detached programs.
//
// One Env is handed down from the top instead of each facility being a process-wide
// object: the launcher makes the Service with system_env(), and tests give theirs a test
// Env with fakes in it (tests/support/test_env.h). A facility added later becomes a
// member here.
#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop.h"
#include "platform/fonts.h"
#include "platform/http_client.h"
#include "platform/key_store.h"
#include "platform/office.h"
#include "platform/process.h"
#include "platform/url_fetch.h"
#include "platform/url_handler.h"

namespace quillmark::platform {

class Env {
 public:
  virtual ~Env() = default;

  // Every member is thread-safe to call; the objects returned live as long as the Env.
  virtual Desktop& desktop() = 0;
  virtual FontCatalog& font_catalog() = 0;
  // The Office that converts Word and Excel files (installed() false where it is missing).
  virtual Office& office() = 0;
  // Downloads by web address (a logo given as an address).
  virtual UrlFetcher& url_fetcher() = 0;
  // Today's local date, read afresh on every call (a report made just after midnight on
  // the first of a month belongs to the new month).
  virtual std::chrono::year_month_day today() = 0;
  // Shared, because a cancelled analysis call may still be using it on its own thread
  // after the request that started it has answered.
  virtual std::shared_ptr<HttpClient> http_client() = 0;
  // The key store of the API key. The system's follows the per-user data folder as it is
  // at the call (tests point LOCALAPPDATA elsewhere).
  virtual KeyStore key_store() = 0;
  // This user's URL scheme handlers (the quillmark:// registration).
  virtual UrlHandlers& url_handlers() = 0;
  // Detached programs (a relaunched host, the deferred install) and the delayed end of
  // this process.
  virtual ProcessStarter& processes() = 0;
};

// The Env of this machine: the real desktop programs, fontconfig, LibreOffice, the system
// clock, libcurl, the key file of KeyStore::default_key_file(), the XDG handler files and
// posix_spawn.
// Made on first use and never destroyed (threads may still use it at exit).
Env& system_env();

}  // namespace quillmark::platform
