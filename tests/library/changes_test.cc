// What changed since a set's last pack: fingerprints kept with the archived reports, and the
// next generation compared with the set's latest one.
#include "library/changes.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using library::DocumentChange;
using library::DocumentFingerprint;
using library::json;

class Changes : public ::testing::Test {
 protected:
  library::ArchiveFolder archive() const {
    return {dir_.path() / "Archive", dir_.path() / "Archive" / "index.json"};
  }
  // The PDF is the same single page each time, since these tests look only at the fingerprints
  // stored beside the report.
  void archive_pack(const std::string& set_name, const library::ArchiveTime& when,
                    const std::vector<DocumentFingerprint>& fingerprints) {
    library::archive_report(archive(), make_text_pdf(1), set_name, "Full Report", when,
                            library::SmallerReport::replaces_earlier,
                            library::fingerprints_json(fingerprints));
  }
  TempDir dir_;
};

// The fields are identity, source time in seconds, PDF digest and display name. File identities
// are written in the folded form, lower case with backslashes. An upload has no source time, and
// its identity is "upload:" followed by its name. The digests are only compared for equality, so
// short strings will do.
const DocumentFingerprint MINUTES{"c:\\board\\minutes.pdf", 1767225600.0, "aa", "Minutes.pdf"};
const DocumentFingerprint BUDGET{"c:\\board\\budget.xlsx", 1767225700.0, "bb", "Budget.xlsx"};
const DocumentFingerprint UPLOAD{"upload:Letter.pdf", std::nullopt, "cc", "Letter.pdf"};

TEST_F(Changes, EachDocumentIsComparedWithTheSetsLatestPack) {
  // Only the middle pack may be used. Comparing with the older pack of the same set would mark the
  // minutes as updated, and comparing with "Other", which is later but has no fingerprints, would
  // make every document new.
  archive_pack("Q1 Board", {"2026-03-01", "2026-03-01 09:00"}, {{MINUTES.identity, 1.0, "old"}});
  archive_pack("Q1 Board", {"2026-03-31", "2026-03-31 17:05"}, {MINUTES, BUDGET, UPLOAD});
  archive_pack("Other", {"2026-04-02", "2026-04-02 08:00"}, {});

  // Returns a changed copy. An empty digest keeps the old one, and an upload stays without a time
  // whatever the shift.
  auto moved = [](DocumentFingerprint f, double by, const std::string& digest) {
    if (f.source_mtime) *f.source_mtime += by;
    if (!digest.empty()) f.pdf_sha256 = digest;
    return f;
  };
  struct Case {
    const char* name;
    DocumentFingerprint now;
    DocumentChange expected;
  } cases[] = {
      {"the same file and PDF", MINUTES, DocumentChange::unchanged},
      {"a time within the tolerance", moved(MINUTES, 1.5, ""), DocumentChange::unchanged},
      {"a file saved again", moved(MINUTES, 60, ""), DocumentChange::updated},
      {"another PDF of the same file", moved(BUDGET, 0, "b2"), DocumentChange::updated},
      {"an upload with the same PDF", UPLOAD, DocumentChange::unchanged},
      {"an upload with another PDF", moved(UPLOAD, 0, "c2"), DocumentChange::updated},
      {"a file the last pack did not have",
       {"c:\\board\\risks.docx", 5.0, "dd", "Risks.docx"},
       DocumentChange::added},
      // An upload the saved set keeps in its folder is the same document, told by its PDF.
      {"an upload kept by the set",
       {"c:\\sets\\q1\\letter.pdf", 9.0, "cc", "LETTER.pdf"},
       DocumentChange::unchanged},
      {"an upload kept by the set, changed",
       {"c:\\sets\\q1\\letter.pdf", 9.0, "c3", "Letter.pdf"},
       DocumentChange::updated},
  };
  // A shift of 1.5 seconds is tolerated and 60 is not, while a new digest counts as a change even
  // at the same time. In the last two cases the path is not in the pack, so the document is found
  // through the upload's name, ignoring case. The pack has no time for it, so the digest decides:
  // "cc" matches and is unchanged, "c3" does not and is updated rather than new.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set names compare without regard to letter case.
    auto found = library::changes_since_last_report(archive(), "q1 board", {c.now});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->since, "2026-03-31");
    // One document goes in, so exactly one change must come back.
    ASSERT_EQ(found->changes.size(), 1u);
    EXPECT_EQ(found->changes[0], c.expected);
  }
  EXPECT_EQ(library::change_mark(DocumentChange::updated), "updated");
  EXPECT_EQ(library::change_mark(DocumentChange::added), "new");
  EXPECT_EQ(library::change_mark(DocumentChange::unchanged), "");
}

TEST_F(Changes, ASetWithoutAnEarlierPackMarksNothing) {
  // No earlier pack gives an empty result, which differs from a result with every document marked
  // as added: a set's first pack carries no marks at all.
  EXPECT_FALSE(library::changes_since_last_report(archive(), "Q1 Board", {MINUTES}));
  // A report archived before fingerprints were kept counts as none.
  library::archive_report(archive(), make_text_pdf(1), "Q1 Board", "Full Report",
                          {"2026-03-31", "2026-03-31 17:05"});
  EXPECT_FALSE(library::changes_since_last_report(archive(), "Q1 Board", {MINUTES}));
  // The same document in another set's pack must not serve as a basis for this set.
  archive_pack("Q2 Board", {"2026-03-31", "2026-03-31 17:05"}, {MINUTES});
  EXPECT_FALSE(library::changes_since_last_report(archive(), "Q1 Board", {MINUTES}));
}

TEST_F(Changes, FingerprintsNameTheSourceItsTimeAndThePdfsDigest) {
  const fs::path file = dir_.path() / "Minutes.pdf";
  platform::write_file_atomic(file, "%PDF-minutes");
  const DocumentFingerprint on_disk = library::document_fingerprint(file.string(), "Minutes.pdf", "abc");
  // The path has forward slashes on the disk here, so finding none shows that the identity was
  // folded and is not the raw path.
  EXPECT_EQ(on_disk.identity.find('/'), std::string::npos) << "the folded form, as the caches keep it";
  EXPECT_TRUE(on_disk.source_mtime);
  // This is the SHA-256 of "abc", the PDF bytes passed in, and not of the file's own content. The
  // file on disk supplies only the identity and the time.
  EXPECT_EQ(on_disk.pdf_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty source path is what makes a document an upload.
  const DocumentFingerprint upload = library::document_fingerprint("", "Letter.pdf", "abc");
  EXPECT_EQ(upload.identity, "upload:Letter.pdf");
  EXPECT_EQ(upload.name, "Letter.pdf");
  EXPECT_EQ(on_disk.name, "Minutes.pdf");
  EXPECT_FALSE(upload.source_mtime);
  // Both kinds go through JSON together, so a missing time must survive the trip as well as a
  // present one, and the order must hold.
  const auto back = library::fingerprints_from_json(library::fingerprints_json({on_disk, upload}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].identity, on_disk.identity);
  EXPECT_EQ(back[0].source_mtime, on_disk.source_mtime);
  EXPECT_EQ(back[1].pdf_sha256, upload.pdf_sha256);
  EXPECT_EQ(back[1].name, upload.name);
  // The braces build an object with one member, not a list. Stored data of the wrong shape gives
  // no fingerprints instead of an exception.
  EXPECT_TRUE(library::fingerprints_from_json(json{{"not", "a list"}}).empty());
}

}  // namespace
}  // namespace quillmark::testing
