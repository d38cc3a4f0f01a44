// Reading a built report back with QPDF: its pages, links and content streams.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "assembly/report.h"

namespace quillmark::assembly {

inline PdfBytes bytes(std::string pdf) { return std::make_shared<const std::string>(std::move(pdf)); }

// Documents of these bytes, in order, with nothing else set.
inline std::vector<ReportDocument> documents_of(const std::vector<PdfBytes>& list) {
  std::vector<ReportDocument> documents;
  for (const PdfBytes& pdf : list) documents.push_back({pdf});
  return documents;
}

// A report read back: its pages, and which output page each object is.
struct Opened {
  std::shared_ptr<const std::string> data;
  std::unique_ptr<QPDF> pdf = std::make_unique<QPDF>();
  mutable std::vector<QPDFObjectHandle> pages;
  std::map<QPDFObjGen, int> index_of;

  explicit Opened(const std::string& report, const std::string& password = "")
      : data(std::make_shared<const std::string>(report)) {
    pdf->processMemoryFile("report", data->data(), data->size(),
                           password.empty() ? nullptr : password.c_str());
    pages = pdf->getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) index_of[pages[i].getObjGen()] = static_cast<int>(i);
  }

  // The output page (0-based) each link annotation of page i goes to, in order.
  std::vector<int> link_targets(size_t i) const {
    std::vector<int> targets;
    QPDFObjectHandle annots = pages.at(i).getKey("/Annots");
    if (!annots.isArray()) return targets;
    for (QPDFObjectHandle annot : annots.aitems()) {
      if (!annot.isDictionary() || annot.getKey("/Subtype").unparse() != "/Link") continue;
      QPDFObjectHandle dest = annot.getKey("/A").getKey("/D");
      targets.push_back(index_of.at(dest.getArrayItem(0).getObjGen()));
    }
    return targets;
  }

  // The decoded content streams of page i, in order.
  std::vector<std::string> contents(size_t i) const {
    std::vector<std::string> out;
    for (QPDFObjectHandle stream : QPDFPageObjectHelper(pages.at(i)).getPageContents()) {
      auto data = stream.getStreamData(qpdf_dl_generalized);
      out.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return out;
  }
  // Every content stream of the page, one after another, as a viewer reads them.
  std::string content(size_t i) const {
    std::string joined;
    for (const std::string& stream : contents(i)) joined += stream;
    return joined;
  }
};

}  // namespace quillmark::assembly
