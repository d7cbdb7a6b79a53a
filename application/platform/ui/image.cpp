/*
 * Turns asset files and fetched bytes into pixbufs and image widgets, with one cache for each
 * source. Assets are cached decoded and tinted, without a limit; network pictures are cached as
 * undecoded bytes within a budget, so each showing decodes them again. A NetworkImage looks in
 * that cache when built and otherwise shows its placeholder and starts a fetch, while
 * fetchNetworkPicture uses the same cache for callers who want a pixbuf. Bytes enter it only after
 * they have decoded. Neither cache has a lock, so all of this belongs on one thread.
 */
#include "platform/ui/image.hpp"

#include <cairomm/cairomm.h>
#include <gdkmm/general.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "platform/assets.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/ui/theme.hpp"

namespace sv::ui {

namespace {

using Key = std::tuple<std::string, int, int, std::uint32_t, bool>;

// Allocated once and not destroyed, so no pixbuf is released while the program's static objects
// are being torn down.
std::map<Key, Glib::RefPtr<Gdk::Pixbuf>>& assetCache() {
  static auto* m = new std::map<Key, Glib::RefPtr<Gdk::Pixbuf>>();
  return *m;
}

BoundedBytesCache& networkCache() {
  static auto* cache = new BoundedBytesCache(kNetworkImageCacheBytes);
  return *cache;
}

// Scales to the box, keeping the aspect ratio when one side is -1.
Glib::RefPtr<Gdk::Pixbuf> scaled(const Glib::RefPtr<Gdk::Pixbuf>& src, int width, int height) {
  // With one side open, a 200x100 picture asked for at width 50 gets height 100 * 50 / 200 = 25.
  // With both sides given it is stretched to them.
  if (!src || (width <= 0 && height <= 0)) return src;
  int w = src->get_width(), h = src->get_height();
  if (width <= 0) width = std::max(1, w * height / std::max(1, h));
  if (height <= 0) height = std::max(1, h * width / std::max(1, w));
  if (width == w && height == h) return src;
  return src->scale_simple(width, height, Gdk::INTERP_BILINEAR);
}

}  // namespace

// Paints the colour through the picture's alpha, so the picture's own colours are lost and a fully
// opaque one becomes a plain rectangle.
Glib::RefPtr<Gdk::Pixbuf> tintPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& source, std::uint32_t argb) {
  if (!source) return source;
  const int w = source->get_width(), h = source->get_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto mask = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  {
    auto mc = Cairo::Context::create(mask);
    Gdk::Cairo::set_source_pixbuf(mc, source, 0, 0);
    mc->paint();
  }
  auto cr = Cairo::Context::create(surface);
  setSourceColour(cr, argb);
  cr->mask(mask, 0, 0);
  surface->flush();
  return Gdk::Pixbuf::create(surface, 0, 0, w, h);
}

Glib::RefPtr<Gdk::Pixbuf> loadAssetPixbuf(const std::string& relativePath, int width, int height,
                                          std::optional<std::uint32_t> tint) {
  // The last field tells "no tint" from a tint of 0, which both put 0 in the fourth.
  Key key{relativePath, width, height, tint.value_or(0), tint.has_value()};
  auto& cache = assetCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  Glib::RefPtr<Gdk::Pixbuf> pb;
  try {
    // Vector art is rendered at the requested size rather than scaled up.
    pb = Gdk::Pixbuf::create_from_file(assetPath(relativePath), width > 0 ? width : -1, height > 0 ? height : -1, true);
    // The loader keeps the aspect ratio, so the result can be smaller than the box: a 2:1 picture
    // in a 48x48 box loads as 48x24 and is copied in at y = (48 - 24) / 2 = 12.
    if (width > 0 && height > 0 && (pb->get_width() != width || pb->get_height() != height)) {
      // Fitted inside the box, centred.
      auto box = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
      box->fill(0);  // every channel of its RGBA zero: clear
      pb->copy_area(0, 0, std::min(width, pb->get_width()), std::min(height, pb->get_height()), box,
                    (width - std::min(width, pb->get_width())) / 2, (height - std::min(height, pb->get_height())) / 2);
      pb = box;
    }
  } catch (const Glib::Error& e) {
    // Glib::Error is no std::exception in gtkmm 3; callers such as assetImage catch only the
    // latter.
    throw std::runtime_error("Unable to load image asset \"" + relativePath + "\": " + std::string(e.what()));
  }
  if (tint) pb = tintPixbuf(pb, *tint);
  cache.emplace(std::move(key), pb);
  // Later callers with the same key get this same pixbuf, so it must not be altered. A failed load
  // has thrown before the cache and is tried again next time.
  return pb;
}

Gtk::Image* assetImage(const std::string& relativePath, int width, int height, std::optional<std::uint32_t> tint) {
  auto* img = Gtk::manage(new Gtk::Image());
  try {
    img->set(loadAssetPixbuf(relativePath, width, height, tint));
  } catch (const std::exception& e) {
    devLog(e.what());
    // The empty image still takes up its box, so the layout around it keeps its shape.
    if (width > 0 && height > 0) img->set_size_request(width, height);
  }
  return img;
}

void clearImageCache() { assetCache().clear(); }

// ---------------------------------------------------------------------------

const std::string* BoundedBytesCache::find(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so the index needs no update. The
  // pointer returned lasts only until its entry is evicted, replaced or cleared, which any put may
  // do.
  entries_.splice(entries_.begin(), entries_, it->second);
  return &it->second->second;
}

void BoundedBytesCache::put(std::string key, std::string bytes) {
  // The old entry goes first, even when the new bytes then prove too large to keep: the key is
  // left absent rather than stale.
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->first.size() + it->second->second.size();
    entries_.erase(it->second);
    index_.erase(it);
  }
  const std::size_t cost = key.size() + bytes.size();
  // Also keeps the unsigned subtraction below from wrapping. With a budget of 100 and a cost of
  // 30, entries are evicted until at most 70 remain.
  if (cost > budget_) return;
  evictDownTo(budget_ - cost);
  entries_.emplace_front(std::move(key), std::move(bytes));
  // The key is read back from the list because the parameter has been moved from.
  index_.emplace(entries_.front().first, entries_.begin());
  bytes_ += cost;
}

void BoundedBytesCache::evictDownTo(std::size_t budget) {
  while (bytes_ > budget && !entries_.empty()) {
    // A reference into the list, so the index entry is erased before the node is popped. bytes_
    // counts keys as well as values, as put does.
    const Entry& last = entries_.back();
    bytes_ -= last.first.size() + last.second.size();
    index_.erase(last.first);
    entries_.pop_back();
  }
}

void BoundedBytesCache::clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}

// ---------------------------------------------------------------------------

NetworkImage::NetworkImage(std::string url, int width, int height, std::string placeholderAsset)
    : url_(std::move(url)), placeholder_(std::move(placeholderAsset)), width_(width), height_(height) {
  if (width_ > 0 && height_ > 0) set_size_request(width_, height_);
  if (const std::string* bytes = networkCache().find(url_)) {
    showBytes(*bytes);
    return;
  }
  showPlaceholder();
  scope_.spawn(fetch(), "network image");
}

// The scope goes with the widget and takes a pending request with it.
NetworkImage::~NetworkImage() = default;

void NetworkImage::clearCache() { networkCache().clear(); }

namespace {

// The body and whether it came from the cache.
Task<std::pair<std::string, bool>> fetchPictureBytes(std::string url) {
  // Copies the bytes, since the cache's pointer may not outlive a later put.
  if (const std::string* bytes = networkCache().find(url)) co_return std::pair<std::string, bool>(*bytes, true);
  HttpRequest request;
  request.url = url;
  request.maxBodyBytes = kNetworkImageMaxBytes;
  HttpResponse r = co_await HttpClient::send(std::move(request));
  if (r.statusCode < 200 || r.statusCode >= 300) throw std::runtime_error("status " + std::to_string(r.statusCode));
  co_return std::pair<std::string, bool>(std::move(r.bodyBytes), false);
}

}  // namespace

namespace {

// A loader for the picture's format when its first bytes name it plainly:
// guessing the type from the content costs more than decoding a small
// cover. Anything else is guessed as before.
Glib::RefPtr<Gdk::PixbufLoader> loaderFor(const std::string& bytes) {
  static const std::string kJpeg("\xFF\xD8\xFF"), kPng("\x89PNG\r\n\x1A\n");
  try {
    // Bytes shorter than a signature simply compare unequal, so empty input reaches the guessing
    // loader too.
    if (bytes.compare(0, kJpeg.size(), kJpeg) == 0) return Gdk::PixbufLoader::create("jpeg");
    if (bytes.compare(0, kPng.size(), kPng) == 0) return Gdk::PixbufLoader::create("png");
  } catch (const Glib::Error&) {
    // No loader of that name here.
  }
  return Gdk::PixbufLoader::create();
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> decodeNetworkPicture(const std::string& bytes, int maxSide) {
  auto loader = loaderFor(bytes);
  bool tooLarge = false;
  // Runs inside write or close, once the header gives the size. Capturing by reference is sound as
  // the loader is used only within this call, and it avoids the loader's own handler holding a
  // reference to it.
  loader->signal_size_prepared().connect([&](int width, int height) {
    if (width > kNetworkImageMaxSide || height > kNetworkImageMaxSide) {
      tooLarge = true;
      // Whatever the loader still decodes goes into one pixel.
      loader->set_size(1, 1);
      return;
    }
    // For 3000x2000 and maxSide 300 this gives 300x200. The floor of 1 serves thin pictures:
    // 4000x1 at 100 would get height 0.
    const int longer = std::max(width, height);
    if (maxSide > 0 && longer > maxSide)
      loader->set_size(std::max(1, width * maxSide / longer), std::max(1, height * maxSide / longer));
  });
  // In pieces, so that a refused size stops the decoding before the pixels.
  constexpr std::size_t kPiece = 4096;
  try {
    for (std::size_t at = 0; at < bytes.size() && !tooLarge; at += kPiece)
      loader->write(reinterpret_cast<const guint8*>(bytes.data()) + at, std::min(kPiece, bytes.size() - at));
    // Closing ends the input, so a truncated picture can raise its error here.
    if (!tooLarge) loader->close();
  } catch (const Glib::Error& e) {
    if (!tooLarge) throw std::runtime_error(e.what());
  }
  if (tooLarge) {
    try {
      // A loader has to be closed before it is released. Its complaint about the cut-off data
      // gives way to the size error below.
      loader->close();
    } catch (const Glib::Error&) {
    }
    throw std::runtime_error("picture larger than " + std::to_string(kNetworkImageMaxSide) + " pixels a side");
  }
  auto pb = loader->get_pixbuf();
  if (!pb) throw std::runtime_error("no picture");
  return pb;
}

Task<Glib::RefPtr<Gdk::Pixbuf>> fetchNetworkPicture(std::string url, int maxSide) {
  std::pair<std::string, bool> fetched = co_await fetchPictureBytes(url);
  // Decoding comes before the put, so bytes that are refused throw here and are not cached.
  auto picture = decodeNetworkPicture(fetched.first, maxSide);
  // A cache hit has counted as a use already; putting it back would copy it.
  if (!fetched.second) networkCache().put(std::move(url), std::move(fetched.first));
  co_return picture;
}

// Does not ask the cache again, as the constructor just did. Two widgets built for one URL before
// either answer arrives both fetch it, and the later put replaces the earlier.
Task<void> NetworkImage::fetch() {
  std::string url = url_;
  try {
    HttpRequest request;
    request.url = url;
    request.maxBodyBytes = kNetworkImageMaxBytes;
    HttpResponse r = co_await HttpClient::send(std::move(request));
    if (r.statusCode < 200 || r.statusCode >= 300) throw std::runtime_error("status " + std::to_string(r.statusCode));
    showBytes(r.bodyBytes);
    // showBytes reports a decoding failure through the flags instead of throwing, so loaded_
    // decides whether the bytes are worth keeping.
    if (loaded_) networkCache().put(url, std::move(r.bodyBytes));
  } catch (const std::exception& e) {
    devLog("Image could not be fetched: " + withoutQuery(url) + " (" + e.what() + ")");
    // The constructor's placeholder is still showing, so only the flag changes.
    failed_ = true;
  }
}

void NetworkImage::showBytes(const std::string& bytes) {
  try {
    auto pb = scaled(decodeNetworkPicture(bytes), width_, height_);
    if (!pb) throw std::runtime_error("no picture");
    set(pb);
    loaded_ = true;
    failed_ = false;
  } catch (const Glib::Error& e) {
    devLog("Image could not be decoded: " + withoutQuery(url_) + " (" + std::string(e.what()) + ")");
    failed_ = true;
    showPlaceholder();
  } catch (const std::exception& e) {
    devLog("Image could not be decoded: " + withoutQuery(url_) + " (" + e.what() + ")");
    failed_ = true;
    showPlaceholder();
  }
}

// Does not throw for an asset that cannot be loaded: the themed icon stands in, so the constructor
// and showBytes can call this without a handler.
void NetworkImage::showPlaceholder() {
  if (placeholder_.empty()) {
    set_from_icon_name("image-x-generic-symbolic", Gtk::ICON_SIZE_DIALOG);
    return;
  }
  try {
    set(loadAssetPixbuf(placeholder_, width_, height_));
  } catch (const std::exception& e) {
    devLog(e.what());
    set_from_icon_name("image-x-generic-symbolic", Gtk::ICON_SIZE_DIALOG);
  }
}

}  // namespace sv::ui
