// The front-end files: a bundle folder on disk first, the files compiled in after it, and
// no name that leads out of either.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/office_fixtures.h"

namespace quillmark::platform {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::write_bytes;

TEST(Bundle, TheFolderComesFirstThenTheBuiltInFilesAndNothingLeavesThem) {
  const fs::path root = fs::temp_directory_path() / ("quillmark_bundle_test_" + std::to_string(::getpid()));
  const fs::path folder = root / "bundle";
  write_bytes(folder / "templates" / "setup.html", "edited setup");
  write_bytes(root / "secret.txt", "outside");
  fs::create_directories(folder / "brand" / "a-folder");
  fs::create_symlink(root / "secret.txt", folder / "brand" / "link.txt");
  const BundleFile built_in[] = {{"templates/setup.html", "built-in setup"},
                                 {"docs.html", "built-in manual"},
                                 {"brand/logo.svg", std::string_view("<svg>\0</svg>", 12)}};
  const std::string outside = (root / "secret.txt").string();
  const Bundle bundle(folder, built_in);
  const Bundle compiled_only({}, built_in);

  struct Case {
    const Bundle& bundle;
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {bundle, "templates/setup.html", "edited setup"},
      {compiled_only, "templates/setup.html", "built-in setup"},
      {bundle, "docs.html", "built-in manual"},
      {bundle, "brand/logo.svg", std::string("<svg>\0</svg>", 12)},
      {bundle, "brand/missing.png", std::nullopt},
      {bundle, "brand/../../secret.txt", std::nullopt},
      {bundle, "brand/link.txt", std::nullopt},
      {bundle, "brand/a-folder", std::nullopt},
      {bundle, outside.c_str(), std::nullopt},
      {compiled_only, "brand/../docs.html", std::nullopt},
      {bundle, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bundle.read(c.name), c.expected);
  }
  fs::remove_all(root);
}

// The files compiled in are the tree's own pages, byte for byte, all of them.
TEST(Bundle, TheBuiltInFilesAreTheTreesPages) {
  const fs::path tree = source_tree_dir();
  ASSERT_FALSE(tree.empty());
  std::map<std::string, std::string> on_disk;
  for (const char* sub : {"templates", "brand"}) {
    for (const auto& entry : fs::recursive_directory_iterator(tree / sub)) {
      if (!entry.is_regular_file() || entry.path().filename() == ".keep") continue;
      on_disk[fs::relative(entry.path(), tree).string()] = read_file(entry.path()).value();
    }
  }
  on_disk["docs.html"] = read_file(tree / "docs.html").value();
  std::map<std::string, std::string> compiled;
  for (const BundleFile& file : built_in_bundle()) compiled[std::string(file.name)] = std::string(file.data);
  EXPECT_EQ(compiled, on_disk);
  EXPECT_TRUE(compiled.contains("templates/index.html"));
}

}  // namespace
}  // namespace quillmark::platform
