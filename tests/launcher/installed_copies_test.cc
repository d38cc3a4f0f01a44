// Copies of the program as users get them: a distribution folder copied elsewhere, the
// files of the Debian package, and the executable copied on its own. Each runs with the
// source tree it was built from hidden, and serves its pages, its manual and (where the
// Office module came along) converts an uploaded Word document.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/office.h"
#include "tests/support/host_world.h"
#include "tests/support/office_fixtures.h"

namespace quillmark::testing {
namespace {

// The package scripts/package.sh made last, when there is one.
fs::path newest_package(const fs::path& tree) {
  fs::path newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tree / "dist", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("quillmark_") || !name.ends_with("_amd64.deb")) continue;
    if (newest.empty() || fs::last_write_time(entry.path()) > fs::last_write_time(newest))
      newest = entry.path();
  }
  return newest;
}

struct Upload {
  int status = 0;
  json body;
};

Upload upload_docx(int port, const std::string& secret) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  httplib::MultipartFormDataItems items = {
      {"files", make_docx({"minutes of the board"}), "Minutes.docx", "application/octet-stream"}};
  auto res = client.Post("/upload", {{"X-Quillmark-Token", secret}}, items);
  if (!res) return {};
  return {res->status, json::parse(res->body, nullptr, false)};
}

class InstalledCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.empty());
    // Hiding the tree takes a mount namespace (a user namespace too when not root); a machine
    // that grants neither cannot run these.
    ChildProcess probe({QUILLMARK_HIDE_FOLDER, tree_.string(), "/bin/true"}, {}, world_.root() / "probe.txt");
    if (probe.wait_exit(20) != 0) {
      GTEST_SKIP() << "cannot hide a folder here: "
                   << platform::read_file(world_.root() / "probe.txt").value_or("");
    }
  }

  // Starts `exe` with the source tree hidden; the port it serves on, 0 when it never did.
  int start_hidden(const fs::path& exe) {
    port_ = free_port();
    host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUILLMARK_HIDE_FOLDER, tree_.string(), exe.string(),
                                 "quillmark://reconnect?port=" + std::to_string(port_)},
        world_.env(), world_.output_file());
    return wait_serving(port_, 20) ? port_ : 0;
  }

  // The pages, the manual and the stylesheet, all from inside the executable.
  void expect_pages(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Welcome to Quillmark"), std::string::npos) << page->body;
    auto docs = client.Get("/docs");
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->status, 200);
    EXPECT_NE(docs->body.find("Choosing pages"), std::string::npos);
    auto css = client.Get("/brand/quillmark.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->status, 200);
    EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  }

  void TearDown() override {
    if (host_ && host_->running()) ::kill(host_->pid(), SIGTERM);
    if (host_) host_->wait_exit(10);
  }

  const fs::path tree_ = platform::source_tree_dir();
  const fs::path built_module_ = fs::path(QUILLMARK_EXE).parent_path() / platform::OFFICE_MODULE_NAME;
  HostWorld world_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(InstalledCopies, EachCopyServesItsPagesAndConvertsWordWithTheTreeHidden) {
  ASSERT_TRUE(fs::exists(built_module_));
  // Nothing of the copies below lies inside the tree, or hiding it would hide them too.
  ASSERT_EQ(fs::relative(world_.root(), tree_).begin()->string(), "..") << "the test folder is in the tree";

  struct Case {
    std::string name;
    fs::path exe;
  };
  std::vector<Case> cases;
  // A distribution folder, as scripts/dist.sh lays it out, then copied somewhere else.
  const fs::path dist = world_.root() / "made" / "Quillmark";
  make_build_folder(dist, "1.98.28");
  ASSERT_TRUE(fs::exists(dist / platform::OFFICE_MODULE_NAME));
  fs::create_directories(world_.root() / "usb");
  fs::copy(dist, world_.root() / "usb" / "Quillmark", fs::copy_options::recursive);
  cases.push_back(
      {"distribution folder copied elsewhere", world_.root() / "usb" / "Quillmark" / "quillmark"});
  // The executable on its own, with the module it needs beside it, as an update copies them.
  fs::create_directories(world_.root() / "lone");
  fs::copy_file(QUILLMARK_EXE, world_.root() / "lone" / "quillmark");
  fs::copy_file(built_module_, world_.root() / "lone" / platform::OFFICE_MODULE_NAME);
  cases.push_back({"executable with its module", world_.root() / "lone" / "quillmark"});
  // The files of the package, when scripts/package.sh has made one.
  if (const fs::path deb = newest_package(tree_); !deb.empty()) {
    const fs::path files = world_.root() / "deb";
    ChildProcess unpack({"/usr/bin/dpkg-deb", "-x", deb.string(), files.string()}, {}, world_.output_file());
    ASSERT_EQ(unpack.wait_exit(60), 0) << world_.output();
    cases.push_back(
        {"package files of " + deb.filename().string(), files / "opt" / "quillmark" / "quillmark"});
  } else {
    std::cout << "no dist/quillmark_*.deb: the package's files are not part of this run\n";
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = start_hidden(c.exe);
    ASSERT_GT(port, 0) << world_.output();
    expect_pages(port);
    const Upload answer = upload_docx(port, page_secret(port));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["errors"], json::array()) << answer.body.dump();
    ASSERT_EQ(answer.body["uploaded"].size(), 1u) << answer.body.dump();
    EXPECT_EQ(answer.body["uploaded"][0]["doc_type"], "Word");
    ::kill(host_->pid(), SIGTERM);
    EXPECT_EQ(host_->wait_exit(10), 0);
  }
}

// The executable copied alone serves its pages; a Word document then gets the message that
// sends the user to reinstall, naming the module it looked for, not one about LibreOffice.
TEST_F(InstalledCopies, TheExecutableAloneServesItsPagesAndNamesTheMissingModule) {
  const fs::path exe = world_.root() / "alone" / "quillmark";
  fs::create_directories(exe.parent_path());
  fs::copy_file(QUILLMARK_EXE, exe);
  const int port = start_hidden(exe);
  ASSERT_GT(port, 0) << world_.output();
  expect_pages(port);
  const Upload answer = upload_docx(port, page_secret(port));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["errors"],
            json::array({"Minutes.docx: " +
                         platform::office_module_message(exe.parent_path() / platform::OFFICE_MODULE_NAME)}));
}

// Nothing of the machine that built it is written into the executable: no path of the source
// tree or of the build folder, which a copy elsewhere would look for in vain.
TEST(BuiltExecutable, NamesNoPathOfTheBuildMachine) {
  const std::string bytes = platform::read_file(QUILLMARK_EXE).value();
  // Debug information names the sources by design (the sanitizer build carries it); the
  // release executable and the package's have none.
  if (bytes.find(".debug_info") != std::string::npos) GTEST_SKIP() << "built with debug information";
  const fs::path tree = platform::source_tree_dir();
  ASSERT_FALSE(tree.empty());
  for (const fs::path& path : {tree, fs::path(QUILLMARK_EXE).parent_path().parent_path()}) {
    EXPECT_EQ(bytes.find(path.string()), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace quillmark::testing
