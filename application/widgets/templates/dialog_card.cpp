/*
 * Provides the frame of the in-window dialogs: finding the area they float over, sizing a card
 * from that area's width and keeping it in step when the window changes. Once realized, a
 * DialogCard looks up its area, reports the current size and hands the area to its AreaSizeWatch.
 * A later change of size comes back on an idle, runs the card's hook and queues a resize, which
 * makes GTK ask for the preferred width and so apply the width rule again. The label and button
 * below cooperate in the same way: the button limits its width and the label scales its text into
 * what is left.
 */
#include "widgets/templates/dialog_card.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {

// The parameters are taken by value because they must live in the coroutine's frame until the
// dialog has closed; references could dangle across the await.
Task<void> showDialogOn(ui::PageContext context, ui::DialogSpec spec) {
  ui::DialogHost* host = context.dialogs();
  if (!host) co_return;
  co_await host->showDialog(std::move(spec));
}

Gtk::Widget* dialogAreaOf(const Gtk::Widget& from) {
  for (Gtk::Widget* w = const_cast<Gtk::Widget&>(from).get_parent(); w; w = w->get_parent()) {
    // The scrim's parent is preferred; the scrim itself serves only while it has no parent.
    if (w->get_style_context()->has_class("sv-scrim")) return w->get_parent() ? w->get_parent() : w;
  }
  // For a widget outside a window, get_toplevel() returns the topmost ancestor, whatever it is,
  // hence the extra check.
  Gtk::Widget* top = const_cast<Gtk::Widget&>(from).get_toplevel();
  return (top && top->get_is_toplevel()) ? top : nullptr;
}

// ---- AreaSizeWatch ----

AreaSizeWatch::~AreaSizeWatch() {
  // Both handlers capture this, so the waiting idle has to go as well; unwatch() alone would leave
  // it.
  areaConn_.disconnect();
  idleConn_.disconnect();
}

void AreaSizeWatch::watch(Gtk::Widget& area, int seenWidth, int seenHeight, std::function<void()> changed) {
  areaConn_.disconnect();
  // Set before connecting, so that an allocation repeating the size the caller already handled is
  // not reported as a change.
  lastWidth_ = seenWidth;
  lastHeight_ = seenHeight;
  changed_ = std::move(changed);
  areaConn_ = area.signal_size_allocate().connect(
      [this](Gtk::Allocation& alloc) {
        if (alloc.get_width() == lastWidth_ && alloc.get_height() == lastHeight_) return;
        lastWidth_ = alloc.get_width();
        lastHeight_ = alloc.get_height();
        // Replaces an idle still waiting, so a burst of allocations gives one call. From 800×600,
        // allocations of 900×600 and 1000×600 before the next idle run changed_ once, with width()
        // at 1000.
        idleConn_.disconnect();
        idleConn_ = Glib::signal_idle().connect([this] {
          if (changed_) changed_();
          return false;
        });
      },
      true);
}

// ---- DialogCard ----

DialogCard::DialogCard(ui::Tone border, WidthRule widthRule)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), widthRule_(std::move(widthRule)) {
  get_style_context()->add_class("sv-dialog-card");
  get_style_context()->add_class(ui::toneClass(border));
  // Kept clear of the window's edges, as any floating dialog is.
  set_margin_start(40);
  set_margin_end(40);
  set_margin_top(24);
  set_margin_bottom(24);
  // body_ is the overlay's main child and determines its size; the cross is added on top later
  // without affecting it.
  layers_.add(body_);
  pack_start(layers_, Gtk::PACK_EXPAND_WIDGET);
}

DialogCard::~DialogCard() = default;

Gtk::Button& DialogCard::addCloseCross(std::function<void()> onClick, const std::shared_ptr<ui::DialogHandle>& handle) {
  auto* cross = Gtk::manage(new Gtk::Button());
  cross->set_image_from_icon_name(kIconClose, Gtk::ICON_SIZE_BUTTON);
  cross->set_relief(Gtk::RELIEF_NONE);
  cross->set_halign(Gtk::ALIGN_END);
  cross->set_valign(Gtk::ALIGN_START);
  cross->set_margin_top(6);
  cross->set_margin_end(6);
  std::string name = AppTranslations::tOr("General.close", "Close");
  cross->set_tooltip_text(name);
  // The button shows only an icon, so assistive tools need the name given explicitly.
  if (auto acc = cross->get_accessible()) acc->set_name(name);
  cross->get_style_context()->add_class("sv-dialog-close");
  // Copies the action, and so must come before the lambda below moves it away.
  if (handle) handle->setEscapeAction(onClick);
  cross->signal_clicked().connect([onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  layers_.add_overlay(*cross);
  cross_ = cross;
  return *cross;
}

int DialogCard::windowWidth() const {
  Gtk::Widget* a = area();
  int w = a ? a->get_allocated_width() : 0;
  // GTK reports a width of 1 for a widget not yet allocated, so that counts as unknown.
  return w > 1 ? w : 0;
}

int DialogCard::windowHeight() const {
  Gtk::Widget* a = area();
  int h = a ? a->get_allocated_height() : 0;
  return h > 1 ? h : 0;
}

// The content may hold wrapping labels, whose height depends on the width they get.
Gtk::SizeRequestMode DialogCard::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// Minimum and natural are equal, which makes the width fixed: a rule giving 400 with content
// needing 430 asks for 430. While the area is unknown the rule is applied to 0.
void DialogCard::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int childMin = 0, childNat = 0;
  Gtk::Box::get_preferred_width_vfunc(childMin, childNat);
  // Never below what the content needs, or GTK would squeeze it.
  minimum = natural = std::max(cardWidth(), childMin);
}

// Asked without a width, it answers for the width the card itself would request, so wrapped text
// is measured at its real line length.
void DialogCard::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  Gtk::Box::get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void DialogCard::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
}

void DialogCard::on_realize() {
  Gtk::Box::on_realize();
  // Waits until now because the search for the area walks up the parents, which the constructor
  // does not have yet.
  watchArea();
}

void DialogCard::watchArea() {
  // Drops the previous area first, so that the return below leaves no old one followed when the
  // card is realized again without an area.
  areaWatch_.unwatch();
  Gtk::Widget* a = area();
  if (!a) return;
  const int width = windowWidth(), height = windowHeight();
  // An unknown size is not reported. The watch then starts from 0, and the first real allocation
  // arrives as a change.
  if (width > 0) onWindowSizeChanged(width, height);
  areaWatch_.watch(*a, width, height, [this] {
    // The hook runs before the resize is queued, so whatever it alters is included in the new
    // measurement.
    onWindowSizeChanged(areaWatch_.width(), areaWatch_.height());
    queue_resize();
  });
}

// ---- FitLabel ----

FitLabel::FitLabel(const Glib::ustring& text) : Gtk::Label(text) {
  set_use_markup(false);
  set_single_line_mode(true);
}

// Only the minimum is lowered; the natural width stays that of the full text, so the label is
// shrunk only when room is short.
void FitLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Label::get_preferred_width_vfunc(minimum, natural);
  // It can always shrink; on_draw scales the text into what it gets.
  minimum = std::min(minimum, 16);
}

bool FitLabel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto layout = const_cast<FitLabel*>(this)->get_layout();
  int lw = 0, lh = 0;
  layout->get_pixel_size(lw, lh);
  const int aw = get_allocated_width();
  const int ah = get_allocated_height();
  if (lw <= aw || aw <= 0) return Gtk::Label::on_draw(cr);
  // Text 200 wide in a space of 150 gives 0.75. A height of 20 becomes 15, and in a space 20 high
  // the text moves down by 2.5 to stay centred. The translation precedes the scaling so that this
  // offset is not scaled too.
  const double s = static_cast<double>(aw) / lw;
  cr->save();
  cr->translate(0, (ah - lh * s) / 2.0);
  cr->scale(s, s);
  get_style_context()->render_layout(cr, 0, 0, layout);
  cr->restore();
  return true;
}

// ---- DialogButton ----

DialogButton::DialogButton(const std::string& iconName, const std::string& label, ui::Tone face) : text_(label) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  auto* image = Gtk::manage(new Gtk::Image());
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  auto* text = Gtk::manage(new FitLabel(label));
  row->pack_start(*image, Gtk::PACK_SHRINK);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  add(*row);
  get_style_context()->add_class("sv-dialog-button");
  get_style_context()->add_class(ui::toneClass(face));
  if (auto acc = get_accessible()) acc->set_name(label);
}

void DialogButton::setWidthLimits(int minWidth, int maxWidth) {
  minWidth_ = minWidth;
  maxWidth_ = maxWidth;
  // GTK caches size requests, so new limits would otherwise go unnoticed.
  queue_resize();
}

void DialogButton::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Button::get_preferred_width_vfunc(minimum, natural);
  // The lower limit is applied first and the upper one last, so the upper wins if they conflict.
  // With 80 and 280, a natural width of 50 becomes 80 and one of 350 becomes 280. The minimum is
  // then held at or below the natural width, as GTK requires.
  if (minWidth_ > 0) {
    minimum = std::max(minimum, minWidth_);
    natural = std::max(natural, minWidth_);
  }
  if (maxWidth_ > 0) {
    natural = std::min(natural, maxWidth_);
    minimum = std::min(minimum, natural);
  }
}

}  // namespace sv
