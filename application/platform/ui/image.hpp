// Pictures from the assets (SVG through librsvg's gdk-pixbuf loader, PNG)
// and from the network.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/async.hpp"

namespace sv::ui {

// Loads an asset at the requested size (-1 for one side keeps the aspect
// ratio), painted in `tint` when given. Cached by (path, size, tint).
// Raises std::runtime_error naming the asset when it cannot be loaded.
Glib::RefPtr<Gdk::Pixbuf> loadAssetPixbuf(const std::string& relativePath, int width, int height,
                                          std::optional<std::uint32_t> tint = std::nullopt);
// A managed image widget for an asset; an empty image (and a log line)
// when it cannot be loaded.
Gtk::Image* assetImage(const std::string& relativePath, int width, int height,
                       std::optional<std::uint32_t> tint = std::nullopt);
// Fills the picture's alpha mask with one colour.
Glib::RefPtr<Gdk::Pixbuf> tintPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& source, std::uint32_t argb);
void clearImageCache();

// Bytes by key, within a budget: when an entry pushes the total over it,
// the least recently used entries go first. An entry larger than the whole
// budget is not kept.
class BoundedBytesCache {
 public:
  explicit BoundedBytesCache(std::size_t budgetBytes) : budget_(budgetBytes) {}
  // Counts as a use; null when absent.
  const std::string* find(const std::string& key);
  void put(std::string key, std::string bytes);
  void clear();
  std::size_t bytes() const { return bytes_; }
  std::size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<std::string, std::string>;
  void evictDownTo(std::size_t budget);
  std::size_t budget_, bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// What the fetched pictures of a session (device pictures, stream covers)
// may keep in memory.
inline constexpr std::size_t kNetworkImageCacheBytes = 32u * 1024 * 1024;
// A fetched picture's body is read up to this size and no further, and a
// picture larger than kNetworkImageMaxSide on either side is refused before
// its pixels are decoded: a hostile or broken server cannot make the
// program hold hundreds of megabytes for one tile.
inline constexpr std::size_t kNetworkImageMaxBytes = 10u * 1024 * 1024;
inline constexpr int kNetworkImageMaxSide = 4096;

// Decodes picture bytes within the limits above, scaled down (in
// proportion) to at most `maxSide` pixels on the longer side when given.
// Raises std::runtime_error when the bytes are no picture or too large.
Glib::RefPtr<Gdk::Pixbuf> decodeNetworkPicture(const std::string& bytes, int maxSide = 0);
// Fetches a picture without credentials (the bytes cached by URL like
// NetworkImage's) and decodes it as above. Raises on a failed fetch, a
// status other than 2xx, or what decodeNetworkPicture refuses.
Task<Glib::RefPtr<Gdk::Pixbuf>> fetchNetworkPicture(std::string url, int maxSide = 0);

// An image fetched from a URL: a placeholder while it loads and when it
// fails; the fetch is cancelled when the widget is destroyed. Fetched bytes
// are cached in memory by URL, within kNetworkImageCacheBytes.
class NetworkImage : public Gtk::Image {
 public:
  NetworkImage(std::string url, int width, int height, std::string placeholderAsset = {});
  ~NetworkImage() override;

  bool loaded() const { return loaded_; }
  bool failed() const { return failed_; }
  static void clearCache();

 private:
  Task<void> fetch();
  void showBytes(const std::string& bytes);
  void showPlaceholder();
  std::string url_, placeholder_;
  int width_, height_;
  bool loaded_ = false, failed_ = false;
  Scope scope_;
};

}  // namespace sv::ui
