#include "tests/support/hostile_pdfs.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace quillmark::testing {

namespace {

const std::string PAGE_BOX = "/MediaBox [0 0 612 792]";

std::string ref(size_t number) { return std::to_string(number) + " 0 R"; }

// Deflates `size` bytes of spaces without holding them: the input is one block given again
// and again.
std::string deflate_spaces(size_t size) {
  const std::string block(1 << 20, ' ');
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  std::string out;
  char buffer[1 << 16];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    // A new block is given only once the last is used up. For 2.5 MiB the takes are 1, 1 and 0.5
    // MiB; the last brings left to 0 and switches to Z_FINISH. From then on zlib accepts no new
    // input, and the loop only drains output until Z_STREAM_END. A size of 0 finishes at once and
    // gives a valid empty stream.
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      size_t take = std::min(left, block.size());
      // zlib reads through next_in without writing, so the cast is harmless and the same block can
      // be given again.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      z.avail_in = static_cast<uInt>(take);
      left -= take;
      if (left == 0) flush = Z_FINISH;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    int rc = deflate(&z, flush);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END) break;
  } while (true);
  deflateEnd(&z);
  return out;
}

// Used as the second pass in twice_deflated. Deflate shrinks by at most about 1032 to 1, so 1 GiB
// of spaces still takes about 1 MB after one pass, but that output is itself so repetitive that it
// shrinks again.
std::string deflate_bytes(const std::string& data) {
  // size goes in as the room available and comes back as the bytes written. compressBound gives
  // the worst case, so the buffer cannot be too short, and the resize below cuts off the unused
  // tail.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

std::string stream_object(const std::string& extra_dict, const std::string& data) {
  // /Length counts the data alone, not the line break before endstream. The data is binary and may
  // hold zero bytes, which std::string keeps.
  return "<< " + extra_dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// `expanded_bytes` spaces deflated twice: a few kilobytes for a gigabyte.
std::string twice_deflated(size_t expanded_bytes) { return deflate_bytes(deflate_spaces(expanded_bytes)); }

}  // namespace

std::string raw_pdf(const std::vector<std::string>& objects) {
  // The four bytes above 127 in the second line mark the file as binary for tools that would
  // otherwise treat it as text. The header is 15 bytes long, so object 1 starts at offset 15.
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the objects because entry 0, the head of the free list, comes
  // first; /Size below follows the same count.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t offset : offsets) {
    // Each entry must be exactly 20 bytes, since readers find entry n by multiplying; the space
    // before the line break is part of that. Object 1 gives "0000000015 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string deep_page_tree_pdf(int levels) {
  // 1 catalog, 2 .. levels+1 Pages nodes, levels+2 the page.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  // With levels 2, object 2 has kid 3, object 3 has kid 4 and parent 2, and the page becomes
  // object 4 with parent 3. The root node gets no /Parent.
  for (int level = 0; level < levels; ++level) {
    const size_t self = objects.size() + 1;
    std::string parent = level == 0 ? "" : " /Parent " + ref(self - 1);
    objects.push_back("<< /Type /Pages /Kids [" + ref(self + 1) + "] /Count 1" + parent + " >>");
  }
  objects.push_back("<< /Type /Page /Parent " + ref(objects.size()) + " " + PAGE_BOX + " >>");
  return raw_pdf(objects);
}

std::string deep_array_chain_pdf(int links) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R " + PAGE_BOX + " /Chain 4 0 R >>"};
  for (int link = 0; link < links; ++link) {
    const size_t self = objects.size() + 1;
    std::string array = "[";
    // The last array stays empty and so ends the chain: 3 links give 4 holding 5, 5 holding 6, and
    // 6 as [].
    if (link + 1 < links) array += ref(self + 1);
    array += ']';
    objects.push_back(std::move(array));
  }
  return raw_pdf(objects);
}

std::string object_stream_bomb_pdf(size_t expanded_bytes) {
  // 1 catalog, 2 the object stream said to hold object 4 (the Pages node), 3 the page, 5 the
  // cross-reference stream. A reader decodes the whole object stream to find object 4.
  const std::string data = twice_deflated(expanded_bytes);
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  // Indexed by object number, so slot 0 stays unused and slot 4 too, as object 4 has no offset of
  // its own.
  std::vector<size_t> offsets(6, 0);
  auto add = [&](int number, const std::string& body) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 4 0 R >>");
  add(2, stream_object("/Type /ObjStm /N 1 /First 4 /Filter [/FlateDecode /FlateDecode]", data));
  add(3, "<< /Type /Page /Parent 4 0 R " + PAGE_BOX + " >>");
  std::string rows;
  // Writes one 7-byte row, high bytes first, in the widths that /W [1 4 2] declares. Object 1 at
  // offset 15 becomes 01 00 00 00 0f 00 00.
  auto row = [&](int type, size_t field2, int field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xff);
    rows += static_cast<char>((field3 >> 8) & 0xff);
    rows += static_cast<char>(field3 & 0xff);
  };
  // The table lists itself, so its offset must be taken before the rows are built, and nothing may
  // be appended to pdf until the object is written. Rows run from object 0 to 5 without gaps,
  // because without /Index they are numbered from 0.
  offsets[5] = pdf.size();
  row(0, 0, 0xffff);
  row(1, offsets[1], 0);
  row(1, offsets[2], 0);
  row(1, offsets[3], 0);
  row(2, 2, 0);  // object 4: the first of object stream 2
  row(1, offsets[5], 0);
  pdf += "5 0 obj\n" + stream_object("/Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R", rows) + "\nendobj\n";
  pdf += "startxref\n" + std::to_string(offsets[5]) + "\n%%EOF\n";
  return pdf;
}

std::string repeated_page_pdf(int times) {
  std::string kids;
  // "3 0 R " is six characters, so a million kids are appended without the string growing again.
  kids.reserve(static_cast<size_t>(times) * 6);
  for (int i = 0; i < times; ++i) kids += "3 0 R ";
  return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(times) + " >>",
                  "<< /Type /Page /Parent 2 0 R " + PAGE_BOX + " >>"});
}

std::string content_bomb_pdf(size_t expanded_bytes) {
  // The two filters undo the two passes in turn, so a reader meets the full size only while
  // decoding the second.
  return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R " + PAGE_BOX + " /Contents 4 0 R >>",
                  stream_object("/Filter [/FlateDecode /FlateDecode]", twice_deflated(expanded_bytes))});
}

std::string image_bomb_pdf(size_t expanded_bytes, int images) {
  // 1 catalog, 2 pages, 3 the page, 4 its contents, 5.. the images, which share one stream's
  // data: the file stays small whatever they expand to together.
  const std::string data = deflate_spaces(expanded_bytes);
  std::string names, draws;
  for (int i = 0; i < images; ++i) {
    names += " /Im" + std::to_string(i) + " " + ref(5 + static_cast<size_t>(i));
    draws += "q 612 0 0 792 0 0 cm /Im" + std::to_string(i) + " Do Q\n";
  }
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R " + PAGE_BOX +
                                          " /Resources << /XObject <<" + names + " >> >> /Contents 4 0 R >>",
                                      stream_object("", draws)};
  const size_t side = 1 << 14;  // 16384 x 16384 grey samples: 256 MB, as large as the data may say
  for (int i = 0; i < images; ++i) {
    objects.push_back(stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                                        " /Height " + std::to_string(side) +
                                        " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                    data));
  }
  return raw_pdf(objects);
}

std::string media_box_pdf(const std::string& media_box) {
  // With no entry on the page there is none to inherit either, as the Pages node has no box.
  std::string box = media_box.empty() ? "" : " /MediaBox " + media_box;
  return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R" + box + " >>"});
}

std::string parent_cycle_pdf() {
  // The page's parent 2 names 4 as its parent, and 4 names 2: the media box lookup that
  // climbs from the page never reaches the top.
  return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R >>",
                  "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 /Parent 2 0 R >>"});
}

std::string kid_not_a_page_pdf() {
  return raw_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "[0 0 612 792]"});
}

std::vector<std::pair<std::string, std::string>> hostile_pdf_seeds() {
  // Just past each limit, so that the seeds stay small (the million-page tree is left out:
  // any tree past the page limit is hundreds of kilobytes).
  return {{"deep_page_tree.pdf", deep_page_tree_pdf(1100)},
          {"deep_array_chain.pdf", deep_array_chain_pdf(1100)},
          {"object_stream_bomb.pdf", object_stream_bomb_pdf(size_t{80} << 20)},
          {"content_bomb.pdf", content_bomb_pdf(size_t{300} << 20)},
          {"image_bomb.pdf", image_bomb_pdf(size_t{300} << 20)},
          {"no_media_box.pdf", media_box_pdf("")},
          {"media_box_strings.pdf", media_box_pdf("[(0) (0) (612) (792)]")},
          {"media_box_five_numbers.pdf", media_box_pdf("[0 0 612 792 5]")},
          {"parent_cycle.pdf", parent_cycle_pdf()},
          {"tall_thin_page.pdf", media_box_pdf("[0 0 2 14400]")},
          {"huge_page.pdf", media_box_pdf("[0 0 612 1000000000]")},
          {"kid_not_a_page.pdf", kid_not_a_page_pdf()}};
}

}  // namespace quillmark::testing
