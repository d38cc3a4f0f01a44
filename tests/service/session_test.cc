// Document sessions over HTTP: /upload, /reorder, /clear, /page-count, /doc-properties.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "service/requests/document_checks.h"
#include "tests/support/fake_office.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using service::DocumentRecord;

// Page sizes are in points, 72 to the inch, so 612 by 792 is 8.5 by 11 inches.
const std::string LETTER = make_pdf({{612, 792, std::nullopt, "Letter"}});
// Two pages of different size: the second is Letter, so the tests can tell a page count of 2 and
// that the reported size is the first page's.
const std::string A4 = make_pdf({{595.2756, 841.8898, std::nullopt, "A4"}, {612, 792, std::nullopt, ""}});

// Gives each test a fresh service without an office program, and helpers that look straight into
// the session store to confirm what the HTTP answers claim.
class Sessions : public ::testing::Test {
 protected:
  Sessions() {
    ts.service().progress().set_publish_pause(std::chrono::milliseconds(0));
    ts.env().set_office(missing_office());  // the real one is tested with the conversions
  }

  // Returns a copy of the session's list. An unknown token also gives an empty list, so tests that
  // must tell the two apart ask the store whether the session exists.
  std::vector<DocumentRecord> docs(const std::string& token) {
    auto list = ts.service().sessions().snapshot(token);
    return list ? *list : std::vector<DocumentRecord>{};
  }

  std::vector<std::string> titles(const std::string& token) {
    std::vector<std::string> out;
    for (const auto& d : docs(token)) out.push_back(d.title);
    return out;
  }

  // Uploads the three named PDFs and answers the new session's token.
  std::string three_document_session() {
    // The underscore becomes a blank in the title, so the three titles are alpha, beta report and
    // gamma. Other tests rely on this order.
    auto answer = ts.upload({{"alpha.pdf", LETTER}, {"beta_report.pdf", A4}, {"gamma.pdf", LETTER}});
    EXPECT_EQ(answer.status, 200) << answer.text;
    // Falls back to an empty token if the answer has none, so that a failed upload shows up as
    // failed checks.
    return answer.body.value("token", "");
  }

  // Uses checked access, so a session with too few documents throws and fails the test instead of
  // reading past the end.
  std::string id_of(const std::string& token, size_t index) { return docs(token).at(index).id; }

  TestService ts;
};

// The canonical form: lower-case hex in groups of 8-4-4-4-12, version 4, RFC 4122 variant.
bool is_uuid4(const std::string& text) {
  // The length is checked first because the two fixed positions are read right after it. Position
  // 14 holds the version digit, and position 19 the variant, whose top bits 10 leave only 8, 9, a
  // or b.
  if (text.size() != 36 || text[14] != '4' || std::string("89ab").find(text[19]) == std::string::npos) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // A dash is required at the four separator positions and refused elsewhere, since it is not
    // among the hex digits.
    if (dash ? text[i] != '-' : std::string("0123456789abcdef").find(text[i]) == std::string::npos)
      return false;
  }
  return true;
}

TEST_F(Sessions, UploadAddsSupportedFilesAndReportsTheRest) {
  // The modification times are keyed by file name and cover only two of the files. The failing
  // files stand between good ones, to show that the rest are still added.
  httplib::MultipartFormDataItems items = {
      {"last_modified_json", R"({"Q1 report.PDF": 1717400000.5, "b.pdf": "as sent"})", "", ""},
      {"files", LETTER, "a.pdf", "application/pdf"},
      {"files", "PK\3\4 not added", "notes.zip", "application/zip"},
      {"files", A4, "Q1 report.PDF", "application/pdf"},
      {"files", "%PDF-1.7 but nothing after", "broken.pdf", "application/pdf"},
      {"files", "<w:document/>", "2026-05_Board-pack.docx", "application/octet-stream"},
      {"files", LETTER, "b.pdf", "application/pdf"},
  };
  auto res = ts.client()->Post("/upload", items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json answer = json::parse(res->body);
  const std::string token = answer["token"];
  EXPECT_TRUE(is_uuid4(token)) << token;

  ASSERT_EQ(answer["uploaded"].size(), 3u) << res->body;
  json q1 = answer["uploaded"][1];
  // The eight members checked here are the whole entry, so a member added to the answer by
  // accident, such as the file's contents, would fail.
  EXPECT_EQ(q1.size(), 8u);
  EXPECT_TRUE(is_uuid4(q1["id"]));
  EXPECT_EQ(q1["name"], "Q1 report.PDF");
  EXPECT_EQ(q1["original_name"], "Q1 report.PDF");
  EXPECT_EQ(q1["doc_type"], "PDF");
  EXPECT_EQ(q1["title"], "Q1 report");
  // An upload carries no location on disk, unlike a file chosen through the dialog.
  EXPECT_EQ(q1["path"], "");
  EXPECT_EQ(q1["mtime_orig"], 1717400000.5);
  EXPECT_EQ(q1["sheets"], json::array());
  // This file is not named in the modification times, so the value is null and not zero.
  EXPECT_EQ(answer["uploaded"][0]["mtime_orig"], nullptr);
  EXPECT_EQ(answer["uploaded"][2]["mtime_orig"], "as sent");  // taken as it stands

  // The errors keep the order in which the files were sent, whatever the cause of each.
  ASSERT_EQ(answer["errors"].size(), 3u) << res->body;
  EXPECT_EQ(answer["errors"][0], "notes.zip: unsupported file type.");
  EXPECT_EQ(answer["errors"][1].get<std::string>().rfind("broken.pdf: ", 0), 0u) << answer["errors"][1];
  // Something must follow the prefix, but its wording is not fixed here.
  EXPECT_GT(answer["errors"][1].get<std::string>().size(), std::string("broken.pdf: ").size());
  EXPECT_EQ(answer["errors"][2],
            "2026-05_Board-pack.docx: Word and Excel documents need LibreOffice, which is not installed.");

  auto list = docs(token);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, q1["id"]);
  // The stored bytes are exactly those sent; nothing is rewritten on the way in.
  EXPECT_EQ(*list[1].bytes, A4);
  EXPECT_FALSE(list[1].source_bytes);
  EXPECT_EQ(list[0].summary_length, "paragraph");
  EXPECT_FALSE(list[0].summary_definition);

  // One Word file: the conversion total is 1, and the record ends done at 1 of 1.
  auto progress = ts.service().progress().get(token);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->to_json(),
            json::parse(R"({"step": 1, "total": 1, "name": "", "done": true, "phase": "convert"})"));
}

// An empty or over-size file is refused on its own line; the good files around it are added.
TEST_F(Sessions, EmptyAndOverSizeFilesAreRefusedAloneAndTheOthersAdded) {
  ts.service().sessions().set_max_document_bytes(A4.size());
  const std::string over_size = A4 + std::string(1, ' ');
  const std::string limit_line = ": the file is larger than " + std::to_string(A4.size()) +
                                 " bytes, the largest document Quillmark takes.";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> added;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"an empty workbook among PDFs",
       {{"first.pdf", LETTER}, {"empty.xlsx", ""}, {"last.pdf", A4}},
       {"first", "last"},
       {"empty.xlsx: the file is empty."}},
      {"an empty PDF and an over-size one",
       {{"empty.pdf", ""}, {"a4.pdf", A4}, {"big.pdf", over_size}, {"letter.pdf", LETTER}},
       {"a4", "letter"},
       {"empty.pdf: the file is empty.", "big.pdf" + limit_line}},
      {"an over-size document to convert",
       {{"big.docx", over_size}, {"one.pdf", LETTER}},
       {"one"},
       {"big.docx" + limit_line}},
  };
  for (const Case& c : cases) {
    auto answer = ts.upload(c.files);
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.text;
    const std::string token = answer.body.value("token", "");
    EXPECT_EQ(titles(token), c.added) << c.what;
    EXPECT_EQ(answer.body["uploaded"].size(), c.added.size()) << c.what;
    EXPECT_EQ(answer.body["errors"], json(c.errors)) << c.what;
  }
}

TEST_F(Sessions, UploadWithTheTokenAppendsAndNoPartsAnswersEmpty) {
  std::string token = three_document_session();
  auto again = ts.upload({{"delta.pdf", LETTER}}, token);
  EXPECT_EQ(again.body["token"], token);
  EXPECT_EQ(titles(token), (std::vector<std::string>{"alpha", "beta report", "gamma", "delta"}));

  // A form with a token and no files is valid: it creates the session under the given token and
  // still publishes a finished record, at 0 of 0.
  auto none = ts.upload({}, "fresh-token");
  ASSERT_EQ(none.status, 200) << none.text;
  EXPECT_EQ(none.body, json::parse(R"({"token": "fresh-token", "uploaded": [], "errors": []})"));
  EXPECT_TRUE(ts.service().sessions().exists("fresh-token"));
  auto progress = ts.service().progress().get("fresh-token");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);
  EXPECT_EQ(progress->total, 0);
  EXPECT_EQ(progress->step, 0);
}

TEST_F(Sessions, ReorderKeepsNamedDocumentsInTheGivenOrder) {
  std::string token = three_document_session();
  std::string a = id_of(token, 0), b = id_of(token, 1);
  // The JSON library reads a braced list of pairs that start with text as an object, so the order
  // is a list of three objects here, the last without a title.
  auto answer = ts.post_json(
      "/reorder",
      {{"token", token},
       {"order",
        {{{"id", b}, {"title", "Board pack"}}, {{"id", "no-such-id"}, {"title", "x"}}, {{"id", a}}}}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, json::parse(R"({"ok": true})"));
  auto list = docs(token);
  // Of the three ids sent, the unknown one is skipped, and gamma, which was left out of the order,
  // is dropped from the session. An entry without a title keeps the one it had.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, b);
  EXPECT_EQ(list[0].title, "Board pack");
  EXPECT_EQ(list[1].id, a);
  EXPECT_EQ(list[1].title, "alpha");

  // Follows from the same rule: naming no document removes them all, so a body that lacks the
  // order empties the session.
  EXPECT_EQ(ts.post_json("/reorder", {{"token", token}}).status, 200);  // order defaults to []
  EXPECT_TRUE(docs(token).empty());

  auto unknown = ts.post_json("/reorder", {{"token", "never-used"}, {"order", json::array()}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, json::parse(R"({"error": "Unknown session"})"));
}

TEST_F(Sessions, ClearEmptiesKnownSessionsAndCreatesNone) {
  std::string token = three_document_session();
  std::string id = id_of(token, 0);
  TempDir temp;
  auto report = temp.path() / "report.pdf";
  // The stream closes at the end of the statement, so the file exists before it is recorded as the
  // session's report.
  std::ofstream(report) << "%PDF";
  ts.service().report_temps().record(token, report);
  EXPECT_EQ(ts.post_json("/clear", {{"token", token}}).body, json::parse(R"({"ok": true})"));
  // Clearing empties the session but keeps its token valid.
  EXPECT_TRUE(ts.service().sessions().exists(token));
  EXPECT_TRUE(docs(token).empty());
  EXPECT_FALSE(std::filesystem::exists(report));  // the session's temporary report goes too
  EXPECT_FALSE(ts.service().report_temps().path(token));
  // Status 404 and not 400: the session is still known, only the document is gone.
  EXPECT_EQ(ts.post_json("/page-count", {{"token", token}, {"file_id", id}}).status, 404);

  // Clearing an unknown token succeeds without creating it, so the later request with that token
  // still gets 400.
  auto unknown = ts.post_json("/clear", {{"token", "never-used"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, json::parse(R"({"ok": true})"));
  EXPECT_FALSE(ts.service().sessions().exists("never-used"));
  auto later = ts.post_json("/page-count", {{"token", "never-used"}, {"file_id", id}});
  EXPECT_EQ(later.status, 400);
  EXPECT_EQ(later.body, json::parse(R"({"error": "Unknown session"})"));
}

TEST_F(Sessions, PageCountAndPropertiesOfLetterAndA4) {
  std::string token = three_document_session();
  std::string letter = id_of(token, 0), a4 = id_of(token, 1);
  // Both members are trimmed.
  auto count = ts.post_json("/page-count", {{"token", " " + token + " "}, {"file_id", "\t" + a4}});
  EXPECT_EQ(count.body, json::parse(R"({"ok": true, "count": 2})"));
  // The count the upload's check made is the one answered, without a second parse; bytes
  // that came another way, even equal ones, are counted afresh.
  EXPECT_EQ(service::checked_page_count(docs(token).at(1).bytes), 2);
  DocumentRecord kept = service::new_record("kept.pdf", "PDF", service::make_bytes(A4));
  ts.service().sessions().append(token, kept);
  EXPECT_EQ(service::checked_page_count(kept.bytes), std::nullopt);
  EXPECT_EQ(ts.post_json("/page-count", {{"token", token}, {"file_id", kept.id}}).body["count"], 2);

  struct Case {
    std::string id;
    const char* page_size;
    const std::string& bytes;
  } cases[] = {
      {letter, "8.5 \u00d7 11.0 in  (612.0 \u00d7 792.0 pt)", LETTER},
      {a4, "8.27 \u00d7 11.69 in  (595.3 \u00d7 841.9 pt)", A4},
  };
  for (const auto& c : cases) {
    auto answer = ts.post_json("/doc-properties", {{"token", token}, {"file_id", c.id}});
    ASSERT_EQ(answer.status, 200) << answer.text;
    json props = answer.body["properties"];
    EXPECT_EQ(props["page_size"], c.page_size) << answer.text;
    EXPECT_EQ(props["filesize"], c.bytes.size());
    EXPECT_EQ(props["encrypted"], false);
    for (const char* key :
         {"title", "author", "subject", "keywords", "creator", "producer", "created", "modified"}) {
      EXPECT_EQ(props[key], "") << key;
    }
  }
  // The sign is sent as a \u escape in the one-line JSON form.
  auto raw = ts.client()->Post("/doc-properties",
                               service::to_json_line({{"token", token}, {"file_id", letter}}), "text/plain");
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->body.find(R"x("page_size": "8.5 \u00d7 11.0 in  (612.0 \u00d7 792.0 pt)")x"),
            std::string::npos)
      << raw->body;
  EXPECT_EQ(json::parse(raw->body)["properties"]["filename"], "alpha.pdf");
}

// A PDF with every information entry (with blanks around them), version 1.7 and an owner
// password only, so that it opens without one.
std::string described_pdf() {
  std::string base = make_pdf({{842, 595, std::nullopt, "Wide"}});
  QPDF pdf;
  // The library reads from this memory without taking a copy, so base has to outlive the pdf
  // object; it is declared first for that.
  pdf.processMemoryFile("base", base.data(), base.size());
  QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  const std::pair<const char*, const char*> entries[] = {{"/Title", "  Board pack \u2013 June "},
                                                         {"/Author", "Company Secretary"},
                                                         {"/Subject", "Minutes"},
                                                         {"/Keywords", "board, june"},
                                                         {"/Creator", "Writer"},
                                                         {"/Producer", "Press"},
                                                         {"/CreationDate", "D:20240101120000Z"},
                                                         {"/ModDate", " D:20240102120000Z "}};
  // Takes UTF-8 and stores it in a text encoding that PDF knows, which the en dash in the title
  // needs.
  for (const auto& [key, value] : entries) info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value));
  pdf.getTrailer().replaceKey("/Info", info);
  QPDFWriter writer(pdf);
  // Output to memory has to be chosen before writing, and the buffer can be fetched only after it.
  writer.setOutputMemory();
  // Replaces the file's usual generated ID with a constant one.
  writer.setStaticID(true);
  // The empty user password lets the file open without asking, yet the file is encrypted all the
  // same, so the properties must report it as encrypted while still reading its entries.
  writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // The length is passed explicitly because a PDF can contain zero bytes, where a plain C string
  // would end.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST_F(Sessions, PropertiesReadTheInformationDictionary) {
  std::string pdf = described_pdf();
  auto up = ts.upload({{"pack.pdf", pdf}});
  // Stops here if the upload was refused, since the first entry is used just below.
  ASSERT_EQ(up.body["uploaded"].size(), 1u) << up.text;
  auto answer = ts.post_json("/doc-properties",
                             {{"token", up.body["token"]}, {"file_id", up.body["uploaded"][0]["id"]}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  // The blanks around the title and the modification date are trimmed. Dates keep their raw PDF
  // form and are not converted. The inches follow from 842 / 72 = 11.694 and 595 / 72 = 8.264.
  json expected = {{"filename", "pack.pdf"},
                   {"filesize", pdf.size()},
                   {"pages", 1},
                   {"pdf_version", "1.7"},
                   {"page_size", "11.69 \u00d7 8.26 in  (842.0 \u00d7 595.0 pt)"},
                   {"encrypted", true},
                   {"title", "Board pack \u2013 June"},
                   {"author", "Company Secretary"},
                   {"subject", "Minutes"},
                   {"keywords", "board, june"},
                   {"creator", "Writer"},
                   {"producer", "Press"},
                   {"created", "D:20240101120000Z"},
                   {"modified", "D:20240102120000Z"}};
  EXPECT_EQ(answer.body["properties"], expected);
}

TEST_F(Sessions, InspectionAnswersUnknownSessionMissingFileAndBrokenPdf) {
  std::string token = three_document_session();
  // Records made elsewhere (a saved set) are not checked on the way in.
  DocumentRecord broken = service::new_record("old.pdf", "PDF", service::make_bytes("garbage"));
  ts.service().sessions().append(token, broken);

  // Both routes share one order of failures: 400 when the session is unknown, 404 when the
  // document is, and 500 when the document is there but cannot be read.
  for (const char* route : {"/page-count", "/doc-properties"}) {
    auto unknown = ts.post_json(route, {{"token", "never-used"}, {"file_id", broken.id}});
    EXPECT_EQ(unknown.status, 400) << route;
    EXPECT_EQ(unknown.body, json::parse(R"({"error": "Unknown session"})")) << route;
    auto missing = ts.post_json(route, {{"token", token}, {"file_id", "no-such-id"}});
    EXPECT_EQ(missing.status, 404) << route;
    EXPECT_EQ(missing.body, json::parse(R"({"error": "File not found"})")) << route;
    auto failed = ts.post_json(route, {{"token", token}, {"file_id", broken.id}});
    EXPECT_EQ(failed.status, 500) << route;
    // The message must name the document, so that the user knows which one is damaged.
    EXPECT_NE(failed.body.value("error", "").find("old.pdf"), std::string::npos) << failed.text;
  }
}

// Every malformed request answers 400 with a message and leaves every session as it was.
TEST_F(Sessions, BadInputChangesNothing) {
  std::string token = three_document_session();
  const std::string id = id_of(token, 0);
  auto before = titles(token);
  ts.service().sessions().set_max_document_bytes(LETTER.size() + 10);

  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string content_type;
    httplib::MultipartFormDataItems form;
    const char* error;
  };
  auto with_token = [&](httplib::MultipartFormDataItems items) {
    items.insert(items.begin(), {"token", token, "", ""});
    return items;
  };
  std::vector<Case> cases = {
      {"upload as JSON",
       "/upload",
       R"({"token": ")" + token + "\"}",
       "application/json",
       {},
       "Expected a form with the files to add."},
      {"file without name", "/upload", "", "", with_token({{"files", LETTER, "", ""}}),
       "Every file must be sent with its file name."},
      {"not JSON", "/reorder", "{order: [", "application/json", {}, "Request body is not valid JSON."},
      {"not an object", "/reorder", "[1, 2]", "application/json", {}, "Request body must be a JSON object."},
      {"missing token", "/reorder", R"({"order": []})", "application/json", {}, "Missing 'token'."},
      {"token not text",
       "/reorder",
       R"({"token": 7, "order": []})",
       "application/json",
       {},
       "'token' must be text."},
      {"entry without id",
       "/reorder",
       R"({"token": ")" + token + R"(", "order": [{"id": ")" + id + R"("}, {"title": "x"}]})",
       "application/json",
       {},
       "Every entry of 'order' needs an 'id'."},
      {"order not a list",
       "/reorder",
       R"({"token": ")" + token + R"(", "order": {"id": "x"}})",
       "application/json",
       {},
       "'order' must be a list."},
      {"title not text",
       "/reorder",
       R"({"token": ")" + token + R"(", "order": [{"id": ")" + id + R"(", "title": 3}]})",
       "application/json",
       {},
       "A 'title' in 'order' must be text."},
      {"clear without token", "/clear", "{}", "application/json", {}, "Missing 'token'."},
      {"page-count without id",
       "/page-count",
       R"({"token": ")" + token + "\"}",
       "application/json",
       {},
       "Missing 'file_id'."},
      {"properties not JSON",
       "/doc-properties",
       "\xff\xfe",
       "text/plain",
       {},
       "Request body is not valid JSON."},
  };
  for (const auto& c : cases) {
    auto cli = ts.client();
    auto res = c.form.empty() ? cli->Post(c.path.c_str(), c.body, c.content_type.c_str())
                              : cli->Post(c.path.c_str(), c.form);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 400) << c.what << ": " << res->body;
    json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object() && body["error"].is_string()) << c.what << ": " << res->body;
    if (c.error) {
      EXPECT_EQ(body["error"], c.error) << c.what;
    }
    EXPECT_EQ(titles(token), before) << c.what;
  }
  // A refused upload makes no session either.
  auto fresh = ts.client()->Post(
      "/upload", httplib::MultipartFormDataItems{{"token", "never-made", "", ""}, {"files", LETTER, "", ""}});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 400);
  EXPECT_FALSE(ts.service().sessions().exists("never-made"));
  EXPECT_EQ(titles(token), before);
}

TEST_F(Sessions, SixteenConcurrentUploadsIntoOneSessionLoseNothing) {
  auto first = ts.upload({{"first.pdf", LETTER}});
  ASSERT_EQ(first.status, 200) << first.text;
  std::string token = first.body["token"];
  // Set before the threads start, so all sixteen uploads run with the same pause instead of the
  // fixture's zero.
  ts.service().progress().set_publish_pause(std::chrono::milliseconds(20));
  constexpr int CLIENTS = 16;
  std::vector<std::thread> threads;
  // Sized up front and written by index, so each thread touches only its own element and no lock
  // is needed. The values are checked only after the threads are joined.
  std::vector<int> statuses(CLIENTS, 0);
  for (int i = 0; i < CLIENTS; ++i) {
    // The index is captured by value because the loop moves on while the thread runs; the rest is
    // shared by reference and outlives the joins.
    threads.emplace_back([&, i] {
      std::string name = "doc" + std::to_string(i);
      statuses[i] = ts.upload({{name + "a.pdf", LETTER}, {name + "b.pdf", A4}}, token).status;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(statuses[i], 200) << i;

  auto list = docs(token);
  // Sixteen requests of two files and the first upload make 33 documents.
  ASSERT_EQ(list.size(), 2u * CLIENTS + 1);
  EXPECT_EQ(list.front().name, "first.pdf");
  // Sets drop duplicates, so 33 different names in a list of 33 show that no file was lost or
  // stored twice, and 33 different ids that none was given out again.
  std::set<std::string> names, ids;
  for (const auto& d : list) {
    names.insert(d.name);
    ids.insert(d.id);
  }
  EXPECT_EQ(names.size(), 2u * CLIENTS + 1);
  EXPECT_EQ(ids.size(), 2u * CLIENTS + 1);
  // Each request's two files stay in its order.
  for (int i = 0; i < CLIENTS; ++i) {
    std::string prefix = "doc" + std::to_string(i);
    auto a =
        std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.name == prefix + "a.pdf"; });
    auto b =
        std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.name == prefix + "b.pdf"; });
    // Only the relative order is fixed; files of other requests may lie between the two.
    EXPECT_LT(a - list.begin(), b - list.begin()) << prefix;
  }
}

// Mangled bodies, the way a fuzzer makes them: every answer is a JSON error or success,
// the service keeps serving, and a refused request leaves the session as it was.
TEST_F(Sessions, MangledBodiesNeverBreakTheService) {
  std::string token = three_document_session();
  // Used by two of the seeds and by the last check, so it must still be in the session at the end.
  const std::string id = id_of(token, 0);
  // Reordering may succeed and drop documents: it gets a session of its own.
  std::string reordered = three_document_session();
  const std::string boundary = "qmFuzzBoundary";
  // Written out by hand, not built by the client, so that the edits can also hit boundaries, part
  // headers and line ends.
  const std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" +
                           token + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"x.pdf\"\r\n"
                           "Content-Type: application/pdf\r\n\r\n" +
                           LETTER + "\r\n--" + boundary + "--\r\n";
  struct Seed {
    const char* path;
    std::string body;
    std::string content_type;
  } seeds[] = {
      {"/upload", form, "multipart/form-data; boundary=" + boundary},
      {"/reorder",
       R"({"token": ")" + reordered + R"(", "order": [{"id": ")" + id_of(reordered, 1) +
           R"(", "title": "T"}]})",
       "application/json"},
      {"/page-count", R"({"token": ")" + token + R"(", "file_id": ")" + id + R"("})", "application/json"},
      {"/doc-properties", R"({"token": ")" + token + R"(", "file_id": ")" + id + R"("})", "text/plain"},
  };
  // The fixed seed makes a run repeatable, so a round number in a failure message leads back to
  // the same body.
  std::mt19937 random(20260603);
  // Takes a copy and applies one to four random edits to it, leaving the seed intact for the next
  // round.
  auto mangle = [&](std::string body) {
    int edits = 1 + static_cast<int>(random() % 4);
    // Stops once the body is empty, because the position below is a remainder by its size, and a
    // remainder by zero is undefined.
    for (int e = 0; e < edits && !body.empty(); ++e) {
      size_t at = random() % body.size();
      switch (random() % 4) {
        case 0: body[at] = static_cast<char>(random() % 256); break;
        // May ask for more than is left; erase then simply stops at the end of the text.
        case 1: body.erase(at, 1 + random() % 16); break;
        case 2: body.insert(at, std::string(1 + random() % 8, static_cast<char>(random() % 256))); break;
        // Cuts the body off at the chosen position, which may be 0 and leave nothing.
        default: body.resize(at); break;
      }
    }
    return body;
  };
  // Sixty rounds over four seeds make 240 requests, each sent through a client of its own.
  for (int round = 0; round < 60; ++round) {
    for (const auto& seed : seeds) {
      auto before = docs(token).size();
      std::string body = mangle(seed.body);
      auto res = ts.client()->Post(seed.path, body, seed.content_type.c_str());
      // No response at all would mean a dropped connection or a dead server, so the test stops
      // there.
      ASSERT_TRUE(res) << seed.path << " round " << round;
      EXPECT_TRUE(res->status == 200 || res->status == 400 || res->status == 404 || res->status == 500)
          << seed.path << ": " << res->status;
      // A mangled upload may still succeed and add a document, so the count has to stay the same
      // only when the request was refused.
      if (res->status != 200) {
        EXPECT_EQ(docs(token).size(), before) << seed.path << ": " << res->body;
      }
      // An empty 400 is accepted, but one with a body must carry an error member. A body that is
      // not JSON gives a discarded value, which contains nothing and so fails.
      if (res->status == 400 && !res->body.empty()) {
        EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << res->body;
      }
    }
  }
  // After all the rounds the service still answers, and the first document is still there and
  // readable.
  EXPECT_EQ(ts.post_json("/page-count", {{"token", token}, {"file_id", id}}).status, 200);
}

}  // namespace
}  // namespace quillmark::testing
