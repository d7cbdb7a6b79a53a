// The pieces the device and group grids are made of: a container that lays
// its tiles out as a grid (columns, a width-to-height ratio) or as a list,
// and a tile that draws its face itself, with one real button at most.
// Hundreds of tiles stay cheap this way: a tile is one windowless widget,
// not a tree of labels and images, and the container draws only the tiles
// inside the area being painted.
//
// The tile lives in tile_view.cpp and its rooms beside it: the layout
// (tile_view_layout), the settings button (tile_view_button), what a screen
// reader sees (tile_view_accessible), the drawing of a face
// (tile_view_paint) and the pictures it draws from (tile_view_cache).
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "widgets/tile_view_layout.hpp"

namespace sv {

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
  // Whether a tile is one choice of several, and the chosen one.
  enum class Selection { notSelectable, selectable, selected };
  // A tile that is one choice of several: selectable, and selected while
  // it is the chosen one (announced when that changes).
  void setSelectable(bool selectable, bool selected);
  bool selected() const { return selection_ == Selection::selected; }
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
  Selection selection_ = Selection::notSelectable;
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
