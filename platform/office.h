// Office: the program that turns Word and Excel files into PDF. On Linux it is LibreOffice,
// driven over UNO; the rest of the code sees only these operations, one for each step a
// conversion takes: start an instance, open a document, save it as PDF, close it, and end
// the instance. Tests give their own Office (failing, slow, counting) through the same
// interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmark::platform {

// A failure raised by Office. what() is Office's own message. `instance_lost` says the
// instance is gone (it crashed, was killed, or hung and was stopped): the caller starts a
// new one for its next file. Any other failure leaves the instance usable.
class OfficeError : public std::runtime_error {
 public:
  explicit OfficeError(const std::string& message, bool instance_lost = false)
      : std::runtime_error(message), instance_lost_(instance_lost) {}
  bool instance_lost() const { return instance_lost_; }

 private:
  bool instance_lost_;
};

// A document opened read-only and hidden, with no macro run and no prompt.
class OfficeDocument {
 public:
  virtual ~OfficeDocument() = default;
  // Writes one complete PDF of the document (every sheet of a workbook) to `pdf` before it
  // returns. Throws OfficeError.
  virtual void save_as_pdf(const std::filesystem::path& pdf) = 0;
  // Closes the document without saving. Throws OfficeError.
  virtual void close() = 0;
};

// One running Office process with a profile of its own. Used from one thread at a time.
class OfficeInstance {
 public:
  virtual ~OfficeInstance() = default;
  // Opens the file read-only and hidden; its extension chooses the import filter. Throws
  // OfficeError (a file Office cannot read gives Office's message).
  virtual std::unique_ptr<OfficeDocument> open(const std::filesystem::path& file) = 0;
  // Ends the instance: its processes are gone and its profile is removed when this
  // returns. Never throws; calling it again does nothing. The destructor calls it.
  virtual void quit() = 0;
};

// The message of a conversion where Office is missing.
inline constexpr const char* OFFICE_MISSING_MESSAGE =
    "Word and Excel documents need LibreOffice, which is not installed.";

// The program's own bridge to LibreOffice, a module that travels with the executable.
inline constexpr const char* OFFICE_MODULE_NAME = "quillmark_office_uno.so";

// The message of a conversion where LibreOffice is there but the program's module is not,
// or cannot be loaded: it names the module's file.
std::string office_module_message(const std::filesystem::path& module);

class Office {
 public:
  virtual ~Office() = default;
  // False on a machine without Office: start() would fail, and no conversion is possible.
  virtual bool installed() const = 0;
  // Why conversion cannot be had where installed() is false, in the words the user sees.
  virtual std::string unavailable_message() const { return OFFICE_MISSING_MESSAGE; }
  // A new instance of its own (never one the user has open). Throws OfficeError.
  virtual std::unique_ptr<OfficeInstance> start() = 0;
};

// Each instance's folder in the work root: this prefix and mkdtemp's six characters.
inline constexpr const char* OFFICE_FOLDER_PREFIX = "quillmark_lo_";
// The pipe of an instance is named with the folder's prefix, or with this one when the
// instance runs in the sandbox of platform/office_confinement.h (whose program is then its
// parent), followed by the host's process id.
inline constexpr const char* SANDBOXED_PIPE_PREFIX = "quillmark_sb_";

struct LibreOfficeOptions {
  // The folder of soffice.bin, fundamentalrc and the type libraries.
  std::filesystem::path program_dir = "/usr/lib/libreoffice/program";
  // Where each instance's profile and temporary folder are made; empty: temp_dir().
  std::filesystem::path work_root;
  // How long a start may take before the instance is given up.
  std::chrono::milliseconds connect_timeout{30000};
  // How long one open, save or close may take before the office is taken for hung and
  // killed (the call then fails with instance_lost). Two minutes: a workbook of a million
  // rows opens in about one; a document that takes longer is a bomb, not a board paper.
  std::chrono::milliseconds call_timeout{120000};
  // The address space each office may take (see platform/office_confinement.h); 0: none.
  std::uint64_t address_space_limit = std::uint64_t{4} << 30;
  // Whether the office runs in a network namespace of its own when the machine allows it.
  bool own_network = true;
  // The bridge module; empty: the one that travels with the executable, beside it (or in
  // ../lib/quillmark).
  std::filesystem::path module;
  // Told of the process group of each office an instance starts, and of its end; the
  // system's Office hands them to the host so that a stop signal ends the running offices.
  std::function<void(int group)> group_started;
  std::function<void(int group)> group_ended;
};

// Ends the LibreOffice instances that a host which is gone left running (an instance
// outlives a killed host, waiting for its next client). An instance is known by the pipe it
// was started with, whose name carries its host's process id; it is orphaned when its
// parent is no longer that host. Only this user's processes are looked at. Returns how many
// were ended.
int end_orphaned_offices();

// LibreOffice over UNO. When LibreOffice is not installed, or the bridge module is missing
// or cannot be loaded, the Office given says so through installed() and
// unavailable_message() and fails every start with that message.
std::shared_ptr<Office> make_libreoffice(const LibreOfficeOptions& options = {});

}  // namespace quillmark::platform

// The UNO bridge is a module loaded at run time, so that the program starts and serves PDFs
// on a machine without LibreOffice. The module exports this one function.
extern "C" {
using quillmark_office_factory_fn =
    quillmark::platform::Office* (*)(const quillmark::platform::LibreOfficeOptions* options);
}
