// The pieces the device and group grids are made of: a container that lays
// its tiles out as a grid (columns, a width-to-height ratio) or as a list,
// and a tile that draws its face itself, with one real button child at
// most. Hundreds of tiles stay cheap this way: a tile is one widget with an
// input window, not a tree of labels and images, and the container draws
// only the tiles inside the area being painted.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sv {

// Children in the order given, either `columns` to a row, each tile as wide
// as 1.1 (the ratio) times its height, 10 apart, or one under the other at
// the height each asks for. Inner space 10 on the left, top and right, 200
// at the bottom. It does not scroll; its host does.
class TileLayout : public Gtk::Container {
 public:
  TileLayout();
  ~TileLayout() override;

  void setGrid(int columns, double ratio);
  void setList();
  bool isGrid() const { return grid_; }
  int columns() const { return columns_; }

  // Makes `tiles` the children in this order: new ones are added, the ones
  // already inside are only moved, and children not listed are removed and
  // deleted. The layout owns its children.
  void setTiles(const std::vector<Gtk::Widget*>& tiles);
  const std::vector<Gtk::Widget*>& tiles() const { return children_; }

  static constexpr int kSpace = 10;
  static constexpr int kBottomSpace = 200;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;

 private:
  int tileWidth(int width) const;
  int heightFor(int width) const;
  std::vector<Gtk::Widget*> children_;
  bool grid_ = true;
  int columns_ = 1;
  double ratio_ = 1.1;
};

// One tile: its face is drawn by paint(), a tap (a click released on it,
// or Enter or Space while it has the focus) runs onTap, a press held for
// the long-press time runs onLongPress, and a long press never counts as a
// tap. Its accessible role is a push button named by setAccessibleText.
class TileView : public Gtk::EventBox {
 public:
  TileView();
  ~TileView() override;

  std::function<void()> onTap;
  std::function<void()> onLongPress;  // empty: a long press does nothing

  // The button child (an icon the tile draws, with a real control over it
  // for the pointer, the keyboard and screen readers); nullptr when the
  // tile has none.
  Gtk::Button* button() const { return button_; }

  // What a screen reader says: the name and the other texts the face shows.
  void setAccessibleText(const std::string& name, const std::string& description);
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

  // Adds the button child, with `name` as its tooltip and accessible name.
  Gtk::Button& addButton(const std::string& name, std::function<void()> onClick);
  void removeButton();

  // Lays out `text` as plain text (never markup) in the tile's font at
  // `px` pixels, `weight`, within `maxWidth` (ellipsized there when
  // `ellipsize`, else wrapped up to `maxLines`), and remembers it among the
  // drawn texts.
  Glib::RefPtr<Pango::Layout> layoutText(const std::string& text, double px, Pango::Weight weight, int maxWidth,
                                         bool ellipsize = true, int maxLines = 1);
  // The same, for measuring only: not counted among the drawn texts.
  Glib::RefPtr<Pango::Layout> measureText(const std::string& text, double px, Pango::Weight weight, int maxWidth,
                                          bool ellipsize = true, int maxLines = 1) const;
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

  static void setSource(const Cairo::RefPtr<Cairo::Context>& cr, std::uint32_t argb);
  static void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);

  // The side space of list rows: a fifth of the window's width when the
  // window is wider than high, else 50.
  int listSideSpace() const;

  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_key_press_event(GdkEventKey* event) override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

 private:
  Gtk::Button* button_ = nullptr;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  bool longPressed_ = false;
  bool pressedOnButton_ = false;
  std::string name_, description_;
  bool accessibleStale_ = true;
  std::vector<std::string> drawn_;
  int paints_ = 0;
};

// Colours of the tiles' faces.
inline constexpr std::uint32_t kTileGrey = 0xFF9E9E9E;
inline constexpr std::uint32_t kTileDarkGrey = 0xFF494B4F;
inline constexpr std::uint32_t kTileRed = 0xFFE53935;
inline constexpr std::uint32_t kTileDivider = 0xFFE0E0E0;
inline constexpr std::uint32_t kTileBand = 0x99000000;   // translucent black
inline constexpr std::uint32_t kTileShade = 0x8C000000;  // over an offline picture

// The first `keep` characters (not bytes) of a UTF-8 text, followed by
// "..." when the text has more than `limit` characters; else the text.
std::string shortenText(const std::string& text, std::size_t limit, std::size_t keep);

}  // namespace sv
