#include "widgets/proper_list.hpp"

#include <vector>

#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kGridLineColor = 0xFFBDBDBD;
constexpr std::uint32_t kIconGrey = 0xFF7C7D7D;
constexpr std::uint32_t kTextBlack = 0xFF000000;

std::string textOr(const DeviceRecord& record, const char* key, const std::string& fallback) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string maybeOr(const char* key, const char* fallback) {
  return AppTranslations::maybe(key).value_or(fallback);
}

// One cell: padded, ruled in grey on every side.
Gtk::Widget* cell(Gtk::Widget& content, std::optional<std::uint32_t> background = std::nullopt) {
  auto* frame = Gtk::manage(new Gtk::EventBox());
  // An event box draws no padding of its own: the content keeps the space.
  content.set_margin_top(6);
  content.set_margin_bottom(6);
  content.set_margin_start(6);
  content.set_margin_end(6);
  frame->add(content);
  std::string css = "border: 1px solid " + ui::cssColor(kGridLineColor) + ";";
  if (background) css += " background-color: " + ui::cssColor(*background) + ";";
  ui::setWidgetCss(*frame, css);
  return frame;
}

Gtk::Label* cellText(const std::string& text, std::uint32_t color = kTextBlack, bool bold = false) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_halign(Gtk::ALIGN_START);
  label->set_valign(Gtk::ALIGN_START);
  label->set_line_wrap(true);
  label->set_xalign(0);
  ui::setWidgetCss(*label, "color: " + ui::cssColor(color) + ";" + (bold ? " font-weight: bold;" : ""));
  return label;
}

Gtk::Grid* tableGrid() {
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_homogeneous(true);
  return grid;
}

// A header row that stays put over a body that scrolls.
Gtk::Widget* panel(const std::vector<std::string>& headers, std::uint32_t headerColor, Gtk::Grid& body) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* head = tableGrid();
  for (std::size_t i = 0; i < headers.size(); ++i)
    head->attach(*cell(*cellText(headers[i], ui::kWhiteColor, true), headerColor), static_cast<int>(i), 0);
  box->pack_start(*head, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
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
  auto* left = _deviceTable();
  auto* right = _groupTable();
  left->set_valign(Gtk::ALIGN_FILL);
  right->set_valign(Gtk::ALIGN_FILL);
  pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*right, Gtk::PACK_EXPAND_WIDGET);
}

std::string ProperList::getDisplayName(const DeviceRecord& device) {
  for (const char* key : {"name", "macAddress"}) {
    const std::string text = textOr(device, key, "");
    if (!text.empty()) return text;
  }
  return "Unknown Device";
}

Gtk::Widget* ProperList::_deviceTable() {
  auto* body = tableGrid();
  const std::string inactive = maybeOr("ProperList.inactive", "inactive");
  int row = 0;
  for (const auto& device : devices) {
    if (!device) continue;
    const std::string display = getDisplayName(*device);

    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* open = Gtk::manage(new Gtk::Button());
    open->set_relief(Gtk::RELIEF_NONE);
    open->set_image(*ui::themeIcon("emblem-system-symbolic", 16, kIconGrey));
    ui::nameControl(*open, display);
    open->signal_clicked().connect([this, device] {
      if (onOpenDevice)
        onOpenDevice(_context, textOr(*device, "macAddress", ""), textOr(*device, "name", ""), device);
    });
    first->pack_start(*open, Gtk::PACK_SHRINK);
    first->pack_start(*cellText(display), Gtk::PACK_EXPAND_WIDGET);
    body->attach(*cell(*first), 0, row);

    // Only a record without the key says "no group"; an empty name stays empty.
    auto group = device->find("group");
    const std::string groupText = group == device->end() ? maybeOr("ProperList.noGroup", "no group")
                                                         : textOr(*device, "group", "");
    body->attach(*cell(*cellText(groupText)), 1, row);

    const std::string stream = textOr(*device, "stream", "");
    body->attach(*cell(*cellText(stream, stream == inactive ? ui::kBrandColor : kTextBlack)), 2, row);
    ++row;
  }
  return panel({maybeOr("ProperList.deviceName", "Device Name"), maybeOr("ProperList.group", "Group"),
                maybeOr("ProperList.stream", "Stream")},
               ui::kGreenColor, *body);
}

Gtk::Widget* ProperList::_groupTable() {
  auto* body = tableGrid();
  int row = 0;
  for (const auto& [name, members] : groups) {
    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    first->pack_start(*ui::themeIcon("emblem-system-symbolic", 16, kIconGrey), Gtk::PACK_SHRINK);
    first->pack_start(*cellText(name), Gtk::PACK_EXPAND_WIDGET);
    body->attach(*cell(*first), 0, row);
    body->attach(*cell(*cellText(std::to_string(members.size()))), 1, row);
    std::string names;
    for (const auto& member : members) {
      if (!member) continue;
      if (!names.empty()) names += "\n";
      names += getDisplayName(*member);
    }
    body->attach(*cell(*cellText(names)), 2, row);
    ++row;
  }
  return panel({maybeOr("ProperList.groupName", "Group Name"), maybeOr("ProperList.deviceCount", "Device Count"),
                maybeOr("ProperList.devicesInGroup", "Devices in Group")},
               ui::kBrandColor, *body);
}

}  // namespace sv
