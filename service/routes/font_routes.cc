// The font picker: the desktop's font dialog, opened for the browser's title editor.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "assembly/fonts.h"
#include "platform/text.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

// A number is cut to its whole part; text must read as a whole number (blanks around it
// and a sign allowed). Anything else fails the request as a server error, before any dialog.
int font_size_of(const json& body) {
  auto it = body.find("font_size");
  if (it == body.end() || it->is_null()) return 14;
  double value = 0;
  if (it->is_boolean()) {
    value = it->get<bool>() ? 1 : 0;
  } else if (it->is_number()) {
    value = std::trunc(it->get<double>());
  } else if (it->is_string()) {
    std::string text = trim(it->get<std::string>());
    size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
      throw std::runtime_error("font_size is not a whole number: " + it->get<std::string>());
    }
    value = text.size() - digits > 6 ? (text[0] == '-' ? -1e6 : 1e6) : std::stod(text);
  } else {
    throw std::runtime_error("font_size is not a whole number");
  }
  if (!std::isfinite(value)) throw std::runtime_error("font_size is not a whole number");
  return static_cast<int>(std::clamp(value, 1.0, 999.0));
}

}  // namespace

void register_font_routes(Service& service) {
  service.post("/choose-font", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    int size = font_size_of(body);
    std::string family = json_text(body, "font_family", "Arial");
    std::optional<assembly::ChosenFont> chosen;
    try {
      chosen = assembly::_show_choosefont(service.env().desktop(), family, size,
                                          platform::truthy_member(body, "bold"),
                                          platform::truthy_member(body, "italic"));
    } catch (const assembly::FontDialogUnavailable& e) {
      platform::diagnostic("warn", e.what());
      throw HttpError(500, e.what());
    }
    json answer = json::object();
    if (!chosen) {
      answer["cancelled"] = true;
    } else {
      answer["font_family"] = chosen->font_family;
      answer["font_size"] = chosen->font_size;
      answer["bold"] = chosen->bold;
      answer["italic"] = chosen->italic;
    }
    send_json(res, answer);
  });
}

}  // namespace quillmark::service
