/*
 * Reads a page's effective rotation and turns quarter and half turns into the page's own content.
 * flatten_rotation builds one matrix from the media box, then applies it to the content, the page
 * boxes and the annotations, so all three stay aligned. It takes the rotation as an argument and
 * does not touch /Rotate, so a caller gets the value from inherited_rotation before dropping that
 * key. The small wrapper streams come from SharedContent, which hands the same object to many
 * pages.
 */
#include "assembly/page_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include <qpdf/QPDFMatrix.hh>

namespace quillmark::assembly {

namespace {

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f), in PDF "cm" order. Quarter turns need only 0, 1
// and -1 in the first four, so integers keep them exact; e and f carry the shift.
struct Matrix {
  int a, b, c, d;
  double e, f;
};

bool rotation_matrix(int rotation, double ox, double oy, double pw, double ph, Matrix* m) {
  // The viewer turns the page clockwise by the rotation about its media box; the matrix
  // does the same to the content and leaves the lower-left corner at (ox, oy).
  switch (rotation) {
    // Letter at the origin (pw 612, ph 792) gives {0, -1, 1, 0, 0, 612}: the corner (0, 0) goes to
    // (0, 612) and (612, 792) to (792, 0).
    case 90: *m = {0, -1, 1, 0, ox - oy, ox + oy + pw}; return true;
    case 180: *m = {-1, 0, 0, -1, 2 * ox + pw, 2 * oy + ph}; return true;
    case 270: *m = {0, 1, -1, 0, ox + oy + ph, oy - ox}; return true;
    default: return false;
  }
}

std::string three_decimals(double value) {
  char text[64];
  // Negative zero equals 0.0, so it is written "0.000" without a sign.
  std::snprintf(text, sizeof text, "%.3f", value == 0.0 ? 0.0 : value);
  return text;
}

std::string matrix_text(const Matrix& m) {
  return std::to_string(m.a) + " " + std::to_string(m.b) + " " + std::to_string(m.c) + " " +
         std::to_string(m.d) + " " + three_decimals(m.e) + " " + three_decimals(m.f);
}

bool read_number(QPDFObjectHandle value, double* out) {
  if (value.isInteger()) {
    *out = static_cast<double>(value.getIntValue());
    return true;
  }
  if (value.isReal()) {
    *out = value.getNumericValue();
    // A real with very many digits can overflow to infinity, which must not reach a box or the
    // matrix.
    return std::isfinite(*out);
  }
  return false;
}

// The rectangle of a page box, normalised; false when the entry is not four numbers.
bool read_box(QPDFObjectHandle box, QPDFObjectHandle::Rectangle* out) {
  if (!box.isArray() || box.getArrayNItems() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!read_number(box.getArrayItem(i), &v[i])) return false;
  }
  *out = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  return true;
}

// A turn changes which corner is lowest and leftmost, so all four are mapped and the extremes
// taken: [0 0 612 792] turned by 90 becomes [0 0 792 612].
QPDFObjectHandle::Rectangle transformed(const QPDFObjectHandle::Rectangle& r, const Matrix& m) {
  double xs[2] = {r.llx, r.urx};
  double ys[2] = {r.lly, r.ury};
  double llx = HUGE_VAL, lly = HUGE_VAL, urx = -HUGE_VAL, ury = -HUGE_VAL;
  for (double x : xs) {
    for (double y : ys) {
      double tx = m.a * x + m.c * y + m.e;
      double ty = m.b * x + m.d * y + m.f;
      llx = std::min(llx, tx);
      lly = std::min(lly, ty);
      urx = std::max(urx, tx);
      ury = std::max(ury, ty);
    }
  }
  return {llx, lly, urx, ury};
}

// The box as an array, whole numbers written as integers: a turned Letter page stays
// [0 0 792 612] and is as cheap to read back as the source's own box.
QPDFObjectHandle box_array(const QPDFObjectHandle::Rectangle& r) {
  std::vector<QPDFObjectHandle> items;
  for (double value : {r.llx, r.lly, r.urx, r.ury}) {
    // The bound keeps the cast within long long.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
      items.push_back(QPDFObjectHandle::newInteger(static_cast<long long>(value)));
    } else {
      items.push_back(QPDFObjectHandle::newReal(value));
    }
  }
  return QPDFObjectHandle::newArray(items);
}

}  // namespace

int inherited_rotation(QPDFObjectHandle page) {
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  while (node.isDictionary()) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;  // a /Parent loop
    if (node.hasKey("/Rotate")) {
      double value = 0;
      // The nearest /Rotate decides even when it is unusable: the search ends with 0 and does not
      // go on to the parent.
      if (!read_number(node.getKey("/Rotate"), &value) || value != std::floor(value) ||
          std::fabs(value) > 1e9) {
        return 0;
      }
      // The remainder keeps the sign of the value: -450 leaves -90, which becomes 270, and 450
      // leaves 90.
      long long turned = static_cast<long long>(value) % 360;
      return static_cast<int>(turned < 0 ? turned + 360 : turned);
    }
    node = node.getKey("/Parent");
  }
  return 0;
}

// The exact bytes are the key. Pages given the same text hold the same stream object, so changing
// it in place would change them all.
QPDFObjectHandle SharedContent::stream(const std::string& data) {
  auto it = streams_.find(data);
  if (it != streams_.end()) return it->second;
  QPDFObjectHandle made = QPDFObjectHandle::newStream(&owner_, data);
  streams_.emplace(data, made);
  return made;
}

std::string rotation_matrix_text(int rotation, double ox, double oy, double pw, double ph) {
  Matrix m{};
  return rotation_matrix(rotation, ox, oy, pw, ph, &m) ? matrix_text(m) : "";
}

void flatten_rotation(QPDFPageObjectHelper& page, int rotation, SharedContent& shared,
                      QPDFAcroFormDocumentHelper& forms) {
  QPDFObjectHandle dict = page.getObjectHandle();
  QPDFObjectHandle::Rectangle media;
  // Both early returns come before the first change, so a page without a readable media box or
  // with another rotation stays as it was.
  if (!read_box(page.getMediaBox(), &media)) return;
  Matrix m{};
  if (!rotation_matrix(rotation, media.llx, media.lly, media.urx - media.llx, media.ury - media.lly, &m))
    return;

  // True puts the stream before the existing content and false after it. The closing "Q" restores
  // the graphics state, so content added later is not turned.
  page.addPageContents(shared.stream("q " + matrix_text(m) + " cm\n"), true);
  page.addPageContents(shared.stream("Q\n"), false);

  for (const char* key : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) {
    QPDFObjectHandle::Rectangle box;
    // The media box may be inherited, so it is asked of the helper; the turned one is written on
    // this page and leaves its siblings alone.
    QPDFObjectHandle entry = std::string(key) == "/MediaBox" ? page.getMediaBox() : dict.getKey(key);
    if (read_box(entry, &box)) dict.replaceKey(key, box_array(transformed(box, m)));
  }

  QPDFObjectHandle annots = dict.getKey("/Annots");
  if (annots.isArray() && annots.getArrayNItems() > 0) {
    std::vector<QPDFObjectHandle> new_annots;
    std::vector<QPDFObjectHandle> new_fields;
    std::set<QPDFObjGen> old_fields;
    // The matrix is the one the content got, so links and form widgets stay over what they belong
    // to.
    forms.transformAnnotations(annots, new_annots, new_fields, old_fields,
                               QPDFMatrix(m.a, m.b, m.c, m.d, m.e, m.f));
    dict.replaceKey("/Annots", QPDFObjectHandle::newArray(new_annots));
  }
}

}  // namespace quillmark::assembly
