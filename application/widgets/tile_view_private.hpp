// What the rooms of the tiles share and nothing else sees: the picture
// caches the painting draws from, the accessible type of a tile's button,
// and what the accessible object of a run's item knows of it.
#pragma once

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "widgets/tile_view.hpp"

namespace sv::tiles {

// The picture caches (tile_view_cache.cpp).
int sizeBucket(double pixels);
Cairo::RefPtr<Cairo::Surface> surfaceOf(const Glib::RefPtr<Gdk::Pixbuf>& pb);
// A symbolic icon of the icon theme in one colour, `pixels` square; empty
// when the theme has none by that name.
Cairo::RefPtr<Cairo::Surface> iconSurface(const std::string& name, int pixels, std::uint32_t argb);

GType tileButtonAccessibleType();

// What an accessible object of the run knows of its item: the layout (none
// once the item is gone), the item's place, and what it answers while the
// item has no tile.
struct SlotInfo {
  TileLayout* layout = nullptr;
  std::size_t index = 0;
  bool stale = false;  // the item may show something else since
  bool button = false;
  TileView::Selection selection = TileView::Selection::notSelectable;
};

// The object's item; nullptr for an object that is no run's.
SlotInfo* slotInfo(AtkObject* accessible);
// The tile the object stands for now; nullptr while it has none.
TileView* boundTile(AtkObject* accessible);

}  // namespace sv::tiles
