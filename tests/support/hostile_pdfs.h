// PDFs made to hurt a reader: nesting that overflows a recursive walk, streams that expand
// to gigabytes, page trees that name one page a million times, pages without a usable media
// box. Each is written object by object, as no well-behaved writer would.
#pragma once

#include <string>
#include <vector>

namespace quillmark::testing {

// The objects 1..n (object 1 the catalog) as a PDF with a classic cross-reference table.
std::string raw_pdf(const std::vector<std::string>& objects);

// A page tree `levels` deep above its one page.
std::string deep_page_tree_pdf(int levels);
// One page that reaches a chain of `links` indirect arrays, each holding the next.
std::string deep_array_chain_pdf(int links);
// One page whose Pages object sits in an object stream that, compressed twice, expands to
// `expanded_bytes` (mostly spaces).
std::string object_stream_bomb_pdf(size_t expanded_bytes);
// A page tree naming one page object `times` times.
std::string repeated_page_pdf(int times);
// One Letter page whose content stream, compressed twice, expands to `expanded_bytes`.
std::string content_bomb_pdf(size_t expanded_bytes);

// One page showing `images` images, each of whose data, compressed once with /FlateDecode,
// expands to `expanded_bytes`.
std::string image_bomb_pdf(size_t expanded_bytes, int images = 1);

// One page whose media box entry is given as PDF text ("" for none, "[0 0 612]", ...).
std::string media_box_pdf(const std::string& media_box);
// One page whose /Parent is a Pages node whose /Parent is the page's own parent again.
std::string parent_cycle_pdf();
// A page tree whose one kid is an array, not a page.
std::string kid_not_a_page_pdf();

// The inputs above in sizes a fuzzer can take, by file name: the seeds of
// tests/fuzz/corpus/pdf_open/ (written with QUILLMARK_WRITE_FUZZ_SEEDS=1, see HACKING.md).
std::vector<std::pair<std::string, std::string>> hostile_pdf_seeds();

}  // namespace quillmark::testing
