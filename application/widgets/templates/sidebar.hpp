// The navigation column at the left of the dashboard and of the device and
// group configuration pages: a header with the toggle and one tile per page.
// The host keeps the expanded flag and the shown page and builds a new
// sidebar whenever either changes; the width then moves from where the
// page's previous sidebar stood to the new one's.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "platform/ui/page.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

class Sidebar : public Gtk::EventBox {
 public:
  using SelectAction = std::function<void(const ui::PageContext& context, const std::string& label, int page)>;

  static constexpr int kExpandedWidth = 200;
  static constexpr int kCollapsedWidth = 63;
  static constexpr int kWidthAnimationMs = 50;

  Sidebar(const ui::PageContext& context, bool expanded, std::function<void()> onToggle, int selectedView,
          std::string userType, SelectAction onSelect);
  ~Sidebar() override;

  const bool expanded;
  const std::function<void()> onToggle;
  const int selectedView;
  const std::string userType;
  const SelectAction onSelect;

  // The width the column has now (it differs from the target while it
  // moves).
  int currentWidth() const { return _width; }
  int targetWidth() const { return expanded ? kExpandedWidth : kCollapsedWidth; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  struct Tile {
    std::string label;
    int page;
    std::string picture;
  };
  Gtk::Widget* _buildHeader();
  Gtk::Widget* _buildImageTile(const Tile& tile);
  void _setWidth(int width);

  ui::PageContext _context;
  int _width;
  int _fromWidth;
  ui::TickAnimation _widthAnimation{kWidthAnimationMs};
};

}  // namespace sv
