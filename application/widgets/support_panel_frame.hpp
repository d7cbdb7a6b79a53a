// The frame the support request panel opens in, sized from the window area
// it floats over: a dialog at most 560 px wide and kept 24 px from the
// edges, or a sheet across the whole width, 0.82 of the height below a
// 12 px gap. Its content scrolls when it is taller.
#pragma once

#include <gtkmm.h>

#include <utility>

#include "widgets/templates/dialog_card.hpp"

namespace sv {

class SupportPanelFrame : public Gtk::ScrolledWindow {
 public:
  static constexpr int kDialogMaxWidth = 560;
  static constexpr int kDialogInset = 24;
  static constexpr double kSheetHeightFactor = 0.82;
  static constexpr int kSheetTopGap = 12;

  // `sheet`: the narrow windows' sheet instead of the dialog.
  explicit SupportPanelFrame(bool sheet);
  // The sheet's height for a window area `height` px high.
  static int sheetHeight(int height);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_realize() override;

 private:
  void measureHeight(int width, int& minimum, int& natural) const;
  // The area's width and height, 0 each while it has none.
  std::pair<int, int> areaSize() const;

  bool sheet_;
  AreaSizeWatch areaWatch_;
};

}  // namespace sv
