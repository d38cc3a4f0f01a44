/*
 * Holds the parts a test has replaced and answers each request with the replacement or, failing
 * that, with the system's part from platform::system_env(). One mutex guards the replacements, and
 * every setter and getter that touches them locks it for the access. Some getters return
 * references, others values or shared pointers, which decides how long a result stays usable after
 * a later set call.
 */
#include "tests/support/test_env.h"

namespace quillmark::testing {

void TestEnv::set_desktop(std::shared_ptr<platform::Desktop> desktop) {
  std::lock_guard<std::mutex> lock(mutex_);
  // If this was the last owner, the old desktop is destroyed while the mutex is held, so its
  // destructor must not call back into this object. The other setters of shared parts work the
  // same way.
  desktop_ = std::move(desktop);
}

void TestEnv::set_font_catalog(std::shared_ptr<platform::FontCatalog> catalog) {
  std::lock_guard<std::mutex> lock(mutex_);
  fonts_ = std::move(catalog);
}

void TestEnv::set_office(std::shared_ptr<platform::Office> office) {
  std::lock_guard<std::mutex> lock(mutex_);
  office_ = std::move(office);
}

void TestEnv::pin_today(std::optional<std::chrono::year_month_day> date) {
  std::lock_guard<std::mutex> lock(mutex_);
  today_ = date;
}

platform::Desktop& TestEnv::desktop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The reference outlives the lock but does not own the desktop. A later set_desktop can destroy
  // it unless the test kept its own pointer.
  return desktop_ ? *desktop_ : platform::system_env().desktop();
}

platform::FontCatalog& TestEnv::font_catalog() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fonts_ ? *fonts_ : platform::system_env().font_catalog();
}

platform::Office& TestEnv::office() {
  std::lock_guard<std::mutex> lock(mutex_);
  return office_ ? *office_ : platform::system_env().office();
}

// Needs no lock, as there is no replacement to read.
platform::UrlFetcher& TestEnv::url_fetcher() { return platform::system_env().url_fetcher(); }

std::chrono::year_month_day TestEnv::today() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The inner block frees the mutex before the system clock is asked.
    if (today_) return *today_;
  }
  return platform::system_env().today();
}

void TestEnv::set_http_client(std::shared_ptr<platform::HttpClient> http) {
  std::lock_guard<std::mutex> lock(mutex_);
  http_ = std::move(http);
}

void TestEnv::set_key_file(std::optional<std::filesystem::path> key_file) {
  std::lock_guard<std::mutex> lock(mutex_);
  key_file_ = std::move(key_file);
}

std::shared_ptr<platform::HttpClient> TestEnv::http_client() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a shared owner, so a caller may go on using this client after set_http_client
    // installs another.
    if (http_) return http_;
  }
  return platform::system_env().http_client();
}

platform::KeyStore TestEnv::key_store() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes a new KeyStore for the same path on each call; a changed key file therefore affects
    // only stores fetched afterwards.
    if (key_file_) return platform::KeyStore(*key_file_);
  }
  return platform::system_env().key_store();
}

void TestEnv::set_url_handlers(std::shared_ptr<platform::UrlHandlers> handlers) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_ = std::move(handlers);
}

void TestEnv::set_processes(std::shared_ptr<platform::ProcessStarter> processes) {
  std::lock_guard<std::mutex> lock(mutex_);
  processes_ = std::move(processes);
}

platform::UrlHandlers& TestEnv::url_handlers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handlers_ ? *handlers_ : platform::system_env().url_handlers();
}

platform::ProcessStarter& TestEnv::processes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return processes_ ? *processes_ : platform::system_env().processes();
}

}  // namespace quillmark::testing
