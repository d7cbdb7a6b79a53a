// The pieces the in-window dialog templates share: the white bordered card
// whose width follows the window, the filled icon-and-label button, the
// label that shrinks its text to fit, and the close cross.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/tone.hpp"

namespace sv {

inline constexpr const char* kIconClose = "window-close-symbolic";

// Opens a dialog on the context's dialog layer; completes once it has
// closed (at once when the context has no dialog layer any more).
Task<void> showDialogOn(ui::PageContext context, ui::DialogSpec spec);

// The area an in-window dialog floats over: the overlay under the dialog
// layer (allocated already while a new layer is not), else the toplevel
// window; nullptr while `from` is in neither.
Gtk::Widget* dialogAreaOf(const Gtk::Widget& from);

// Follows the size of a dialog's area: after the area is allocated a size
// other than the last one seen, runs `changed` on the next idle, not inside
// the allocation that reported it.
class AreaSizeWatch {
 public:
  AreaSizeWatch() = default;
  AreaSizeWatch(const AreaSizeWatch&) = delete;
  AreaSizeWatch& operator=(const AreaSizeWatch&) = delete;
  ~AreaSizeWatch();

  // Starts over on `area`, `seenWidth` × `seenHeight` being the size seen.
  void watch(Gtk::Widget& area, int seenWidth, int seenHeight, std::function<void()> changed);
  // Stops following the area it watched; a change already waiting for the
  // idle still runs.
  void unwatch() { areaConn_.disconnect(); }
  int width() const { return lastWidth_; }
  int height() const { return lastHeight_; }

 private:
  sigc::connection areaConn_;
  sigc::connection idleConn_;
  std::function<void()> changed_;
  int lastWidth_ = -1;
  int lastHeight_ = -1;
};

// A white card with a 2-pixel border in the colour of a tone. Its width is a rule
// of the width of the window area the dialog floats over, and it follows
// that width when the window is resized.
class DialogCard : public Gtk::Box {
 public:
  using WidthRule = std::function<int(int windowWidth)>;

  DialogCard(ui::Tone border, WidthRule widthRule);
  ~DialogCard() override;

  // Where the dialog's own content goes.
  Gtk::Box& body() { return body_; }
  // A close cross at the card's top right corner, above the content. With
  // the dialog's handle, Escape does what the cross does.
  Gtk::Button& addCloseCross(std::function<void()> onClick, const std::shared_ptr<ui::DialogHandle>& handle = nullptr);
  Gtk::Button* closeCross() const { return cross_; }

  // Width and height of the area the dialog floats over (the dialog layer's
  // overlay, else the toplevel window); 0 while unknown.
  int windowWidth() const;
  int windowHeight() const;
  int cardWidth() const { return widthRule_(windowWidth()); }

 protected:
  // Called when the window area changed size after the card was shown.
  virtual void onWindowSizeChanged(int /*width*/, int /*height*/) {}

  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_realize() override;

 private:
  Gtk::Widget* area() const { return dialogAreaOf(*this); }
  void watchArea();

  WidthRule widthRule_;
  Gtk::Overlay layers_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button* cross_ = nullptr;
  AreaSizeWatch areaWatch_;
};

// A label that draws its text scaled down when the space it is given is
// narrower than the text.
class FitLabel : public Gtk::Label {
 public:
  explicit FitLabel(const Glib::ustring& text);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// A filled button: its face in the colour of a tone, icon and label white.
// Its accessible name is the label.
class DialogButton : public Gtk::Button {
 public:
  DialogButton(const std::string& iconName, const std::string& label, ui::Tone face);
  // Limits the width the button asks for (0: no limit).
  void setWidthLimits(int minWidth, int maxWidth);
  const std::string& text() const { return text_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  std::string text_;
  int minWidth_ = 0;
  int maxWidth_ = 0;
};

}  // namespace sv
