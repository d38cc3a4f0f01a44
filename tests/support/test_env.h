// The Env a test gives a service or an assembly function: the system's facilities, except
// those the test replaces (a fake desktop, a font catalogue, an Office, a pinned date, an HTTP
// client, a key file, URL handlers, a process starter). A test that reaches a relaunch gives a
// recording starter (tests/support/fake_processes.h): the system's ends the test program. Replace a part
// only while nothing is using it; the calls themselves are thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/env.h"

namespace quillmark::testing {

class TestEnv : public platform::Env {
 public:
  // Null puts the system's back.
  void set_desktop(std::shared_ptr<platform::Desktop> desktop);
  void set_font_catalog(std::shared_ptr<platform::FontCatalog> catalog);
  // A failing, slow or counting Office, or one shared by several services of a test.
  void set_office(std::shared_ptr<platform::Office> office);
  // Every later today() gives `date`; nullopt restores the system clock.
  void pin_today(std::optional<std::chrono::year_month_day> date);
  void set_http_client(std::shared_ptr<platform::HttpClient> http);
  // The key store's file; nullopt restores the system's.
  void set_key_file(std::optional<std::filesystem::path> key_file);
  void set_url_handlers(std::shared_ptr<platform::UrlHandlers> handlers);
  void set_processes(std::shared_ptr<platform::ProcessStarter> processes);

  platform::Desktop& desktop() override;
  platform::FontCatalog& font_catalog() override;
  platform::Office& office() override;
  // The system's: tests fetch from servers of their own on the loopback address.
  platform::UrlFetcher& url_fetcher() override;
  std::chrono::year_month_day today() override;
  std::shared_ptr<platform::HttpClient> http_client() override;
  platform::KeyStore key_store() override;
  platform::UrlHandlers& url_handlers() override;
  platform::ProcessStarter& processes() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::Desktop> desktop_;  // guarded by mutex_, and the members below
  std::shared_ptr<platform::FontCatalog> fonts_;
  std::shared_ptr<platform::Office> office_;
  std::optional<std::chrono::year_month_day> today_;
  std::shared_ptr<platform::HttpClient> http_;
  std::optional<std::filesystem::path> key_file_;
  std::shared_ptr<platform::UrlHandlers> handlers_;
  std::shared_ptr<platform::ProcessStarter> processes_;
};

}  // namespace quillmark::testing
