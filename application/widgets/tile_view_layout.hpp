// The container of the device and group grids: it lays its tiles out as a
// grid or a list and makes only the tiles of a long run that are near the
// view. Include widgets/tile_view.hpp, which declares the tiles with it.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sv {

class TileView;

// Tiles in the order given, either `columns` to a row, each tile as wide as
// `ratio` times its height, 10 apart, or one under the other at the height
// each asks for. Inner space 10 on the left, top and right, 200 at the
// bottom. It does not scroll; its host does.
//
// The tiles have no windows of their own: the layout has one input window
// and hands each press to the tile under it. A tile's button (its settings
// control) is made once the tile has been drawn, so a grid of hundreds
// builds only the buttons that are in view; the buttons are children of
// the layout, placed over their tiles.
//
// A long run of like tiles (an account's thousands of devices) goes ahead
// of the fixed tiles as a run: its tiles are made only near the view (a
// page above and below), when Tab reaches them or when a screen reader
// asks for them, and let go once far out of view, so the cost of a build,
// of a layout and of the memory follows the window, not the account. Every
// item of the run keeps its place in the Tab order and among the layout's
// accessible children: the layout has one accessible child per item, made
// or not, and a tile's button is its tile's child. The accessible object a
// screen reader was given for an item of the run outlives the item's tile:
// it answers for the item while its tile is let go and is bound to the
// tile made for it again, so scrolling changes neither the count nor what
// an index names; it goes defunct only when its item goes.
class TileLayout : public Gtk::Container {
 public:
  TileLayout();
  ~TileLayout() override;

  void setGrid(int columns, double ratio);
  void setList();
  // The empty space under the last row; kBottomSpace unless set.
  void setBottomSpace(int px);
  // The width a tile asks for (0: 150 in a grid, 400 in a list); a tile
  // still gives way down to a pixel when the room is narrower.
  void setNaturalTileWidth(int px);
  bool isGrid() const { return grid_; }
  int columns() const { return columns_; }

  // Makes `tiles` the children in this order: new ones are added, the ones
  // already inside are only moved, and tiles not listed are removed and
  // deleted. The layout owns its tiles.
  void setTiles(const std::vector<TileView*>& tiles);

  // Makes the run `made.size()` items long, ahead of the fixed tiles: slot
  // i holds the tile already made for item i or nullptr, and `make(i)`
  // makes a new one when the item is wanted. Made tiles not listed are
  // removed and deleted. Each item takes one grid cell, or in a list
  // `rowHeight` (so the layout knows where every item goes without making
  // it).
  using TileMaker = std::function<TileView*(std::size_t index)>;
  void setRun(std::vector<TileView*> made, TileMaker make, int rowHeight);
  // The run's slots: the tiles made now, nullptr for the others.
  const std::vector<TileView*>& run() const { return run_; }
  // The tile of item `index` of the run, made (and placed) when it was not.
  TileView* runTile(std::size_t index);
  // How many items the layout shows: the run's and the fixed tiles.
  std::size_t itemCount() const { return run_.size() + tiles_.size(); }
  // The tiles made now, in their order: the run's made ones, then the
  // fixed ones.
  std::vector<TileView*> tiles() const;
  // The tile at (x, y) of the layout; nullptr between tiles.
  TileView* tileAt(double x, double y) const;

  static constexpr int kSpace = 10;
  // A run up to this long has all its tiles made.
  static constexpr std::size_t kWholeRun = 200;
  static constexpr int kBottomSpace = 200;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;
  void on_unrealize() override;
  void on_map() override;
  void on_unmap() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  // Tab goes tile by tile, each tile followed by its own button.
  bool on_focus(Gtk::DirectionType direction) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

 private:
  friend class TileView;
  friend struct TileLayoutAccess;
  int tileWidth(int width) const;
  int heightFor(int width) const;
  // Where item `index` (the run's first, then the fixed tiles) goes in an
  // allocation `a`; list rows of fixed tiles ask the tile for its height.
  Gtk::Allocation placeOf(std::size_t index, const Gtk::Allocation& a) const;
  // The items of the run whose tiles should be made (first, end) and
  // those that may stay made, from the view of the scroll area around.
  struct Span {
    std::size_t first, end;
  };
  Span runSpan(const Gtk::Allocation& a, int marginPages) const;
  // Makes the run's tiles near the view, lets go of those far from it.
  void fillRun(const Gtk::Allocation& a);
  TileView* makeRunTile(std::size_t index);
  // The item of a tile (run or fixed); -1 for a widget that is none.
  std::ptrdiff_t itemOf(const Gtk::Widget* tile) const;
  TileView* itemTile(std::size_t index);  // made when needed
  void placeButton(TileView& tile);
  void place(TileView& tile, const Gtk::Allocation& at);
  Gtk::Allocation cellOf(std::size_t cell, const Gtk::Allocation& a) const;
  // Takes `tile` in as a child (the run's or a fixed one).
  void adopt(TileView& tile);
  // Asks for a layout when the view has come near items not made yet.
  void onScrolled();
  // Makes the buttons of the tiles drawn since the last time, on idle.
  void wantButtons();
  void makeButtons();
  void makeButton(TileView& tile);
  void onPressed(int n, double x, double y);
  void onReleased(int n, double x, double y);
  void onLongPressed(double x, double y);

  void dropButton(TileView& tile);
  // The accessible object of item `index` of the run, bound to `tile`
  // (made for the item when it had none).
  AtkObject* bindSlot(TileView& tile, std::size_t index);
  // The tile goes; its item's object stays and answers from what it knew.
  void detachSlot(TileView& tile);
  // Its item is gone: the object goes defunct.
  static void retireSlot(AtkObject* slot);
  // The accessible children a screen reader may hold (index, object, each
  // with a reference), and the change signals from those to the ones now.
  using Published = std::vector<std::pair<std::size_t, AtkObject*>>;
  Published published() const;
  void announceChanges(Published before, std::size_t countBefore);
  static void tileFinalized(gpointer layout, GObject* tile);
  static void buttonFinalized(gpointer layout, GObject* button);

  std::vector<TileView*> tiles_;  // the fixed tiles
  std::vector<TileView*> run_;
  std::unordered_map<const Gtk::Widget*, std::size_t> runIndex_;  // made run tiles
  TileMaker make_;
  int rowHeight_ = 1;
  int naturalTileWidth_ = 0;
  // The vertical position of the scroll area around, when there is one.
  Glib::RefPtr<Gtk::Adjustment> vadj_;
  sigc::connection scrolled_;
  // Every child (tiles and buttons): what forall may still hand out, since
  // GTK can free children behind the layout's back while it destroys.
  std::unordered_set<Gtk::Widget*> children_;
  std::unordered_map<Gtk::Widget*, TileView*> buttonOwner_;
  // The run's accessible objects handed out so far, by item; each holds a
  // reference.
  std::unordered_map<std::size_t, AtkObject*> slots_;
  bool watching_ = true;  // the weak references above are in place
  bool allocated_ = false;
  AtkObject* accessible_ = nullptr;
  bool grid_ = true;
  int columns_ = 1;
  double ratio_ = 1.1;
  int bottomSpace_ = kBottomSpace;
  GdkWindow* input_ = nullptr;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  TileView* pressed_ = nullptr;
  bool longPressed_ = false;
  sigc::connection buttonsIdle_;
};

}  // namespace sv
