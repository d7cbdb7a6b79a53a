// A tiny registry of widget samples for the widget_gallery program: each
// source file in this folder registers its entries at start-up.
//
//   static const bool registered = sv::gallery::registerGalleryEntry(
//       "sidebar", [](sv::ui::State& state) -> Gtk::Widget* {
//         return Gtk::manage(new Sidebar(...));
//       });
//
// Every entry is shown as the only page of a real navigator in a real
// window, so dialogs and snack bars (state.context().dialogs(),
// state.context().snackBars()) and tasks (state.spawn) work as in the
// program.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/page.hpp"

namespace sv::gallery {

// Builds the entry's content (a Gtk::manage'd tree). Called on every
// rebuild of the page that shows it (a new language, for instance).
using GalleryBuild = std::function<Gtk::Widget*(ui::State& state)>;
// For entries that are whole pages of their own.
using GalleryPageFactory = std::function<std::unique_ptr<ui::Page>()>;

struct GalleryEntry {
  std::string name;
  GalleryPageFactory page;
};

// Returns true so that it can initialise a static; a repeated name replaces
// the earlier entry.
bool registerGalleryEntry(std::string name, GalleryBuild build);
bool registerGalleryPage(std::string name, GalleryPageFactory page);

// In the order of their names.
std::vector<GalleryEntry> galleryEntries();

}  // namespace sv::gallery
