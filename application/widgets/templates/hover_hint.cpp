#include "widgets/templates/hover_hint.hpp"

#include <array>
#include <memory>

#include "platform/clock.hpp"

namespace sv::ui {
namespace {

constexpr const char* kDataKey = "sonvera-hover-hint";

// Kept on the widget's object data; deleted when the widget is destroyed,
// which cancels the delay and takes the popover down with it.
class HoverHint {
 public:
  HoverHint(GtkWidget* widget, std::string text) : widget_(widget), text_(std::move(text)) {
    handlers_ = {
        g_signal_connect(widget, "enter-notify-event", G_CALLBACK(&HoverHint::onEnter), this),
        g_signal_connect(widget, "leave-notify-event", G_CALLBACK(&HoverHint::onLeave), this),
        g_signal_connect(widget, "button-press-event", G_CALLBACK(&HoverHint::onPress), this),
        g_signal_connect(widget, "unmap", G_CALLBACK(&HoverHint::onUnmap), this),
        g_signal_connect(widget, "destroy", G_CALLBACK(&HoverHint::onDestroy), this),
    };
  }

  ~HoverHint() {
    cancel();
    for (gulong id : handlers_) g_signal_handler_disconnect(widget_, id);
  }

  HoverHint(const HoverHint&) = delete;
  HoverHint& operator=(const HoverHint&) = delete;

  void setText(const std::string& text) {
    text_ = text;
    if (label_) label_->set_text(text_);
  }

  Gtk::Popover* shown() const { return popover_ && popover_->get_visible() ? popover_.get() : nullptr; }

 private:
  void start() {
    if (timer_.active() || popover_) return;
    timer_ = Timer::oneShot(kHoverHintDelayMs, [this] { show(); });
  }

  void cancel() {
    timer_.cancel();
    label_ = nullptr;
    popover_.reset();
  }

  void show() {
    if (text_.empty() || !gtk_widget_get_mapped(widget_)) return;
    // Made only when shown: most controls are never hovered that long, and
    // the page's first build should not pay for them.
    popover_ = std::make_unique<Gtk::Popover>(*Glib::wrap(widget_));
    popover_->set_modal(false);
    popover_->set_transitions_enabled(false);
    popover_->set_position(Gtk::POS_BOTTOM);
    popover_->set_can_focus(false);
    label_ = Gtk::manage(new Gtk::Label());
    label_->set_text(text_);
    label_->set_use_markup(false);
    label_->set_line_wrap(true);
    label_->set_max_width_chars(48);
    label_->set_margin_start(8);
    label_->set_margin_end(8);
    label_->set_margin_top(4);
    label_->set_margin_bottom(4);
    popover_->add(*label_);
    label_->show();
    popover_->show();
    // The pointer passes through: a hint that took it would make the control
    // see a leave and hide the hint at once.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(popover_->gobj()))) {
      cairo_region_t* none = cairo_region_create();
      gdk_window_input_shape_combine_region(window, none, 0, 0);
      cairo_region_destroy(none);
    }
  }

  static gboolean onEnter(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<HoverHint*>(self)->start();
    return FALSE;
  }
  static gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    // Moving onto a child window of the widget is still hovering it.
    if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<HoverHint*>(self)->cancel();
    return FALSE;
  }
  static gboolean onPress(GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<HoverHint*>(self)->cancel();
    return FALSE;
  }
  static void onUnmap(GtkWidget*, gpointer self) { static_cast<HoverHint*>(self)->cancel(); }
  static void onDestroy(GtkWidget* widget, gpointer) { g_object_set_data(G_OBJECT(widget), kDataKey, nullptr); }

  GtkWidget* widget_;
  std::string text_;
  Timer timer_;
  std::unique_ptr<Gtk::Popover> popover_;
  Gtk::Label* label_ = nullptr;  // owned by the popover
  std::array<gulong, 5> handlers_{};
};

HoverHint* hintOf(Gtk::Widget& widget) {
  return static_cast<HoverHint*>(g_object_get_data(G_OBJECT(widget.gobj()), kDataKey));
}

}  // namespace

void attachHoverHint(Gtk::Widget& widget, const std::string& text) {
  // GTK's own tooltip would show too, on its own real-time delay.
  widget.set_has_tooltip(false);
  widget.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
  if (auto accessible = widget.get_accessible()) accessible->set_description(text);
  if (HoverHint* hint = hintOf(widget)) {
    hint->setText(text);
    return;
  }
  g_object_set_data_full(G_OBJECT(widget.gobj()), kDataKey, new HoverHint(widget.gobj(), text),
                         [](gpointer hint) { delete static_cast<HoverHint*>(hint); });
}

Gtk::Popover* shownHoverHint(Gtk::Widget& widget) {
  HoverHint* hint = hintOf(widget);
  return hint ? hint->shown() : nullptr;
}

}  // namespace sv::ui
