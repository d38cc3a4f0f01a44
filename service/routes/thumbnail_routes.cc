// Page thumbnails for the report builder: GET /page-thumbnail?token=…&id=…&page=…&width=….
// An <img> asks for them, so the route is a GET; it answers only for a document of a known
// session (the session token is the page's own secret for its documents).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "assembly/thumbnail.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/sessions.h"

namespace quillmark::service {

namespace {

// The PNGs drawn lately, per document, page and width, up to a total size; the oldest go
// first. Document ids are never reused, so an entry can never show another document.
class ThumbnailCache {
 public:
  using Key = std::tuple<std::string, int, int>;

  std::shared_ptr<const std::string> find(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }

  void keep(const Key& key, std::shared_ptr<const std::string> png) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!entries_.emplace(key, png).second) return;
    order_.push_back(key);
    bytes_ += png->size();
    while (bytes_ > kMaxBytes && !order_.empty()) {
      auto oldest = entries_.find(order_.front());
      bytes_ -= oldest->second->size();
      entries_.erase(oldest);
      order_.pop_front();
    }
  }

 private:
  static constexpr size_t kMaxBytes = 64u << 20;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<const std::string>> entries_;
  std::deque<Key> order_;
  size_t bytes_ = 0;
};

int whole_number_param(const httplib::Request& req, const std::string& name) {
  const std::string text = req.has_param(name) ? req.get_param_value(name) : "";
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw HttpError(400, "The " + name + " must be a whole number.");
  }
  return std::stoi(text);
}

void page_thumbnail(Service& service, ThumbnailCache& cache, const httplib::Request& req,
                    httplib::Response& res) {
  const std::string token = req.has_param("token") ? req.get_param_value("token") : "";
  const std::string id = req.has_param("id") ? req.get_param_value("id") : "";
  const int page = whole_number_param(req, "page");
  const int width = whole_number_param(req, "width");
  if (width < assembly::kMinThumbnailWidth || width > assembly::kMaxThumbnailWidth) {
    throw HttpError(400, "The width must be from " + std::to_string(assembly::kMinThumbnailWidth) + " to " +
                             std::to_string(assembly::kMaxThumbnailWidth) + " pixels.");
  }
  bool session_found = false;
  const auto record = service.sessions().find(token, id, &session_found);
  if (!session_found) throw HttpError(400, "Unknown session");
  if (!record || !record->bytes) throw HttpError(404, "File not found");

  const ThumbnailCache::Key key{id, page, width};
  auto png = cache.find(key);
  if (!png) {
    try {
      png = std::make_shared<const std::string>(assembly::render_thumbnail(*record->bytes, page, width).png);
    } catch (const assembly::NoSuchPage& e) {
      throw HttpError(404, e.what());
    } catch (const std::exception& e) {
      throw HttpError(422, std::string("This PDF is damaged and could not be read (") + e.what() + ").");
    }
    cache.keep(key, png);
  }
  // The same document, page and width always draw the same picture.
  res.set_header("Cache-Control", "private, max-age=3600");
  res.set_content(*png, "image/png");
}

}  // namespace

void register_thumbnail_routes(Service& service) {
  auto cache = std::make_shared<ThumbnailCache>();
  service.get("/page-thumbnail", [&service, cache](const httplib::Request& req, httplib::Response& res) {
    page_thumbnail(service, *cache, req, res);
  });
}

}  // namespace quillmark::service
