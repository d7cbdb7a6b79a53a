#include "widgets/templates/sidebar.hpp"

#include <cmath>

#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/fold_button.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr int kIconBox = 40;
constexpr int kIconSize = 24;
// Where a page remembers the width its last sidebar had, so that the next
// one (built after a toggle) moves on from there.
constexpr const char* kWidthKey = "sonvera-sidebar-width";

std::optional<int> rememberedWidth(const ui::PageContext& context) {
  ui::PageHost* route = context.route();
  if (!route) return std::nullopt;
  gpointer v = g_object_get_data(G_OBJECT(route->widget().gobj()), kWidthKey);
  if (!v) return std::nullopt;
  return GPOINTER_TO_INT(v);
}

void rememberWidth(const ui::PageContext& context, int width) {
  if (ui::PageHost* route = context.route())
    g_object_set_data(G_OBJECT(route->widget().gobj()), kWidthKey, GINT_TO_POINTER(width));
}

// A tile tells a screen reader whether it is the marked one: a toggle whose
// checked state is the host's choice. A press only reports the tap; the
// host marks the tile by building a new sidebar, so the press itself never
// flips the state.
class SidebarTile : public Gtk::ToggleButton {
 public:
  explicit SidebarTile(bool selected) {
    // Setting the state goes through a click of its own, the only one
    // that may flip it.
    settingState_ = true;
    set_active(selected);
    settingState_ = false;
  }

 protected:
  void on_clicked() override {
    if (settingState_) Gtk::ToggleButton::on_clicked();
  }

 private:
  bool settingState_ = false;
};

}  // namespace

Sidebar::Sidebar(const ui::PageContext& context, bool expanded, std::function<void()> onToggle, int selectedView,
                 std::string userType, SelectAction onSelect)
    : expanded(expanded),
      onToggle(std::move(onToggle)),
      selectedView(selectedView),
      userType(std::move(userType)),
      onSelect(std::move(onSelect)),
      _context(context) {
  _fromWidth = rememberedWidth(context).value_or(targetWidth());
  _width = _fromWidth;
  rememberWidth(context, _width);

  get_style_context()->add_class("sv-sidebar");
  set_hexpand(false);
  set_vexpand(true);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->pack_start(*_buildHeader(), Gtk::PACK_SHRINK);

  // Two tiles: a plain column, nothing to scroll.
  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  tiles->set_margin_top(4);
  tiles->set_margin_bottom(8);
  const Tile list[] = {
      {AppTranslations::t("Dashboard.devices"), 0, "assets/images/device-single.png"},
      {AppTranslations::t("Dashboard.groups"), 1, "assets/images/device-group.png"},
  };
  for (const Tile& tile : list) tiles->pack_start(*_buildImageTile(tile), Gtk::PACK_SHRINK);
  column->pack_start(*tiles, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), Gtk::PACK_SHRINK);
  add(*column);

  if (_fromWidth != targetWidth()) {
    _widthAnimation.onTick = [this](double t) {
      _setWidth(int(std::lround(_fromWidth + (targetWidth() - _fromWidth) * t)));
    };
    _widthAnimation.attach(*this);
    _widthAnimation.forward();
  }
}

Sidebar::~Sidebar() { _widthAnimation.detach(); }

void Sidebar::_setWidth(int width) {
  if (width == _width) return;
  _width = width;
  rememberWidth(_context, width);
  queue_resize();
}

void Sidebar::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = _width; }

void Sidebar::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = _width;
}

Gtk::Widget* Sidebar::_buildHeader() {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->set_margin_top(8);
  row->set_margin_bottom(8);
  row->set_margin_start(expanded ? 8 : 0);
  row->set_margin_end(expanded ? 8 : 0);
  if (!expanded) row->set_halign(Gtk::ALIGN_CENTER);

  // Tells a screen reader whether the navigation is open.
  auto* menu = Gtk::manage(new FoldButton(expanded));
  menu->set_image_from_icon_name("open-menu-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  menu->set_relief(Gtk::RELIEF_NONE);
  ui::nameControl(*menu, AppTranslations::tOr("Dashboard.toggleNavigation", "Show or hide the navigation"));
  menu->signal_clicked().connect([this] {
    if (!onToggle) return;
    try {
      onToggle();
    } catch (const std::exception& e) {
      devLog(std::string("Sidebar toggle failed: ") + e.what());
    }
  });
  row->pack_start(*menu, Gtk::PACK_SHRINK);

  if (expanded) {
    auto* title = Gtk::manage(new Gtk::Label("Navigation"));
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->set_xalign(0);
    row->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  }
  return row;
}

Gtk::Widget* Sidebar::_buildImageTile(const Tile& tile) {
  const bool selected = tile.page == selectedView;

  auto* button = Gtk::manage(new SidebarTile(selected));
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("sv-sidebar-tile");
  // The narrow form shows no text: the tooltip names the tile.
  ui::nameControl(*button, tile.label);
  button->set_margin_start(4);
  button->set_margin_end(4);

  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->set_halign(expanded ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
  if (expanded) row->set_hexpand(true);

  auto* box = Gtk::manage(new Gtk::EventBox());
  box->get_style_context()->add_class("sv-sidebar-icon");
  // The selected tile's box is green for the devices, blue for the groups.
  if (selected)
    ui::addClasses(*box,
                   tile.page == 0 ? "sv-sidebar-icon-selected sv-sidebar-icon-devices" : "sv-sidebar-icon-selected");
  box->set_size_request(kIconBox, kIconBox);
  auto* icon = ui::assetImage(tile.picture, kIconSize, kIconSize, ui::palette::kWhite);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  box->add(*icon);
  row->pack_start(*box, Gtk::PACK_SHRINK);

  if (expanded) {
    auto* label = Gtk::manage(new Gtk::Label(tile.label));
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    label->set_xalign(0);
    auto attrs = Pango::AttrList();
    auto weight = Pango::Attribute::create_attr_weight(selected ? Pango::WEIGHT_SEMIBOLD : Pango::WEIGHT_NORMAL);
    attrs.insert(weight);
    label->set_attributes(attrs);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  }
  button->add(*row);

  const std::string label = tile.label;
  const int page = tile.page;
  button->signal_clicked().connect([this, label, page] {
    if (!onSelect) return;
    try {
      onSelect(_context, label, page);
    } catch (const std::exception& e) {
      devLog(std::string("Sidebar selection failed: ") + e.what());
    }
  });
  return button;
}

}  // namespace sv
