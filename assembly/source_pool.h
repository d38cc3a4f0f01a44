// The sources of one report, opened and released several at a time. Each source is a QPDF
// of its own, and QPDF lets different documents be worked on from different threads at
// once, so the reading that every build must do anyway (the cross-reference table, the page
// tree, every object the pages use) happens on a few threads before the one-threaded copy,
// and the freeing of all those objects afterwards as well.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace quillmark::assembly {

// Runs job(0) ... job(count - 1) on up to `max_threads` threads (fewer on a smaller machine)
// and returns when all have ended. When jobs throw, rethrows the exception of the lowest
// index, so the failure reported is the one a loop in order would have met first.
void run_in_parallel(size_t count, const std::function<void(size_t)>& job, unsigned max_threads = 8);

// Makes an opened source ready to be copied from: pushes inherited page attributes to the
// pages and reads every object the pages reach (not their stream data). Throws what QPDF
// throws for a document it cannot read.
void prepare_source(QPDF& pdf);

// Destroys a document. Its destructor frees every value of every object on one thread, a
// good part of a long report's build, so the objects are emptied several at a time first
// and the destructor finds little left to free. Nothing else may hold any of its indirect
// objects; a direct value it shares with other holders stays theirs.
void release_document(std::unique_ptr<QPDF> pdf);

// Destroys the documents, several at a time. Nothing else may hold them, nor any document
// that copied from them (destroy the report first).
void release_sources(std::vector<std::shared_ptr<QPDF>> sources);

}  // namespace quillmark::assembly
