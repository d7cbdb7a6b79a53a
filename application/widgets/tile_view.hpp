// The pieces the device and group grids are made of: a container that lays
// its tiles out as a grid (columns, a width-to-height ratio) or as a list,
// and a tile that draws its face itself, with one real button at most.
// Hundreds of tiles stay cheap this way: a tile is one windowless widget,
// not a tree of labels and images, and the container draws only the tiles
// inside the area being painted.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// One tile: its face is drawn by paint(), a tap (a click released on it,
// or Enter or Space while it has the focus) runs onTap, a press held for
// the long-press time runs onLongPress, and a long press never counts as a
// tap. Its accessible role is a push button named by setAccessibleText.
// Shift+F10 or the Menu key runs onMenuKey (the tile's options).
class TileView : public Gtk::Widget {
 public:
  TileView();
  ~TileView() override;

  std::function<void()> onTap;
  std::function<void()> onLongPress;  // empty: a long press does nothing
  std::function<void()> onMenuKey;

  // The button over the tile's settings icon, once made; nullptr before the
  // tile was first drawn and for a tile without one.
  Gtk::Button* button() const { return button_; }
  bool wantsButton() const { return !buttonName_.empty(); }

  // What a screen reader says: the name and the other texts the face shows.
  void setAccessibleText(const std::string& name, const std::string& description);
  // A tile that is one choice of several: selectable, and selected while
  // it is the chosen one (announced when that changes).
  void setSelectable(bool selectable, bool selected);
  bool selected() const { return selection_ == 2; }
  const std::string& accessibleNameText() const { return name_; }

  // The texts the last paint laid out, as Pango holds them (for checks that
  // they were drawn literally).
  const std::vector<std::string>& drawnTexts() const { return drawn_; }
  int paintCount() const { return paints_; }

  // Runs `action`, logging what escapes it: tile actions run from GTK's
  // handlers.
  static void runAction(const std::function<void()>& action, const char* what);

 protected:
  // Draws the face into a `width` × `height` area at (0, 0).
  virtual void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) = 0;
  virtual int heightForWidth(int width) const = 0;
  // Whether a click released at (x, y) is a tap; the whole tile by default.
  virtual bool tapsAt(double /*x*/, double /*y*/) const { return true; }
  // Where the button goes; an empty rectangle hides it.
  virtual Gdk::Rectangle buttonRect(int /*width*/, int /*height*/) const { return {}; }

  // Gives the tile a button named `name` (its tooltip and accessible name),
  // made once the tile is drawn.
  void setButton(const std::string& name, std::function<void()> onClick);
  void removeButton();

  // Lays out `text` as plain text (never markup) in the tile's font at
  // `px` pixels, `weight`, within `maxWidth` (ellipsized there when
  // `ellipsize`, else wrapped up to `maxLines`), and remembers it among the
  // drawn texts.
  Glib::RefPtr<Pango::Layout> layoutText(const std::string& text, double px, Pango::Weight weight, int maxWidth,
                                         bool ellipsize = true, int maxLines = 1);
  // Counts a layout kept from an earlier paint among the drawn texts.
  void noteDrawn(const Glib::RefPtr<Pango::Layout>& layout) { drawn_.push_back(layout->get_text()); }
  // The same on one line, for text drawn under the rotation `cr` holds now.
  Glib::RefPtr<Pango::Layout> layoutTurnedText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                                               double px, Pango::Weight weight, int maxWidth);
  // The same, for measuring only: not counted among the drawn texts.
  Glib::RefPtr<Pango::Layout> measureText(const std::string& text, double px, Pango::Weight weight, int maxWidth,
                                          bool ellipsize = true, int maxLines = 1) const;
  // Gives `layout` the text, font and bounds the three above share.
  void setUpText(const Glib::RefPtr<Pango::Layout>& layout, const std::string& text, double px, Pango::Weight weight,
                 int maxWidth, bool ellipsize, int maxLines) const;
  // Draws `layout` with its top centre at (cx, y).
  void drawCentred(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double cx,
                   double y, std::uint32_t argb);
  void drawAt(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double x, double y,
              std::uint32_t argb);
  // Draws an asset picture covering (or, when !cover, fitted into) the box.
  void drawPicture(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& asset, double x, double y, double w,
                   double h, bool cover, std::optional<std::uint32_t> tint = std::nullopt);
  // Draws a symbolic icon of the icon theme, `size` pixels square, centred
  // in the box.
  void drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& iconName, const Gdk::Rectangle& box,
                int size, std::uint32_t argb);

  // A list row's title (18 px semibold) at `x`, with `idLine` small and
  // grey below it unless empty, the two centred on the row's picture box.
  void drawListRowTexts(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& title, const std::string& idLine,
                        int x, int width, std::uint32_t titleColor);
  // A white rounded box outlined 2 px in the brand blue.
  static void drawOutlinedBox(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                              double radius);
  // The outlined box of an add tile in list form, `side` in from either
  // edge and 8 px clear of the tile's bottom; answers where it went.
  struct ListAddBox {
    int side;
    double width, height;
  };
  ListAddBox drawListAddBox(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  // The divider along a list row's bottom, `side` in from either edge.
  static void drawListRowDivider(const Cairo::RefPtr<Cairo::Context>& cr, int side, int width, int height);

  static void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);

  // The side space of list rows: a fifth of the window's width when the
  // window is wider than high, else 50.
  int listSideSpace() const;

  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus_in_event(GdkEventFocus* event) override;
  bool on_focus_out_event(GdkEventFocus* event) override;
  void on_style_updated() override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

 private:
  // The style's font, which every text of the tile starts from: read once
  // per style rather than for each text measured or drawn.
  const Pango::FontDescription& baseFont() const;
  friend class TileLayout;
  friend struct TileLayoutAccess;
  TileLayout* layout() const;
  Gtk::Button* button_ = nullptr;
  std::string buttonName_;
  std::function<void()> onButton_;
  std::string name_, description_;
  bool accessibleStale_ = true;
  int selection_ = 0;  // 0 not selectable, 1 selectable, 2 selected
  // The tile's own accessible object (it knows the selection); it goes
  // defunct with the tile. A tile of a layout's run has none: it answers
  // through its item's object, `slot_`, which the layout owns.
  AtkObject* accessible_ = nullptr;
  AtkObject* slot_ = nullptr;
  // The item's object was made for an earlier tile, so GTK does not tell
  // of this tile's focus through it; the tile does.
  bool tellsFocus_ = false;
  AtkObject* currentAccessible() const { return slot_ ? slot_ : accessible_; }
  void applyAccessibleText(AtkObject* accessible);
  std::vector<std::string> drawn_;
  int paints_ = 0;
  mutable std::optional<Pango::FontDescription> font_;
};

// A list row: the space above and below its picture box, the box's side
// and the side of its settings button.
inline constexpr int kListRowPad = 24, kListRowBox = 50, kListRowButton = 44;

// The first `keep` characters (not bytes) of a UTF-8 text, followed by
// "..." when the text has more than `limit` characters; else the text.
std::string shortenText(const std::string& text, std::size_t limit, std::size_t keep);

}  // namespace sv
