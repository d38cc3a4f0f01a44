/*
 * Binds Env to the real implementations on this machine. SystemEnv builds most facilities as it is
 * constructed, so the first system_env() call makes them, and its accessors hand out those same
 * members. Office waits for its first use, while the date and the key store are made anew at each
 * call.
 */
#include "platform/env.h"

#include <memory>
#include <mutex>

#include <time.h>

namespace quillmark::platform {

namespace {

std::chrono::year_month_day local_today() {
  time_t now = time(nullptr);
  // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 1 becomes February
  // 2024.
  struct tm local {};
  localtime_r(&now, &local);
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

class SystemEnv : public Env {
 public:
  Desktop& desktop() override { return *desktop_; }
  FontCatalog& font_catalog() override { return *fonts_; }
  Office& office() override {
    // Looked up on first use: a host that only ever sees PDFs never loads the UNO module.
    std::call_once(office_once_, [this] { office_ = make_libreoffice(); });
    return *office_;
  }
  UrlFetcher& url_fetcher() override { return *fetcher_; }
  std::chrono::year_month_day today() override { return local_today(); }
  std::shared_ptr<HttpClient> http_client() override { return http_; }
  KeyStore key_store() override { return KeyStore(KeyStore::default_key_file()); }
  UrlHandlers& url_handlers() override { return *handlers_; }
  ProcessStarter& processes() override { return *processes_; }

 private:
  std::shared_ptr<Desktop> desktop_ = make_system_desktop();
  std::shared_ptr<FontCatalog> fonts_ = make_system_font_catalog();
  std::unique_ptr<UrlFetcher> fetcher_ = make_curl_url_fetcher();
  std::shared_ptr<HttpClient> http_ = make_curl_http_client();
  std::unique_ptr<UrlHandlers> handlers_ = make_xdg_url_handlers();
  std::unique_ptr<ProcessStarter> processes_ = make_system_process_starter();
  // Guards office_. If make_libreoffice() throws, the flag stays unset and the next office() call
  // tries again.
  std::once_flag office_once_;
  std::shared_ptr<Office> office_;
};

}  // namespace

Env& system_env() {
  // Threads that make the first call together still get one object, since the language runs this
  // initialiser once.
  static Env* env = new SystemEnv();
  return *env;
}

}  // namespace quillmark::platform
