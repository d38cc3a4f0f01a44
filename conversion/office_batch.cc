/*
 * Lends out one lazily started Office instance under two roles and reports starts and the end of
 * the batch to the diagnostics. The live flags say whether a role was announced for the present
 * instance; the started flags remember, for the destructor, which roles were ever used.
 */
#include "conversion/office_batch.h"

#include "conversion/diagnostics.h"
#include "platform/text.h"

namespace quillmark::conversion {

OfficeBatch::OfficeBatch(platform::Office& office) : office_(office) {
  _diag("office_batch", {.detail = "enter"});
}

OfficeBatch::~OfficeBatch() {
  if (instance_) instance_->quit();  // never throws
  instance_.reset();
  std::string quit;
  if (excel_started_) quit = "Excel quit";
  if (word_started_) quit += std::string(quit.empty() ? "" : ", ") + "Word quit";
  _diag("office_batch", {.detail = quit.empty() ? "exit (no apps started)" : "exit \u2014 " + quit});
}

platform::OfficeInstance& OfficeBatch::instance() {
  if (!instance_) instance_ = office_.start();
  return *instance_;
}

platform::OfficeInstance& OfficeBatch::excel_app() {
  if (!excel_live_) {
    platform::diagnostic("convert", "starting Excel\u2026");
    _diag("excel_start");
    // This may throw, so the flags are set after it: a failed start is announced again next time
    // and is not reported as quit.
    auto& app = instance();
    excel_started_ = excel_live_ = true;
    return app;
  }
  return instance();
}

platform::OfficeInstance& OfficeBatch::word_app() {
  if (!word_live_) {
    platform::diagnostic("convert", "starting Word\u2026");
    _diag("word_start");
    auto& app = instance();
    word_started_ = word_live_ = true;
    return app;
  }
  return instance();
}

void OfficeBatch::instance_lost() {
  if (instance_) instance_->quit();
  instance_.reset();
  // The started flags stay set, so the closing event still names these applications.
  excel_live_ = word_live_ = false;
}

}  // namespace quillmark::conversion
