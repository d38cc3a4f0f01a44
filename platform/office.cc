#include "platform/office.h"

#include <mutex>
#include <system_error>
#include <vector>

#include <dlfcn.h>

#include "platform/paths.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

const char* MODULE_NAME = "quillmark_office_uno.so";

// Office on a machine without LibreOffice: says so, and every start fails with the message
// the conversion passes on.
class MissingOffice final : public Office {
 public:
  bool installed() const override { return false; }
  std::unique_ptr<OfficeInstance> start() override { throw OfficeError(OFFICE_MISSING_MESSAGE); }
};

std::vector<fs::path> module_candidates() {
  // Installed: <prefix>/lib/quillmark beside <prefix>/bin; a build tree: the module's own
  // build folder.
  std::vector<fs::path> out;
  fs::path dir = app_dir();
  if (!dir.empty()) out.push_back(dir.parent_path() / "lib" / "quillmark" / MODULE_NAME);
#ifdef QUILLMARK_OFFICE_MODULE
  out.emplace_back(QUILLMARK_OFFICE_MODULE);
#endif
  return out;
}

// The module's factory, loaded once per process; null when the module or the LibreOffice
// libraries it needs cannot be loaded.
quillmark_office_factory_fn load_factory() {
  static std::once_flag once;
  static quillmark_office_factory_fn factory = nullptr;
  std::call_once(once, [] {
    for (const auto& candidate : module_candidates()) {
      std::error_code ec;
      if (!fs::exists(candidate, ec)) continue;
      // Never unloaded: UNO keeps threads and types of its own for the life of the process.
      void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) continue;
      factory = reinterpret_cast<quillmark_office_factory_fn>(::dlsym(handle, "quillmark_make_office"));
      if (factory) return;
    }
  });
  return factory;
}

}  // namespace

std::shared_ptr<Office> make_libreoffice(const LibreOfficeOptions& options) {
  std::error_code ec;
  if (!fs::exists(options.program_dir / "soffice.bin", ec)) return std::make_shared<MissingOffice>();
  auto factory = load_factory();
  if (factory == nullptr) return std::make_shared<MissingOffice>();
  LibreOfficeOptions resolved = options;
  if (resolved.work_root.empty()) resolved.work_root = temp_dir();
  return std::shared_ptr<Office>(factory(&resolved));
}

}  // namespace quillmark::platform
