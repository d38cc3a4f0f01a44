// Hostile documents at upload: each is refused with its line in `errors`, the host stays up,
// and its memory stays bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/files.h"
#include "tests/support/hostile_pdfs.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

// Peak resident memory of this process in bytes (VmHWM), after `reset_peak_memory`.
size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the six characters of the label; stoull skips the blanks and stops
    // at the unit. The kernel gives kilobytes, so "VmHWM: 2048 kB" becomes 2097152.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Writing 5 to clear_refs sets the kernel's peak back to the present resident size. The temporary
// stream closes, and so flushes, at the end of the statement.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The document is made by a function and not stored, so each large input is built only when its
// own test runs. A plain function pointer is enough because the lambdas in the table capture
// nothing.
struct HostileCase {
  const char* name;
  std::string (*make)();
  std::string error;  // the line after "{file}: "
};

// GoogleTest finds this by argument lookup and prints the case's name in failures in place of its
// raw bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostilePdfs : public ::testing::TestWithParam<HostileCase> {
 protected:
  TestService ts;
};

TEST_P(HostilePdfs, UploadRefusesTheDocumentAndTheHostStaysUp) {
  const HostileCase& c = GetParam();
  const std::string pdf = c.make();
  // Reset after the document is built, so the peak reached while making it is not charged to the
  // upload.
  reset_peak_memory();
  // A good document travels in the same request, to show that one refusal does not take the rest
  // of the batch with it.
  auto answer = ts.upload({{"hostile.pdf", pdf}, {"fine.pdf", media_box_pdf("[0 0 612 792]")}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  ASSERT_EQ(answer.body["errors"].size(), 1u) << answer.text;
  EXPECT_EQ(answer.body["errors"][0], "hostile.pdf: " + c.error);
  ASSERT_EQ(answer.body["uploaded"].size(), 1u) << answer.text;
  // The largest inputs expand to 1200 MB, more than this bound of 1024 MB, so expanding one in
  // full would fail here.
  EXPECT_LT(peak_memory(), size_t{1} << 30);
  EXPECT_EQ(ts.get("/docs").status, 200);
}

// A saved set and an older tool's set name files on disk, which may have been replaced by
// anything since: each such document is checked as an upload is, and comes back marked
// missing with the reason.
TEST_P(HostilePdfs, SetsReadFromDiskMarkTheDocumentMissingAndTheHostStaysUp) {
  const HostileCase& c = GetParam();
  TempDir base, docs;
  ASSERT_EQ(ts.post_json("/setup-complete", {{"base_dir", base.path().string()}}).status, 200);
  const std::filesystem::path paper = docs.path() / "Paper.pdf";
  // The file is harmless while the set is saved and is swapped under the same path afterwards, so
  // the check has to happen when the set is read back.
  platform::write_file_atomic(paper, media_box_pdf("[0 0 612 792]"));
  service::DocumentRecord record;
  record.id = "paper";
  record.name = record.original_name = "Paper.pdf";
  record.doc_type = "PDF";
  record.title = "Paper";
  record.bytes = service::make_bytes(*platform::read_file(paper));
  record.path = paper.string();
  ts.service().sessions().append("session-1", record);
  ASSERT_EQ(ts.post_json("/save-set", {{"token", "session-1"}, {"name", "Board"}}).status, 200);
  platform::write_file_atomic(paper, c.make());
  // The older tool's files form a chain: Old.brs names P.bre, which names the PDF by its full
  // path. Importing the first therefore reaches the same replaced document.
  platform::write_file_atomic(docs.path() / "P.bre", "v,x," + paper.string() + "\n");
  platform::write_file_atomic(docs.path() / "Old.brs", "h\nP.bre,Paper\n");
  // The reason is cut to a line's length; its start names the check.
  const std::string reason_start = c.error.substr(0, 40);

  auto loaded = ts.post_json("/load-set", {{"name", "Board"}});
  ASSERT_EQ(loaded.status, 200) << loaded.text;
  ASSERT_EQ(loaded.body["uploaded"].size(), 1u) << loaded.text;
  // The document stays in the list, marked missing, instead of being dropped or failing the whole
  // request.
  EXPECT_EQ(loaded.body["uploaded"][0]["missing"], true);
  EXPECT_THAT(loaded.body["uploaded"][0].value("missing_reason", ""), ::testing::HasSubstr(reason_start));

  auto imported = ts.post_json("/import-brs", {{"brs_path", (docs.path() / "Old.brs").string()}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  ASSERT_EQ(imported.body["uploaded"].size(), 1u) << imported.text;
  EXPECT_EQ(imported.body["uploaded"][0]["missing"], true);
  EXPECT_THAT(imported.body["uploaded"][0].value("missing_reason", ""), ::testing::HasSubstr(reason_start));
  EXPECT_EQ(ts.get("/docs").status, 200);
}

// The limits refuse only what passes them: a stream of exactly the largest size, and
// streams that together stay under the document's limit, are taken.
TEST(StreamLimits, DataUpToEachLimitIsTaken) {
  TestService ts;
  // The first file holds one stream of exactly 256 MB. The second holds nine of 200 MB, 1800 MB
  // together and under the 2048 MB allowed for a document.
  auto answer = ts.upload({{"one at the limit.pdf", image_bomb_pdf(size_t{256} << 20)},
                           {"nine under the total.pdf", image_bomb_pdf(size_t{200} << 20, 9)}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["errors"], json::array()) << answer.text;
  EXPECT_EQ(answer.body["uploaded"].size(), 2u) << answer.text;
}

// The document encrypted (AES-256, a blank password to open it) with its streams' data as
// it was: the checks must count what the decrypted data expands to.
std::string encrypted(const std::string& pdf_bytes) {
  QPDF pdf;
  // QPDF reads from this buffer without copying it, so pdf_bytes must outlive the QPDF object, as
  // the caller's reference does here.
  pdf.processMemoryFile("plain.pdf", pdf_bytes.data(), pdf_bytes.size());
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // Preserving the stream data keeps it compressed as it came, so the file stays small and still
  // expands to its full size.
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // The bytes belong to the writer's buffer, so they are copied out before it goes.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Shared by the rows that nest in different ways, through the page tree and through a chain of
// arrays, and must meet the same refusal.
const std::string NESTED = "the PDF is nested too deeply to be read safely.";
const std::string NO_SIZE = "page 1 has no readable page size, so its number and stamps cannot be placed.";

// Several rows sit close to a limit. The encrypted image expands to 300 MB against 256; nine
// images of 250 MB each pass that check but total 2250 MB against 2048. The thin page fails on its
// width of 2 points, as 14400 is still allowed. The last argument names each test after its row,
// so row names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HostilePdfs,
    ::testing::Values(
        HostileCase{"DeepPageTree", [] { return deep_page_tree_pdf(30000); }, NESTED},
        HostileCase{"DeepIndirectChain", [] { return deep_array_chain_pdf(60000); }, NESTED},
        HostileCase{
            "ObjectStreamBomb", [] { return object_stream_bomb_pdf(size_t{1200} << 20); },
            "the PDF holds compressed data that expands to more than 64 MB, more than Quillmark reads in one "
            "stream."},
        HostileCase{"ContentStreamBomb", [] { return content_bomb_pdf(size_t{1200} << 20); },
                    "the PDF holds compressed data that expands to more than 256 MB, more than Quillmark "
                    "reads in one "
                    "stream."},
        HostileCase{"ImageBomb", [] { return image_bomb_pdf(size_t{1200} << 20); },
                    "the PDF holds compressed data that expands to more than 256 MB, more than Quillmark "
                    "reads in one stream."},
        HostileCase{"EncryptedImageBomb", [] { return encrypted(image_bomb_pdf(size_t{300} << 20)); },
                    "the PDF holds compressed data that expands to more than 256 MB, more than Quillmark "
                    "reads in one stream."},
        HostileCase{"ImagesPastTheDocumentLimitTogether", [] { return image_bomb_pdf(size_t{250} << 20, 9); },
                    "the PDF's compressed data expands to more than 2 GB, more than Quillmark reads in one "
                    "document."},
        HostileCase{"OnePageAMillionTimes", [] { return repeated_page_pdf(1000000); },
                    "the PDF has more than 100,000 pages, the most Quillmark takes in one document."},
        HostileCase{"NoMediaBox", [] { return media_box_pdf(""); }, NO_SIZE},
        HostileCase{"MediaBoxOfStrings", [] { return media_box_pdf("[(0) (0) (612) (792)]"); }, NO_SIZE},
        HostileCase{"MediaBoxOfFiveNumbers", [] { return media_box_pdf("[0 0 612 792 5]"); }, NO_SIZE},
        HostileCase{"TallThinPage", [] { return media_box_pdf("[0 0 2 14400]"); },
                    "page 1 is 2 × 14400 points, outside the sizes a PDF page can have (3 to 14,400 points, "
                    "200 inches, a side)."},
        HostileCase{
            "HugePage", [] { return media_box_pdf("[0 0 612 1000000000]"); },
            "page 1 is 612 × 1000000000 points, outside the sizes a PDF page can have (3 to 14,400 points, "
            "200 inches, a side)."},
        HostileCase{"KidNotAPage", [] { return kid_not_a_page_pdf(); },
                    "page 1 is damaged: the document's list of pages names something that is not a page."},
        HostileCase{"ParentCycle", [] { return parent_cycle_pdf(); },
                    "page 1 cannot be stamped: its /Parent chain loops."}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillmark::testing
