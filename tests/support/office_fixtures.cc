#include "tests/support/office_fixtures.h"

#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

namespace quillmark::testing {

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Opening the archive hands over one reference to the source, which zip_close gives up. The
  // extra reference keeps the buffer alive so that the finished bytes can be read from it
  // afterwards; zip_source_free below releases it.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip open failed");
  for (const auto& [name, content] : entries) {
    // The 0 tells libzip not to free the data, and it takes no copy either: it reads the content
    // only in zip_close, so entries must stay unchanged until then.
    zip_source_t* part = zip_source_buffer(archive, content.data(), content.size(), 0);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing, so the
    // last content given wins.
    zip_int64_t index = zip_file_add(archive, name.c_str(), part, ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip add failed");
    // The OpenDocument "mimetype" entry must be stored, not deflated.
    if (name == "mimetype")
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // Compression and writing happen here; until this call the output buffer holds no archive.
  if (zip_close(archive) != 0) throw std::runtime_error("zip close failed");
  std::string bytes;
  zip_source_open(out);
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_source_read(out, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

namespace {

// A plain pointer, so users wrap it in std::string first: two character pointers cannot be joined
// with +.
const char* XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Works one character at a time, so the ampersands it writes are not escaped again: a<b & c
// becomes a&lt;b &amp; c. Quotes are covered too, because results also go into attributes. UTF-8
// text passes unchanged, since no byte of a multi-byte character equals one of the five.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The target is relative to the package root, without a leading slash, and is inserted without
// escaping.
std::string root_rels(const std::string& target) {
  return std::string(XML_HEAD) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"" +
         target + "\"/></Relationships>";
}

}  // namespace

std::string make_docx(const std::vector<std::string>& page_texts) {
  std::string body;
  for (size_t i = 0; i < page_texts.size(); ++i) {
    body += "<w:p>";
    // The break opens the paragraph of each page but the first, so three texts give two breaks and
    // no blank page at the end. Text too long for one page still flows onto another.
    if (i > 0) body += "<w:r><w:br w:type=\"page\"/></w:r>";
    // xml:space="preserve" keeps spaces at the ends of the text, which Word would otherwise drop.
    body += "<w:r><w:t xml:space=\"preserve\">" + escape(page_texts[i]) + "</w:t></w:r></w:p>";
  }
  std::string document =
      std::string(XML_HEAD) +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>" +
      body + "</w:body></w:document>";
  std::string types =
      std::string(XML_HEAD) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  return make_zip({{"[Content_Types].xml", types},
                   {"_rels/.rels", root_rels("word/document.xml")},
                   {"word/document.xml", document}});
}

std::string make_grid_xlsx(int columns, int rows) {
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto column_name = [](int column) {
    std::string name;
    for (; column > 0; column = (column - 1) / 26) name.insert(name.begin(), char('A' + (column - 1) % 26));
    return name;
  };
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 1; c <= columns; ++c) {
      data += "<c r=\"" + column_name(c) + std::to_string(r) + "\" t=\"inlineStr\"><is><t>R" +
              std::to_string(r) + "C" + std::to_string(c) + "</t></is></c>";
    }
    data += "</row>";
  }
  return make_zip(
      {{"[Content_Types].xml",
        std::string(XML_HEAD) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "</Types>"},
       {"_rels/.rels", root_rels("xl/workbook.xml")},
       {"xl/workbook.xml",
        std::string(XML_HEAD) + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
            "\"><sheets><sheet name=\"Grid\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        std::string(XML_HEAD) +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            rel_ns +
            "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "</Relationships>"},
       {"xl/worksheets/sheet1.xml", std::string(XML_HEAD) + "<worksheet xmlns=\"" + main_ns +
                                        "\"><sheetData>" + data +
                                        "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" "
                                        "top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
                                        "</worksheet>"}});
}

std::string tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26,
      0x93, 0x09, 0x29, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38,
      0xa0, 0xa0, 0x00, 0x47, 0x0c, 0xc4, 0x71, 0x00, 0xaa, 0x43, 0x10, 0x01, 0xb5, 0xa6, 0xac,
      0x86, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string make_docx_with_pictures(const std::string& text, const std::vector<std::string>& pictures,
                                    const std::string& embedded) {
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string body = "<w:p><w:r><w:t>" + escape(text) + "</w:t></w:r></w:p>";
  std::string rels;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string id = "rIdPic" + std::to_string(i + 1);
    const bool linked = !pictures[i].empty();
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + "/image\" Target=\"" +
            (linked ? escape(pictures[i]) + "\" TargetMode=\"External\"" : std::string("media/image.png\"")) +
            "/>";
    body +=
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/>"
        "<wp:docPr id=\"" +
        std::to_string(i + 1) +
        "\" name=\"Picture\"/>"
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" +
        std::to_string(i + 1) +
        "\" name=\"image.png\"/><pic:cNvPicPr/>"
        "</pic:nvPicPr><pic:blipFill><a:blip " +
        (linked ? "r:link" : "r:embed") + "=\"" + id +
        "\"/>"
        "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
        "<a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
        "</pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  }
  const std::string document =
      std::string(XML_HEAD) +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:r=\"" +
      rel_ns +
      "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
      body + "</w:body></w:document>";
  const std::string types =
      std::string(XML_HEAD) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", types},
      {"_rels/.rels", root_rels("word/document.xml")},
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels",
       std::string(XML_HEAD) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
           "</Relationships>"}};
  if (!embedded.empty()) parts.emplace_back("word/media/image.png", embedded);
  return make_zip(parts);
}

// Builds the per-sheet fragments in one pass, then sets them into the workbook, its relationships
// and the content types. The first sheet has sheetId 1, rId1 and sheet1.xml, yet localSheetId 0,
// because that attribute counts positions from zero.
std::string make_xlsx(const std::vector<SheetSpec>& sheets) {
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string sheet_list, names, rels, overrides, chain;
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const auto& s = sheets[i];
    std::string n = std::to_string(i + 1);
    sheet_list += "<sheet name=\"" + escape(s.name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                  (s.hidden ? " state=\"hidden\"" : "") + "/>";
    // Quotes around the sheet name allow spaces in it. They are escaped along with the name and
    // come back when the XML is parsed: My Sheet ends up as 'My Sheet'!$A$1:$B$1.
    std::string quoted = "'" + s.name + "'";
    names += "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"" + std::to_string(i) + "\">" +
             escape(quoted) + "!$A$1:$B$1</definedName>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    overrides +=
        "<Override PartName=\"/xl/worksheets/sheet" + n +
        ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    // The text is held in the cell itself, so the package needs no shared strings part.
    std::string row = "<c r=\"A1\" t=\"inlineStr\"><is><t>" + escape(s.text) + "</t></is></c>";
    if (!s.formula.empty()) {
      // The cell has no type attribute and so counts as a number; stored_value should therefore be
      // numeric text. It is written as given and never compared with the formula, which lets a
      // test tell a stored result from a recalculated one.
      row += "<c r=\"B1\"><f>" + escape(s.formula) + "</f><v>" + escape(s.stored_value) + "</v></c>";
      // The i attribute refers to the sheetId, hence n and not the zero-based index.
      chain += "<c r=\"B1\" i=\"" + n + "\"/>";
    }
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", std::string(XML_HEAD) + "<worksheet xmlns=\"" +
                                                               main_ns + "\"><sheetData><row r=\"1\">" + row +
                                                               "</row></sheetData></worksheet>");
  }
  // Guards back(), which must not be called on an empty vector.
  if (!sheets.empty()) {
    names += "<definedName name=\"LastSheet\">'" + escape(sheets.back().name) + "'!$A$1</definedName>";
  }
  std::string chain_rel, chain_override;
  // The part, its relationship and its override appear together or not at all. The id rIdChain
  // cannot clash with the numbered ids of the sheets.
  if (!chain.empty()) {
    parts.emplace_back("xl/calcChain.xml", std::string(XML_HEAD) + "<calcChain xmlns=\"" + main_ns + "\">" +
                                               chain + "</calcChain>");
    chain_rel = "<Relationship Id=\"rIdChain\" Type=\"" + rel_ns + "/calcChain\" Target=\"calcChain.xml\"/>";
    chain_override =
        "<Override PartName=\"/xl/calcChain.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>";
  }
  // activeTab counts from zero, so a workbook of three sheets opens on tab 2, its last.
  std::string workbook = std::string(XML_HEAD) + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                         "\"><bookViews><workbookView activeTab=\"" + std::to_string(sheets.size() - 1) +
                         "\"/></bookViews><sheets>" + sheet_list + "</sheets><definedNames>" + names +
                         "</definedNames></workbook>";
  std::string types =
      std::string(XML_HEAD) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>" +
      overrides + chain_override + "</Types>";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml", types},
      {"_rels/.rels", root_rels("xl/workbook.xml")},
      {"xl/workbook.xml", workbook},
      {"xl/_rels/workbook.xml.rels",
       std::string(XML_HEAD) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
           chain_rel + "</Relationships>"}};
  entries.insert(entries.end(), parts.begin(), parts.end());
  return make_zip(entries);
}

namespace {

// Ends after the entry for the package itself with the root element still open; each user adds the
// entry for content.xml and the closing tag.
const char* ODT_MANIFEST_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>";

}  // namespace

std::string make_odt(const std::string& text) {
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
      "<office:body><office:text><text:p>" +
      escape(text) + "</text:p></office:text></office:body></office:document-content>";
  std::string manifest =
      std::string(ODT_MANIFEST_HEAD) +
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "</manifest:manifest>";
  // OpenDocument wants mimetype as the first entry, so that the type can be read at a fixed place
  // near the start of the file. make_zip keeps the order given here and stores that entry
  // uncompressed.
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                   {"content.xml", content},
                   {"META-INF/manifest.xml", manifest}});
}

// Nothing is encrypted here: the manifest declares an algorithm and key derivation for
// content.xml, whose content is 200 equal filler bytes. The manifest gives the same size, 200.
std::string make_password_odt() {
  std::string manifest = std::string(ODT_MANIFEST_HEAD) +
                         "<manifest:file-entry manifest:full-path=\"content.xml\" "
                         "manifest:media-type=\"text/xml\" manifest:size=\"200\">"
                         "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" "
                         "manifest:checksum=\"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\">"
                         "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" "
                         "manifest:initialisation-vector=\"AAAAAAAAAAA=\"/>"
                         "<manifest:key-derivation manifest:key-derivation-name=\"PBKDF2\" "
                         "manifest:iteration-count=\"1024\" manifest:salt=\"AAAAAAAAAAAAAAAAAAAAAA==\"/>"
                         "</manifest:encryption-data></manifest:file-entry></manifest:manifest>";
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                   {"content.xml", std::string(200, '\x5a')},
                   {"META-INF/manifest.xml", manifest}});
}

namespace {

// The archive reads from bytes without copying, so the string must outlive the handle. The caller
// owns the handle and ends it with zip_discard, which also releases the source.
zip_t* open_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (z == nullptr) throw std::runtime_error("not a zip");
  return z;
}

}  // namespace

std::vector<std::string> zip_entry_names(const std::string& zip) {
  zip_t* z = open_zip(zip);
  std::vector<std::string> out;
  // Names come in the order of the archive's directory, so a test can check which entry is first.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    out.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
  zip_discard(z);
  return out;
}

std::optional<std::string> zip_entry(const std::string& zip, const std::string& name) {
  zip_t* z = open_zip(zip);
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  std::optional<std::string> out;
  if (f) {
    // Set before reading, so an entry without content gives an empty string, while a missing one
    // gives no value. The name must match exactly, including case.
    out.emplace();
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_discard(z);
  return out;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string read_proc_file(const std::filesystem::path& path) {
  // A process may end between the open and the read, which then fails with ESRCH (a stream
  // would throw from underflow); plain system calls let such a process count as gone.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failure to open counts as gone, including a refused permission.
  if (fd < 0) return {};
  std::string text;
  // Files in /proc usually report size 0, so the length cannot be asked for beforehand; the loop
  // reads until the end or an error and keeps what came before it.
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

std::vector<int> processes_mentioning(const std::string& marker) {
  std::vector<int> out;
  std::error_code ec;
  // With the error code, a /proc that cannot be opened gives an empty loop and so an empty result
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    // Only process folders have names made of digits alone; this skips entries such as self and
    // meminfo and keeps stoi from failing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Arguments in cmdline are separated by zero bytes, so the marker must lie within one
    // argument; one spanning two with a space is not found. The calling process is listed too if
    // its own command line holds the marker, and an empty marker matches every process.
    if (read_proc_file(entry.path() / "cmdline").find(marker) != std::string::npos)
      out.push_back(std::stoi(name));
  }
  return out;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // A bare file name has no parent, and an empty path cannot be created as a folder.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps: after a failed open the stream stays failed through the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quillmark::testing
