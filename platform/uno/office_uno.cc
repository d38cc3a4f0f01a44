// LibreOffice over UNO: each instance is a headless soffice.bin of its own, with a fresh
// profile and temporary folder, reached through a named pipe and a urp bridge.
//
// Built as a module loaded at run time (platform/office.cc), so it uses nothing of the
// platform library: the program must start where LibreOffice is not installed.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>

#include <fstream>

#include "platform/office.h"
#include "platform/office_confinement.h"
#include "platform/spawn.h"

extern char** environ;

namespace quillmark::platform {
namespace {

namespace fs = std::filesystem;
namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

std::string utf8(const OUString& text) {
  return rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr();
}
OUString ou(const std::string& text) {
  return rtl::OStringToOUString(rtl::OString(text.c_str(), static_cast<sal_Int32>(text.size())),
                                RTL_TEXTENCODING_UTF8);
}

OUString file_url(const fs::path& path) {
  OUString url;
  if (osl::FileBase::getFileURLFromSystemPath(ou(path.string()), url) != osl::FileBase::E_None) {
    throw OfficeError("cannot name the file for LibreOffice: " + path.string());
  }
  return url;
}

css::beans::PropertyValue prop(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue p;
  p.Name = OUString::createFromAscii(name);
  p.Value = value;
  return p;
}

// The import filter of each extension. Without one, LibreOffice detects the type itself,
// and a file that is not what its name says (random bytes named .docx) loads as plain
// text and gives a PDF of garbage instead of an error.
struct ImportFilter {
  const char* ext;
  const char* filter;
  const char* options;
};
constexpr ImportFilter IMPORT_FILTERS[] = {
    {".doc", "MS Word 97", nullptr},
    {".dot", "MS Word 97 Vorlage", nullptr},
    {".docx", "MS Word 2007 XML", nullptr},
    {".dotx", "MS Word 2007 XML Template", nullptr},
    {".rtf", "Rich Text Format", nullptr},
    {".txt", "Text (encoded)", "UTF8"},
    {".htm", "HTML (StarWriter)", nullptr},
    {".html", "HTML (StarWriter)", nullptr},
    {".odt", "writer8", nullptr},
    {".xml", "MS Word 2003 XML", nullptr},
    {".xls", "MS Excel 97", nullptr},
    {".xlt", "MS Excel 97 Vorlage/Template", nullptr},
    {".xlsx", "Calc MS Excel 2007 XML", nullptr},
    {".xlsm", "Calc MS Excel 2007 VBA XML", nullptr},
    {".xltx", "Calc MS Excel 2007 XML Template", nullptr},
    // Comma, double quote, UTF-8, from row 1, English number parsing whatever the locale.
    {".csv", "Text - txt - csv (StarCalc)", "44,34,76,1,,1033"},
    {".ods", "calc8", nullptr},
};

const ImportFilter* import_filter(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& f : IMPORT_FILTERS) {
    if (ext == f.ext) return &f;
  }
  return nullptr;  // .mht and the like: LibreOffice's own detection
}

// The UNO runtime of this process, bootstrapped once.
Reference<css::uno::XComponentContext> local_context(const fs::path& program_dir) {
  static std::mutex mutex;
  static Reference<css::uno::XComponentContext> context;
  std::lock_guard lock(mutex);
  if (!context.is()) {
    // The bridge writes to the office's pipe without MSG_NOSIGNAL: an office that dies
    // under a call would otherwise end this whole process with SIGPIPE instead of failing
    // the call.
    struct sigaction current;
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      ::signal(SIGPIPE, SIG_IGN);
    // Without it the bootstrap cannot find the type libraries and Desktop::create crashes.
    rtl::Bootstrap::set(OUString::createFromAscii("URE_BOOTSTRAP"),
                        ou("vnd.sun.star.pathname:" + (program_dir / "fundamentalrc").string()));
    context = cppu::defaultBootstrap_InitialComponentContext();
  }
  return context;
}

std::atomic<unsigned> instance_counter{0};

class UnoInstance;

class UnoDocument final : public OfficeDocument {
 public:
  UnoDocument(UnoInstance& owner, const Reference<css::lang::XComponent>& doc) : owner_(owner), doc_(doc) {}
  ~UnoDocument() override;
  void save_as_pdf(const fs::path& pdf) override;
  void close() override;

 private:
  UnoInstance& owner_;
  Reference<css::lang::XComponent> doc_;
};

class UnoInstance final : public OfficeInstance {
 public:
  explicit UnoInstance(const LibreOfficeOptions& options) : options_(options) {}
  ~UnoInstance() override { quit(); }

  void start();
  std::unique_ptr<OfficeDocument> open(const fs::path& file) override;
  void quit() override;

  // Runs one UNO call under the watchdog and turns UNO's failures into OfficeError.
  template <typename F>
  auto call(const char* what, F&& f) -> decltype(f());

 private:
  friend class UnoDocument;
  void make_folders();
  void spawn();
  void connect();
  // Both need watch_mutex_: the watchdog may end the process from its own thread.
  bool child_alive();
  void kill_group();
  bool alive() {
    std::lock_guard lock(watch_mutex_);
    return child_alive();
  }
  void watchdog_loop();
  [[noreturn]] void fail(const std::string& message);

  LibreOfficeOptions options_;
  // In the sandbox the office's /tmp is this instance's "pipes" folder; the office makes its
  // pipe there, and a link in the real /tmp lets this process reach it.
  void link_pipe();
  // The copy of a document the office opens, in the only folder of outside files it sees.
  fs::path document_copy(const fs::path& file);

 public:
  // Where the office writes the PDF asked for at `pdf` (in the sandbox: its "out" folder),
  // and moving it there once written.
  fs::path output_path(const fs::path& pdf) const {
    return sandboxed_ ? folder_ / "out" / "converted.pdf" : pdf;
  }
  void deliver_output(const fs::path& pdf);

 private:
  fs::path folder_;  // profile, temporary folder and log of this instance
  bool sandboxed_ = false;
  fs::path pipe_link_;
  std::string pipe_name_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  Reference<css::lang::XComponent> bridge_;
  Reference<css::frame::XDesktop2> desktop_;
  bool quit_ = false;

  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::thread watchdog_;
  bool watch_stop_ = false;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::atomic<bool> hung_{false};
};

// Starts the office in a process group of its own, so that ending the group ends everything
// it started, and dying with the thread that started it (PR_SET_PDEATHSIG; instances are
// started on the service's long-lived worker threads): a host killed outright leaves no
// office converting for nobody. posix_spawn cannot ask for that, so the child is forked and
// makes only async-signal-safe calls before exec, everything prepared beforehand. Returns 0
// when it started, else the error number.
int spawn_dying_with_parent(pid_t& pid, const char* exe, char* const argv[], char* const envp[],
                            const char* log) {
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid > 0) return 0;
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent ended before the request took hold
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
  ::close_range(3, ~0U, 0);
  ::execve(exe, argv, envp);
  ::_exit(127);
}

void UnoInstance::make_folders() {
  std::string tmpl = (options_.work_root / (std::string(OFFICE_FOLDER_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw OfficeError("cannot make a LibreOffice profile folder in " + options_.work_root.string() + ": " +
                      std::strerror(errno));
  }
  folder_ = tmpl;
  fs::create_directories(folder_ / "profile" / "user");
  fs::create_directories(folder_ / "tmp");
  fs::create_directories(folder_ / "pipes");
  fs::create_directories(folder_ / "in");
  fs::create_directories(folder_ / "out");
  std::ofstream settings(folder_ / "profile" / "user" / "registrymodifications.xcu", std::ios::binary);
  settings << OFFICE_PROFILE_SETTINGS;
  if (!settings.flush()) throw OfficeError("cannot write the LibreOffice profile in " + folder_.string());
}

// Asked once per process: the answers do not change while it runs.
bool own_network_available() {
  static const bool available = network_namespace_available();
  return available;
}
bool sandbox_usable() {
  static const bool available = sandbox_available();
  return available;
}

void UnoInstance::spawn() {
  std::string exe = (options_.program_dir / "soffice.bin").string();
  std::vector<std::string> args = {exe,
                                   "--headless",
                                   "--invisible",
                                   "--nologo",
                                   "--norestore",
                                   "--nodefault",
                                   "--nolockcheck",
                                   "--nofirststartwizard",
                                   "-env:UserInstallation=" + utf8(file_url(folder_ / "profile")),
                                   "--accept=pipe,name=" + pipe_name_ + ";urp;StarOffice.ComponentContext"};
  if (sandboxed_) {
    std::vector<std::string> words = sandbox_words(folder_, folder_ / "pipes", options_.program_dir);
    words.insert(words.end(), args.begin(), args.end());
    args = confined_office_argv(words, false, options_.address_space_limit);
  } else {
    args = confined_office_argv(args, options_.own_network && own_network_available(),
                                options_.address_space_limit);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its own temporary folder: what it leaves there goes with the instance.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "TEMP=", 5) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("TMPDIR=" + (folder_ / "tmp").string());
  if (sandboxed_) {
    // The user's home folder is not there inside the sandbox.
    std::erase_if(env_text, [](const std::string& e) { return e.rfind("HOME=", 0) == 0; });
    env_text.push_back("HOME=" + (folder_ / "tmp").string());
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string log = (folder_ / "soffice.log").string();
  pid_t pid = -1;
  const int rc = spawn_dying_with_parent(pid, args[0].c_str(), argv.data(), envp.data(), log.c_str());
  {
    std::lock_guard lock(watch_mutex_);
    pid_ = rc == 0 ? pid : -1;
  }
  if (rc != 0) {
    throw OfficeError("cannot start LibreOffice (" + exe + "): " + std::strerror(rc));
  }
  if (options_.group_started) options_.group_started(pid);
}

// An ended office is only looked at, not reaped, until its group is killed: while its
// zombie holds the process id, the group id cannot pass to another program, so the kill
// reaches only what this instance started.
bool UnoInstance::child_alive() {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (info.si_pid == 0) return true;
  exit_status_ = info.si_code == CLD_EXITED ? info.si_status : -1;
  return false;
}

void UnoInstance::kill_group() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // Before the reaping: until then the zombie keeps the group id from passing to another.
  if (options_.group_ended) options_.group_ended(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

void UnoInstance::connect() {
  auto ctx = local_context(options_.program_dir);
  auto connector = css::connection::Connector::create(ctx);
  auto give_up = std::chrono::steady_clock::now() + options_.connect_timeout;
  int restarts = 0;
  Reference<css::connection::XConnection> connection;
  while (!connection.is()) {
    if (sandboxed_ && pipe_link_.empty()) link_pipe();
    try {
      connection = connector->connect(ou("pipe,name=" + pipe_name_));
      break;
    } catch (const css::connection::NoConnectException&) {
    }
    if (!alive()) {
      // A fresh profile makes the first run set it up and exit with 81 (or 79): run again.
      if ((exit_status_ == 81 || exit_status_ == 79) && restarts < 2) {
        ++restarts;
        {
          std::lock_guard lock(watch_mutex_);
          kill_group();  // reaps it
        }
        spawn();
        continue;
      }
      fail("LibreOffice ended while starting (exit code " + std::to_string(exit_status_) + ")");
    }
    if (std::chrono::steady_clock::now() > give_up) {
      fail("LibreOffice did not accept a connection within " +
           std::to_string(options_.connect_timeout.count() / 1000) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto factory = css::bridge::BridgeFactory::create(ctx);
  auto bridge = factory->createBridge(OUString(), OUString::createFromAscii("urp"), connection, nullptr);
  bridge_.set(bridge, UNO_QUERY);
  Reference<css::uno::XComponentContext> remote(
      bridge->getInstance(OUString::createFromAscii("StarOffice.ComponentContext")), UNO_QUERY_THROW);
  desktop_ = css::frame::Desktop::create(remote);
}

// The links to the pipes of sandboxed instances whose host ended without removing them:
// this user's links in /tmp whose instance folder is gone.
void remove_stale_pipe_links() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("OSL_PIPE_", 0) != 0 || name.find(SANDBOXED_PIPE_PREFIX) == std::string::npos) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    std::error_code gone;
    if (!fs::exists(entry.path(), gone) && !gone) fs::remove(entry.path(), gone);
  }
}

void UnoInstance::link_pipe() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_ / "pipes", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("OSL_PIPE_", 0) != 0 || name.find(pipe_name_) == std::string::npos) continue;
    const fs::path link = fs::path("/tmp") / name;
    fs::create_symlink(entry.path(), link, ec);
    if (ec) fail("cannot reach LibreOffice's pipe through " + link.string() + ": " + ec.message());
    pipe_link_ = link;
    return;
  }
}

void UnoInstance::deliver_output(const fs::path& pdf) {
  if (!sandboxed_) return;
  const fs::path written = output_path(pdf);
  std::error_code ec;
  fs::rename(written, pdf, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(written, pdf, fs::copy_options::overwrite_existing, ec);
    std::error_code ignored;
    fs::remove(written, ignored);
  }
  if (ec) throw OfficeError("cannot move LibreOffice's PDF to " + pdf.string() + ": " + ec.message());
}

fs::path UnoInstance::document_copy(const fs::path& file) {
  if (!sandboxed_) return file;
  std::error_code ec;
  fs::remove_all(folder_ / "in", ec);
  fs::create_directories(folder_ / "in", ec);
  fs::path copy = folder_ / "in" / file.filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) throw OfficeError("cannot copy " + file.filename().string() + " for LibreOffice: " + ec.message());
  return copy;
}

void UnoInstance::start() {
  make_folders();
  sandboxed_ = options_.own_network && sandbox_usable();
  if (sandboxed_) remove_stale_pipe_links();
  // The prefix tells the reaper of orphaned offices how this one was started.
  pipe_name_ = (sandboxed_ ? SANDBOXED_PIPE_PREFIX : OFFICE_FOLDER_PREFIX) + std::to_string(::getpid()) +
               "_" + std::to_string(instance_counter++) + "_" +
               folder_.filename().string().substr(std::strlen(OFFICE_FOLDER_PREFIX));
  watchdog_ = std::thread([this] { watchdog_loop(); });
  try {
    spawn();
    call("start", [&] {
      connect();
      return 0;
    });
  } catch (...) {
    quit();
    throw;
  }
}

void UnoInstance::fail(const std::string& message) { throw OfficeError(message, true); }

void UnoInstance::watchdog_loop() {
  std::unique_lock lock(watch_mutex_);
  while (!watch_stop_) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      // UNO calls have no time-out of their own; a killed office makes the blocked call
      // fail with DisposedException.
      hung_ = true;
      deadline_ = std::chrono::steady_clock::time_point::max();
      kill_group();
      continue;
    }
    watch_cv_.wait_until(lock, deadline_);
  }
}

template <typename F>
auto UnoInstance::call(const char* what, F&& f) -> decltype(f()) {
  if (quit_ || (std::string(what) != "start" && !alive())) fail("LibreOffice is not running");
  auto timeout = std::string(what) == "start" ? options_.connect_timeout + std::chrono::seconds(5)
                                              : options_.call_timeout;
  {
    std::lock_guard lock(watch_mutex_);
    deadline_ = std::chrono::steady_clock::now() + timeout;
  }
  watch_cv_.notify_all();
  struct Disarm {
    UnoInstance& self;
    ~Disarm() {
      std::lock_guard lock(self.watch_mutex_);
      self.deadline_ = std::chrono::steady_clock::time_point::max();
    }
  } disarm{*this};
  std::string message;
  bool lost = false;
  try {
    return f();
  } catch (const OfficeError&) {
    throw;
  } catch (const css::lang::DisposedException& e) {
    message = utf8(e.Message);
    lost = true;
  } catch (const css::uno::Exception& e) {
    message = utf8(e.Message);
  }
  {
    std::lock_guard lock(watch_mutex_);
    lost = lost || hung_ || !child_alive();
  }
  if (hung_) {
    message =
        "LibreOffice did not answer within " + std::to_string(timeout.count() / 1000) + " s and was stopped";
  } else if (lost) {
    message = "LibreOffice ended unexpectedly" + (message.empty() ? "" : ": " + message);
  } else if (message.empty()) {
    message = std::string("LibreOffice could not ") + what + " the document";
  }
  throw OfficeError(message, lost);
}

// LibreOffice takes an empty file for a new blank document; only plain-text kinds may be
// empty, any other empty file is broken.
bool may_be_empty(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".txt" || ext == ".csv" || ext == ".htm" || ext == ".html";
}

std::unique_ptr<OfficeDocument> UnoInstance::open(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) == 0 && !ec && !may_be_empty(file)) {
    throw OfficeError("LibreOffice could not open " + file.filename().string() + ": the file is empty");
  }
  const fs::path opened = document_copy(file);
  return call("open", [&]() -> std::unique_ptr<OfficeDocument> {
    std::vector<css::beans::PropertyValue> props = {
        prop("ReadOnly", css::uno::Any(true)),
        prop("Hidden", css::uno::Any(true)),
        // MacroExecMode NEVER_EXECUTE, UpdateDocMode NO_UPDATE: no macro, no link update.
        prop("MacroExecutionMode", css::uno::Any(sal_Int16(0))),
        prop("UpdateDocMode", css::uno::Any(sal_Int16(0))),
        prop("Silent", css::uno::Any(true)),
    };
    if (const ImportFilter* f = import_filter(file)) {
      props.push_back(prop("FilterName", css::uno::Any(OUString::createFromAscii(f->filter))));
      if (f->options)
        props.push_back(prop("FilterOptions", css::uno::Any(OUString::createFromAscii(f->options))));
    }
    Reference<css::frame::XComponentLoader> loader(desktop_, UNO_QUERY_THROW);
    auto doc = loader->loadComponentFromURL(
        file_url(opened), OUString::createFromAscii("_blank"), 0,
        css::uno::Sequence<css::beans::PropertyValue>(props.data(), static_cast<sal_Int32>(props.size())));
    // A broken file makes the load give nothing, without an exception.
    if (!doc.is()) throw OfficeError("LibreOffice could not open " + file.filename().string());
    return std::make_unique<UnoDocument>(*this, doc);
  });
}

void UnoInstance::quit() {
  if (quit_) return;
  quit_ = true;
  if (desktop_.is() && alive()) {
    try {
      desktop_->terminate();
    } catch (const css::uno::Exception&) {
      // The office goes down under the call: the bridge reports it as disposed.
    }
  }
  desktop_.clear();
  if (bridge_.is()) {
    try {
      bridge_->dispose();
    } catch (const css::uno::Exception&) {
    }
    bridge_.clear();
  }
  {
    std::lock_guard lock(watch_mutex_);
    for (int i = 0; i < 500 && child_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill_group();  // anything of its group still there
    watch_stop_ = true;
  }
  watch_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  std::error_code ec;
  if (!pipe_link_.empty()) fs::remove(pipe_link_, ec);
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

UnoDocument::~UnoDocument() {
  // A document left open is closed, so that its instance can end cleanly.
  if (doc_.is()) {
    try {
      close();
    } catch (const OfficeError&) {
    }
  }
}

void UnoDocument::save_as_pdf(const fs::path& pdf) {
  owner_.call("save", [&] {
    // The PDF filter follows from the kind of document that was loaded.
    Reference<css::lang::XServiceInfo> info(doc_, UNO_QUERY_THROW);
    const char* filter = nullptr;
    if (info->supportsService(OUString::createFromAscii("com.sun.star.sheet.SpreadsheetDocument"))) {
      filter = "calc_pdf_Export";
    } else if (info->supportsService(OUString::createFromAscii("com.sun.star.text.WebDocument"))) {
      filter = "writer_web_pdf_Export";
    } else if (info->supportsService(OUString::createFromAscii("com.sun.star.text.TextDocument"))) {
      filter = "writer_pdf_Export";
    } else {
      throw OfficeError("LibreOffice loaded a document of a kind that cannot be saved as PDF");
    }
    Reference<css::frame::XStorable> storable(doc_, UNO_QUERY_THROW);
    css::beans::PropertyValue props[] = {
        prop("FilterName", css::uno::Any(OUString::createFromAscii(filter)))};
    storable->storeToURL(file_url(owner_.output_path(pdf)),
                         css::uno::Sequence<css::beans::PropertyValue>(props, 1));
    return 0;
  });
  owner_.deliver_output(pdf);
}

void UnoDocument::close() {
  if (!doc_.is()) return;
  auto doc = doc_;
  doc_.clear();
  owner_.call("close", [&] {
    Reference<css::util::XCloseable> closeable(doc, UNO_QUERY);
    if (closeable.is()) {
      closeable->close(true);
    } else {
      doc->dispose();
    }
    return 0;
  });
}

class UnoOffice final : public Office {
 public:
  explicit UnoOffice(const LibreOfficeOptions& options) : options_(options) {}
  bool installed() const override { return true; }
  std::unique_ptr<OfficeInstance> start() override {
    auto instance = std::make_unique<UnoInstance>(options_);
    instance->start();
    return instance;
  }

 private:
  LibreOfficeOptions options_;
};

}  // namespace
}  // namespace quillmark::platform

extern "C" __attribute__((visibility("default"))) quillmark::platform::Office* quillmark_make_office(
    const quillmark::platform::LibreOfficeOptions* options) {
  return new quillmark::platform::UnoOffice(*options);
}
