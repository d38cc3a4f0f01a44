// The LibreOffice layer against the real LibreOffice: every operation, its failures, and
// that an instance leaves no process and no file behind.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/office.h"
#include "platform/spawn.h"
#include "tests/support/eventually.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::platform {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::make_docx;
using testing::write_bytes;

class OfficeLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillmark_office_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    options_.work_root = root_ / "work";
  }
  void TearDown() override {
    // Nothing of any instance is left: no process, no profile.
    EXPECT_TRUE(testing::processes_mentioning(options_.work_root.string()).empty());
    EXPECT_TRUE(fs::is_empty(options_.work_root));
    fs::remove_all(root_);
  }
  std::unique_ptr<OfficeInstance> start() {
    office_ = make_libreoffice(options_);
    EXPECT_TRUE(office_->installed());
    return office_->start();
  }
  fs::path root_;
  LibreOfficeOptions options_;
  std::shared_ptr<Office> office_;
};

TEST_F(OfficeLayer, ConvertsDocumentsOfEachKindInOneInstance) {
  write_bytes(root_ / "a.docx", make_docx({"Alpha one", "Alpha two", "Alpha three"}));
  write_bytes(root_ / "b.xlsx",
              testing::make_xlsx({{"First", "Sheet text one"}, {"Second", "Sheet text two"}}));
  write_bytes(root_ / "c.csv", "name,amount\nwidgets,1234.5\n");
  write_bytes(root_ / "d.html", "<html><body><p>Web words</p></body></html>");
  write_bytes(root_ / "e.rtf", "{\\rtf1\\ansi Rich words\\par}");
  write_bytes(root_ / "f.odt", testing::make_odt("Open words"));
  struct Case {
    const char* file;
    int pages;
    const char* text;
  } cases[] = {{"a.docx", 3, "Alpha three"}, {"b.xlsx", 2, "Sheet text two"}, {"c.csv", 1, "1234.5"},
               {"d.html", 1, "Web words"},   {"e.rtf", 1, "Rich words"},      {"f.odt", 1, "Open words"}};
  auto instance = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path pdf = root_ / (std::string(c.file) + ".pdf");
    auto doc = instance->open(root_ / c.file);
    doc->save_as_pdf(pdf);
    doc->close();
    std::string bytes = testing::read_bytes(pdf);
    ASSERT_EQ(testing::pdf_page_count(bytes), c.pages);
    std::string all;
    for (const auto& t : testing::pdf_page_texts(bytes)) all += t;
    EXPECT_NE(all.find(c.text), std::string::npos) << all;
  }
  instance->quit();
  instance->quit();  // a second quit does nothing
}

TEST_F(OfficeLayer, BadFilesFailWithOfficesMessageAndTheInstanceLivesOn) {
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  write_bytes(root_ / "noise.docx", noise);
  write_bytes(root_ / "noise.xlsx", noise);
  write_bytes(root_ / "empty.docx", "");
  write_bytes(root_ / "locked.odt", testing::make_password_odt());
  write_bytes(root_ / "good.docx", make_docx({"Still works"}));
  auto instance = start();
  for (const char* bad : {"noise.docx", "noise.xlsx", "empty.docx", "locked.odt", "missing.docx"}) {
    SCOPED_TRACE(bad);
    try {
      auto doc = instance->open(root_ / bad);
      FAIL() << "opened";
    } catch (const OfficeError& e) {
      EXPECT_FALSE(e.instance_lost());
      EXPECT_STRNE(e.what(), "");
    }
  }
  auto doc = instance->open(root_ / "good.docx");
  doc->save_as_pdf(root_ / "good.pdf");
  EXPECT_EQ(testing::pdf_page_count(testing::read_bytes(root_ / "good.pdf")), 1);
}

TEST_F(OfficeLayer, AKilledOfficeFailsTheCallAsLost) {
  write_bytes(root_ / "a.docx", make_docx({"Alpha"}));
  auto instance = start();
  auto pids = testing::processes_mentioning(options_.work_root.string());
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGKILL);
  try {
    instance->open(root_ / "a.docx");
    FAIL() << "opened";
  } catch (const OfficeError& e) {
    EXPECT_TRUE(e.instance_lost()) << e.what();
  }
}

TEST_F(OfficeLayer, AHungCallIsStoppedByTheWatchdog) {
  options_.call_timeout = std::chrono::seconds(2);
  write_bytes(root_ / "a.docx", make_docx({"Alpha"}));
  auto instance = start();
  // A stopped office answers nothing: the call hangs however fast the machine is.
  auto pids = testing::processes_mentioning(options_.work_root.string());
  ASSERT_FALSE(pids.empty());
  for (int pid : pids) ::kill(pid, SIGSTOP);
  try {
    auto doc = instance->open(root_ / "a.docx");
    doc->save_as_pdf(root_ / "a.pdf");
    FAIL() << "not stopped";
  } catch (const OfficeError& e) {
    EXPECT_TRUE(e.instance_lost());
    EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
  }
}

// A Word file whose text part inflates to hundreds of megabytes: the office reaches its
// address-space limit (lowered here so that the test is quick) and ends; the call fails as
// lost, and a new instance converts the next file as usual.
TEST_F(OfficeLayer, ABombEndsTheOfficeAtItsAddressSpaceLimitAndTheNextFileConverts) {
  options_.address_space_limit = std::uint64_t{1536} << 20;
  std::string paragraphs;
  const std::string paragraph = "<w:p><w:r><w:t>bomb bomb bomb bomb</w:t></w:r></w:p>";
  paragraphs.reserve(paragraph.size() * 6'000'000);
  for (int i = 0; i < 6'000'000; ++i) paragraphs += paragraph;
  std::string docx = make_docx({"placeholder"});
  docx = testing::make_zip(
      {{"[Content_Types].xml", *testing::zip_entry(docx, "[Content_Types].xml")},
       {"_rels/.rels", *testing::zip_entry(docx, "_rels/.rels")},
       {"word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
            paragraphs + "</w:body></w:document>"}});
  paragraphs.clear();
  paragraphs.shrink_to_fit();
  write_bytes(root_ / "bomb.docx", docx);
  write_bytes(root_ / "after.docx", make_docx({"After the bomb"}));
  const auto started = std::chrono::steady_clock::now();
  {
    auto instance = start();
    try {
      auto doc = instance->open(root_ / "bomb.docx");
      doc->save_as_pdf(root_ / "bomb.pdf");
      FAIL() << "the bomb converted";
    } catch (const OfficeError& e) {
      EXPECT_TRUE(e.instance_lost()) << e.what();
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100));
  auto instance = start();
  auto doc = instance->open(root_ / "after.docx");
  doc->save_as_pdf(root_ / "after.pdf");
  doc->close();
  std::string all;
  for (const auto& t : testing::pdf_page_texts(testing::read_bytes(root_ / "after.pdf"))) all += t;
  EXPECT_NE(all.find("After the bomb"), std::string::npos);
  instance->quit();
}

// A listener on this machine that counts every request made to it and answers each with a
// picture, so that a fetch would show in the PDF as well.
class CountingListener {
 public:
  CountingListener() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      std::fprintf(stderr, "[listener] %s %s\n", req.method.c_str(), req.path.c_str());
      res.set_content(testing::tiny_png(), "image/png");
      return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CountingListener() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A document converts with what it holds and nothing else: no address is fetched (on this
// machine or beyond), and no file beside the document is read into it.
TEST_F(OfficeLayer, ADocumentFetchesNothingAndReadsNoOtherFile) {
  CountingListener listener;
  fs::create_directories(root_ / "private");
  fs::permissions(root_ / "private", fs::perms::owner_all);
  const fs::path secret = root_ / "private" / "secret.png";
  write_bytes(secret, testing::tiny_png());
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::string file_url = "file://" + secret.string();
  write_bytes(root_ / "web.html",
              "<html><head><link rel=\"stylesheet\" href=\"" + listener.url("/style.css") +
                  "\"></head><body><p>Web words</p><img src=\"" + listener.url("/remote.png") +
                  "\"><img src=\"" + file_url + "\"><iframe src=\"" + listener.url("/frame.html") +
                  "\"></iframe></body></html>");
  write_bytes(root_ / "linked.docx",
              testing::make_docx_with_pictures("Linked words", {listener.url("/linked.png"), file_url}));
  write_bytes(root_ / "embedded.docx",
              testing::make_docx_with_pictures("Embedded words", {""}, testing::tiny_png()));
  struct Case {
    const char* file;
    const char* text;
    long pictures;  // of the 4 × 4 PNG
  } cases[] = {{"web.html", "Web words", 0},
               {"linked.docx", "Linked words", 0},
               {"embedded.docx", "Embedded words", 1}};
  auto instance = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path pdf = root_ / (std::string(c.file) + ".pdf");
    auto doc = instance->open(root_ / c.file);
    doc->save_as_pdf(pdf);
    doc->close();
    const std::string bytes = testing::read_bytes(pdf);
    std::string all;
    for (const auto& t : testing::pdf_page_texts(bytes)) all += t;
    EXPECT_NE(all.find(c.text), std::string::npos) << all;
    // A picture that could not be had shows as Office's own placeholder, never as the 4 × 4
    // picture itself.
    const auto sizes = testing::pdf_image_sizes(bytes);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), std::pair<int, int>{4, 4}), c.pictures);
  }
  instance->quit();
  EXPECT_EQ(listener.requests(), 0);
}

TEST(OfficeMissing, SaysSoAndFailsEveryStart) {
  LibreOfficeOptions options;
  options.program_dir = "/nonexistent/libreoffice/program";
  auto office = make_libreoffice(options);
  EXPECT_FALSE(office->installed());
  try {
    office->start();
    FAIL() << "started";
  } catch (const OfficeError& e) {
    EXPECT_STREQ(e.what(), OFFICE_MISSING_MESSAGE);
  }
}

// With LibreOffice there but the program's own module missing or unloadable, the message
// sends the user to reinstall Quillmark and names the file; never "install LibreOffice".
TEST(OfficeMissing, AMissingOrBrokenModuleIsToldApartFromAMissingLibreOffice) {
  const fs::path folder = fs::temp_directory_path() / ("quillmark_module_test_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path broken = folder / OFFICE_MODULE_NAME;
  write_bytes(broken,
              "\x7f"
              "ELF but not really a module");
  struct Case {
    const char* what;
    fs::path module;
  } cases[] = {{"missing", folder / "gone" / OFFICE_MODULE_NAME}, {"broken", broken}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibreOfficeOptions options;
    options.module = c.module;
    auto office = make_libreoffice(options);
    EXPECT_FALSE(office->installed());
    const std::string expected =
        "Word and Excel documents cannot be converted: Quillmark's Office component (" + c.module.string() +
        ") is missing or broken. Reinstall Quillmark.";
    EXPECT_EQ(office->unavailable_message(), expected);
    try {
      office->start();
      FAIL() << "started";
    } catch (const OfficeError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // The module beside the test program (as beside the executable) is the one found.
  EXPECT_TRUE(make_libreoffice()->installed());
  fs::remove_all(folder);
}

constexpr const char* GONE_HOST_ROOT = "QUILLMARK_TEST_GONE_HOST_ROOT";

// The host that goes away: this program started again by the test below with the variable
// set, before any test of it runs. It starts an instance, says so and waits to be killed.
class GoneHostRole : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* root = std::getenv(GONE_HOST_ROOT);
    if (root == nullptr) return;
    LibreOfficeOptions options;
    options.work_root = root;
    auto instance = make_libreoffice(options)->start();
    std::ofstream(fs::path(root) / "ready") << "running";
    std::this_thread::sleep_for(std::chrono::minutes(5));
    std::_Exit(1);
  }
};

[[maybe_unused]] ::testing::Environment* const gone_host_role =
    ::testing::AddGlobalTestEnvironment(new GoneHostRole);

// An office started by a host that is then killed dies with it. One left by a host that
// could not take it along (a build from before, a machine where the office outlived its
// parent) waits for a client that never comes back: the next start ends it, and never the
// instance of a host that lives.
TEST(OrphanedOffices, TheInstanceOfAGoneHostIsEndedAndALiveHostsIsNot) {
  const fs::path root = fs::temp_directory_path() / ("quillmark_orphans_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path gone = root / "gone", live = root / "live";
  fs::create_directories(gone);
  fs::create_directories(live);

  // Environments are set up only when a test is to run: any one that ends at once will do.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=OfficeMissing.SaysSoAndFailsEveryStart";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const std::string log = (root / "gone_host.log").string();
  SpawnSetup setup(SpawnSetup::Detach::own_group);
  setup.open(1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  setup.dup(1, 2);
  ASSERT_EQ(::setenv(GONE_HOST_ROOT, gone.c_str(), 1), 0);
  pid_t host = -1;
  const int spawned = setup.spawn(host, self.c_str(), argv, environ, false);
  ::unsetenv(GONE_HOST_ROOT);
  ASSERT_EQ(spawned, 0);
  const bool ready = eventually([&] { return fs::exists(gone / "ready"); }, std::chrono::seconds(90));
  ASSERT_TRUE(ready) << "the other host's instance never ran: " << testing::read_proc_file(log);
  ASSERT_FALSE(testing::processes_mentioning(gone.string()).empty());
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return testing::processes_mentioning(gone.string()).empty(); },
                         std::chrono::seconds(10)))
      << "it outlives its host";

  // An office such as a gone host (the one just killed) would have left, started apart, in
  // the profile that host's office made (a new profile would make it exit once to set up).
  fs::path profile;
  for (const auto& entry : fs::directory_iterator(gone)) {
    if (entry.path().filename().string().starts_with(OFFICE_FOLDER_PREFIX))
      profile = entry.path() / "profile";
  }
  ASSERT_TRUE(fs::is_directory(profile));
  const std::string left_pipe = std::string(OFFICE_FOLDER_PREFIX) + std::to_string(host) + "_0_left";
  std::vector<std::string> office_args = {(LibreOfficeOptions().program_dir / "soffice.bin").string(),
                                          "--headless",
                                          "--invisible",
                                          "--norestore",
                                          "--nodefault",
                                          "-env:UserInstallation=file://" + profile.string(),
                                          "--accept=pipe,name=" + left_pipe + ";urp;"};
  std::vector<char*> office_argv;
  for (auto& arg : office_args) office_argv.push_back(arg.data());
  office_argv.push_back(nullptr);
  SpawnSetup apart(SpawnSetup::Detach::own_group);
  apart.open(1, "/dev/null", O_WRONLY);
  apart.dup(1, 2);
  pid_t orphan = -1;
  ASSERT_EQ(apart.spawn(orphan, office_argv[0], office_argv.data(), environ, false), 0);
  ASSERT_FALSE(testing::processes_mentioning(left_pipe).empty());

  LibreOfficeOptions options;
  options.work_root = live;
  auto instance = make_libreoffice(options)->start();
  // No count is checked: a host that a browser test starts meanwhile may end it first.
  end_orphaned_offices();
  EXPECT_TRUE(eventually([&] { return testing::processes_mentioning(left_pipe).empty(); }));
  ::waitpid(orphan, nullptr, 0);
  EXPECT_FALSE(testing::processes_mentioning(live.string()).empty());
  // The live one still works and ends as always.
  write_bytes(live / "a.docx", make_docx({"Alive"}));
  auto doc = instance->open(live / "a.docx");
  doc->save_as_pdf(live / "a.pdf");
  doc->close();
  EXPECT_TRUE(fs::exists(live / "a.pdf"));
  instance->quit();
  EXPECT_TRUE(testing::processes_mentioning(live.string()).empty());
  for (const std::string& marker : {gone.string(), left_pipe}) {  // after a failure
    for (int pid : testing::processes_mentioning(marker)) ::kill(pid, SIGKILL);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillmark::platform
