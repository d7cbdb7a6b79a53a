/*
 * Sizes a scrolling container from the area of the dialog it sits in, not from its content alone.
 * GTK asks for a width first and then for the height at that width; both answers start from
 * areaSize(). A change of the area's size queues a new layout, so the frame follows the window.
 */
#include "widgets/support_panel_frame.hpp"

#include <algorithm>

#include "platform/ui/labels.hpp"

namespace sv {

SupportPanelFrame::SupportPanelFrame(bool sheet) : sheet_(sheet) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_height(true);
  set_shadow_type(Gtk::SHADOW_NONE);
  ui::addClasses(*this, "sv-support-frame");
  if (!sheet_) {
    set_margin_start(kDialogInset);
    set_margin_end(kDialogInset);
    set_margin_top(kDialogInset);
    set_margin_bottom(kDialogInset);
  }
}

// A height of 700 gives 0.82 * 688 = 564.16, cut to 564; 12 or less gives 1.
int SupportPanelFrame::sheetHeight(int height) {
  return std::max(1, static_cast<int>(kSheetHeightFactor * (height - kSheetTopGap)));
}

Gtk::SizeRequestMode SupportPanelFrame::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void SupportPanelFrame::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::ScrolledWindow::get_preferred_width_vfunc(minimum, natural);
  const int area = areaSize().first;
  if (area <= 0) return;
  // An area 1000 wide gives the dialog 560, one 500 wide gives 500 - 48 = 452.
  const int want = sheet_ ? area : std::min(kDialogMaxWidth, area - 2 * kDialogInset);
  minimum = natural = std::max(want, 1);
}

void SupportPanelFrame::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  measureHeight(natW, minimum, natural);
}

// Not through the scrolled window's own height, which asks this class's
// get_preferred_height again and knows nothing of the width.
void SupportPanelFrame::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  measureHeight(width, minimum, natural);
}

void SupportPanelFrame::measureHeight(int width, int& minimum, int& natural) const {
  minimum = natural = 1;
  if (const Gtk::Widget* child = get_child()) child->get_preferred_height_for_width(width, minimum, natural);
  const int area = areaSize().second;
  if (area <= 0) return;
  if (sheet_) {
    minimum = natural = sheetHeight(area);
  } else {
    // The dialog is as high as its content, up to the area less both insets: at most 552 in an
    // area 600 high.
    natural = std::clamp(natural, 1, std::max(1, area - 2 * kDialogInset));
    minimum = natural;
  }
}

void SupportPanelFrame::on_realize() {
  Gtk::ScrolledWindow::on_realize();
  // A frame realized again may sit in another area, so the old watch goes first.
  areaWatch_.unwatch();
  Gtk::Widget* area = dialogAreaOf(*this);
  if (!area) return;
  areaWatch_.watch(*area, areaWatch_.width(), areaWatch_.height(), [this] { queue_resize(); });
}

std::pair<int, int> SupportPanelFrame::areaSize() const {
  Gtk::Widget* area = dialogAreaOf(*this);
  if (!area) return {0, 0};
  const int w = area->get_allocated_width(), h = area->get_allocated_height();
  // GTK gives a widget not yet allocated a size of 1 by 1, which counts here as none.
  return {w > 1 ? w : 0, h > 1 ? h : 0};
}

}  // namespace sv
