/*
 * Builds a card with a column of action buttons for one device, the set depending on whether the
 * device is in a group. The constructor makes each button with entryButton, which ties the press
 * to the dialog handle, and addEntry stacks them with rules in between. The identify widget comes
 * ready-made from the caller and bypasses entryButton, so its press does not close the card from
 * here.
 */
#include "widgets/device_options_menu.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {
namespace {

constexpr const char* kIconEdit = "document-edit-symbolic";
constexpr const char* kIconDelete = "user-trash-symbolic";

// An entry: a flat full-width button with an icon and its label, named by
// the label.
Gtk::Button* entryButton(Gtk::Image* icon, const std::string& label, const std::shared_ptr<ui::DialogHandle>& handle,
                         std::function<void()> action) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  row->pack_start(*ui::makeLabel(label, "sv-dash-device-entry-label", {.xalign = 0}), Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  if (auto acc = button->get_accessible()) acc->set_name(label);
  button->get_style_context()->add_class("sv-dash-device-entry");
  // The action reaches the button through the handle alone, so without a handle a press does
  // nothing.
  if (handle) button->signal_clicked().connect(handle->closeThen(std::move(action)));
  return button;
}

}  // namespace

int DeviceOptionsMenu::cardWidthFor(int windowWidth, int windowHeight) {
  // A square window counts as wide. At 1920 by 1080 the margin is 640 and the card 640 wide; at
  // 450 by 800 the margin is 100 and the card 250. Below 200 the minimum takes over.
  const double margin = windowHeight > windowWidth ? windowWidth / 4.5 : windowWidth / 3.0;
  return std::max(200, static_cast<int>(std::lround(windowWidth - 2 * margin)));
}

DeviceOptionsMenu::DeviceOptionsMenu(DeviceMenuEntries entries, std::shared_ptr<ui::DialogHandle> handle)
    : DialogCard(ui::Tone::success, [this](int w) { return cardWidthFor(w, windowHeight()); }) {
  get_style_context()->add_class("sv-dash-device-menu");
  column_.set_margin_top(36);
  column_.set_margin_bottom(12);

  addEntry(*entryButton(ui::themeIcon(kIconEdit, 20, "sv-dash-device-entry-icon"), AppTranslations::t("General.edit"),
                        handle, entries.onEdit));
  addEntry(*entryButton(ui::themeIcon(kIconDelete, 20, "sv-dash-device-entry-icon"),
                        AppTranslations::t("General.delete"), handle, entries.onDelete));
  // Null leaves the entry out, along with its rule.
  if (entries.identify) addEntry(*entries.identify);
  if (entries.inGroup) {
    addEntry(*entryButton(ui::assetImage("assets/images/leave-group-white.svg", 20, 20, ui::palette::kNeutral25),
                          AppTranslations::t("General.leaveGroup"), handle, entries.onLeaveGroup));
    addEntry(*entryButton(ui::assetImage("assets/images/group-black.svg", 20, 20, ui::palette::kNeutral25),
                          AppTranslations::t("General.goToGroup"), handle, entries.onGoToGroup));
  } else {
    addEntry(*entryButton(ui::assetImage("assets/images/add-to-group.svg", 20, 20, ui::palette::kNeutral25),
                          AppTranslations::t("General.joinGroup"), handle, entries.onJoinGroup));
  }
  body().pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  // An empty action makes the cross just close the menu.
  if (handle) addCloseCross(handle->closeThen({}), handle);
}

void DeviceOptionsMenu::addEntry(Gtk::Widget& entry) {
  // The rule goes before an entry and not after it, so the column neither begins nor ends with
  // one, whichever entries are present.
  if (!column_.get_children().empty()) {
    auto* rule = Gtk::manage(new Gtk::Box());
    rule->set_size_request(-1, 2);
    rule->get_style_context()->add_class("sv-dash-device-menu-rule");
    column_.pack_start(*rule, Gtk::PACK_SHRINK);
  }
  column_.pack_start(entry, Gtk::PACK_SHRINK);
}

}  // namespace sv
