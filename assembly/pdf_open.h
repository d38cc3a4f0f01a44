// Opening PDFs held in memory with QPDF.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

namespace quillmark::assembly {

// Opens the PDF in `bytes`. QPDF reads from the buffer for as long as the document lives,
// so the returned document keeps `bytes` alive itself. `description` names the document
// in QPDF's messages. Throws QPDFExc (or std::exception) when the bytes do not open.
// Warnings are kept in the document (getWarnings), not printed.
std::shared_ptr<QPDF> open_pdf(std::shared_ptr<const std::string> bytes, const std::string& description,
                               const std::string& password = "");

}  // namespace quillmark::assembly
