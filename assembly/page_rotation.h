// Turning a page's /Rotate into its content, so the page shows the same with no rotation.
#pragma once

#include <map>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace quillmark::assembly {

// The page's rotation: its own /Rotate or else the nearest ancestor's through /Parent,
// modulo 360 and never negative (-90 is 270). A value that cannot be read counts as 0.
int inherited_rotation(QPDFObjectHandle page);

// Content streams that many pages of one output share ("q", "Q", a rotation matrix), so a
// large report does not carry thousands of copies of the same few bytes.
class SharedContent {
 public:
  explicit SharedContent(QPDF& owner) : owner_(owner) {}
  QPDFObjectHandle stream(const std::string& data);

 private:
  QPDF& owner_;
  std::map<std::string, QPDFObjectHandle> streams_;
};

// For a rotation of 90, 180 or 270 on a page of the output that no longer carries it:
// puts "q {ctm} cm" before all its content and "Q" after it, turns its page boxes so the
// page takes the proportions a viewer showed (a quarter turn swaps width and height), and
// moves its annotations with the content. Other rotations are left alone (no matrix).
// `forms` is the output's form helper, made once per build by the caller.
void flatten_rotation(QPDFPageObjectHelper& page, int rotation, SharedContent& shared,
                      QPDFAcroFormDocumentHelper& forms);

// The "cm" matrix of a rotation for a media box at (ox, oy) of size pw x ph, written as
// the content stream reads it: "0 -1 1 0 0.000 612.000". Empty for other rotations.
std::string rotation_matrix_text(int rotation, double ox, double oy, double pw, double ph);

}  // namespace quillmark::assembly
