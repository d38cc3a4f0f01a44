// One Office instance held for a whole batch of files (an upload, a browse selection, a set
// load, a refresh), started when the first file of its kind needs it and ended with the
// batch. Owned and used by one thread.
#pragma once

#include <memory>

#include "platform/office.h"

namespace quillmark::conversion {

class OfficeBatch {
 public:
  // Enters the batch (an `office_batch` "enter" event).
  explicit OfficeBatch(platform::Office& office);
  // Leaves it: ends what was started and records what was quit. Never throws.
  ~OfficeBatch();
  OfficeBatch(const OfficeBatch&) = delete;
  OfficeBatch& operator=(const OfficeBatch&) = delete;

  // The batch's instance for workbooks and for documents. One LibreOffice process serves
  // both roles; each role is announced ("starting Excel…", `excel_start`) when first asked
  // for. Throws platform::OfficeError when Office cannot be started.
  platform::OfficeInstance& excel_app();
  platform::OfficeInstance& word_app();

  // The instance died under a call (crash, watchdog): it is cleaned up, and the next file
  // gets a new one, announced again.
  void instance_lost();

  platform::Office& office() { return office_; }

 private:
  platform::OfficeInstance& instance();

  platform::Office& office_;
  std::unique_ptr<platform::OfficeInstance> instance_;
  bool excel_live_ = false, word_live_ = false;
  bool excel_started_ = false, word_started_ = false;
};

}  // namespace quillmark::conversion
