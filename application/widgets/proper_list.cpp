/*
 * Builds two tables once, in the constructor, from the lists it is given: devices on the left,
 * groups on the right. Each table fills a grid row by row with wrapped labels in ruled cells, and
 * a shared helper then sets a fixed header grid above the scrolling body. The tables lead out only
 * through the button in a device's row, which passes the page context and the record to the
 * callback. Nothing is refreshed later, so the lists are kept as constant members.
 */
#include "widgets/proper_list.hpp"

#include <vector>

#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

// One cell: padded, ruled in grey on every side; `classes` add a fill.
Gtk::Widget* cell(Gtk::Widget& content, const char* classes = "sv-dash-table-cell") {
  auto* frame = Gtk::manage(new Gtk::EventBox());
  // An event box draws no padding of its own: the content keeps the space.
  content.set_margin_top(6);
  content.set_margin_bottom(6);
  content.set_margin_start(6);
  content.set_margin_end(6);
  frame->add(content);
  ui::addClasses(*frame, classes);
  return frame;
}

Gtk::Label* cellText(const std::string& text, const char* classes = "sv-dash-table-text") {
  auto* label = ui::makeLabel(text, classes, {.xalign = 0, .wrap = true});
  label->set_halign(Gtk::ALIGN_START);
  label->set_valign(Gtk::ALIGN_START);
  return label;
}

Gtk::Grid* tableGrid() {
  auto* grid = Gtk::manage(new Gtk::Grid());
  // Header and body are separate grids with three columns each; equal shares of the width are what
  // keep their columns in line.
  grid->set_column_homogeneous(true);
  return grid;
}

// A header row that stays put over a body that scrolls.
Gtk::Widget* panel(const std::vector<std::string>& headers, const char* headerClasses, Gtk::Grid& body) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* head = tableGrid();
  for (std::size_t i = 0; i < headers.size(); ++i)
    head->attach(*cell(*cellText(headers[i], "sv-dash-table-head-text"), headerClasses), static_cast<int>(i), 0);
  box->pack_start(*head, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // Without sideways scrolling the body has to fit the width it gets, so long texts wrap in their
  // cells. Only the height scrolls.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // A few rows stay at the top at their own height instead of being stretched over the free space.
  body.set_valign(Gtk::ALIGN_START);
  scroller->add(body);
  box->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

}  // namespace

ProperList::ProperList(const ui::PageContext& context, DeviceList devices, OrderedMap<DeviceList> groups,
                       OpenDevice onOpenDevice)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      devices(std::move(devices)),
      groups(std::move(groups)),
      onOpenDevice(std::move(onOpenDevice)),
      _context(context) {
  set_homogeneous(true);
  // Both builders read the members, which are complete by now. The parameters of the same names
  // were moved from and must not be used here.
  auto* left = _deviceTable();
  auto* right = _groupTable();
  left->set_valign(Gtk::ALIGN_FILL);
  right->set_valign(Gtk::ALIGN_FILL);
  pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*right, Gtk::PACK_EXPAND_WIDGET);
}

std::string ProperList::getDisplayName(const DeviceRecord& device) {
  for (const char* key : {"name", "macAddress"}) {
    // A key with an empty text counts as missing: an empty "name" falls through to "macAddress".
    // The result is therefore never empty, which the name list in `_groupTable` relies on.
    const std::string text = textOf(device, key, "");
    if (!text.empty()) return text;
  }
  return "Unknown Device";
}

Gtk::Widget* ProperList::_deviceTable() {
  auto* body = tableGrid();
  const std::string inactive = AppTranslations::tOr("ProperList.inactive", "inactive");
  int row = 0;
  for (const auto& device : devices) {
    // A null record is skipped before `row` advances, so it leaves no gap in the grid.
    if (!device) continue;
    const std::string display = getDisplayName(*device);

    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* open = Gtk::manage(new Gtk::Button());
    open->set_relief(Gtk::RELIEF_NONE);
    open->set_image(*ui::themeIcon("emblem-system-symbolic", 16, "sv-dash-table-icon"));
    ui::nameControl(*open, display);
    // Named as the device is, which another device may share.
    if (const std::string mac = textOf(*device, "macAddress", ""); !mac.empty())
      ui::setFocusKey(*open, "table-device-" + mac);
    // The handler keeps its own copy of the record pointer. It passes the raw texts, not the
    // displayed one: a device without a name shows its address in the row, but the callback gets
    // an empty name.
    open->signal_clicked().connect([this, device] {
      if (onOpenDevice) onOpenDevice(_context, textOf(*device, "macAddress", ""), textOf(*device, "name", ""), device);
    });
    first->pack_start(*open, Gtk::PACK_SHRINK);
    first->pack_start(*cellText(display), Gtk::PACK_EXPAND_WIDGET);
    body->attach(*cell(*first), 0, row);

    // Only a record without the key says "no group"; an empty name stays empty.
    auto group = device->find("group");
    const std::string groupText =
        group == device->end() ? AppTranslations::tOr("ProperList.noGroup", "no group") : textOf(*device, "group", "");
    body->attach(*cell(*cellText(groupText)), 1, row);

    const std::string stream = textOf(*device, "stream", "");
    // The stream text is compared with the translated word, so the inactive style applies only
    // where a record holds exactly that word in the current language.
    body->attach(*cell(*cellText(
                     stream, stream == inactive ? "sv-dash-table-text sv-dash-table-inactive" : "sv-dash-table-text")),
                 2, row);
    ++row;
  }
  return panel({AppTranslations::tOr("ProperList.deviceName", "Device Name"),
                AppTranslations::tOr("ProperList.group", "Group"), AppTranslations::tOr("ProperList.stream", "Stream")},
               "sv-dash-table-cell sv-dash-table-head-devices", *body);
}

Gtk::Widget* ProperList::_groupTable() {
  auto* body = tableGrid();
  int row = 0;
  for (const auto& [name, members] : groups) {
    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    first->pack_start(*ui::themeIcon("emblem-system-symbolic", 16, "sv-dash-table-icon"), Gtk::PACK_SHRINK);
    first->pack_start(*cellText(name), Gtk::PACK_EXPAND_WIDGET);
    body->attach(*cell(*first), 0, row);
    body->attach(*cell(*cellText(std::to_string(members.size()))), 1, row);
    std::string names;
    for (const auto& member : members) {
      if (!member) continue;
      // The line break goes before every name but the first, so no blank line ends the cell. Two
      // members "A" and "B" give "A", a break, then "B".
      if (!names.empty()) names += "\n";
      names += getDisplayName(*member);
    }
    body->attach(*cell(*cellText(names)), 2, row);
    ++row;
  }
  return panel({AppTranslations::tOr("ProperList.groupName", "Group Name"),
                AppTranslations::tOr("ProperList.deviceCount", "Device Count"),
                AppTranslations::tOr("ProperList.devicesInGroup", "Devices in Group")},
               "sv-dash-table-cell sv-dash-table-head-groups", *body);
}

}  // namespace sv
