// Pictures from the assets (SVG through librsvg's gdk-pixbuf loader, PNG)
// and from the network.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>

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

// An image fetched from a URL: a placeholder while it loads and when it
// fails; the fetch is cancelled when the widget is destroyed. Fetched bytes
// are cached in memory by URL.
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
