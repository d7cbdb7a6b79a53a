/*
 * Builds a dialog card that compares the devices of one kind with a limit and shows how many are
 * to be removed. The constructor lays out the parts once and ends with refresh(), which fills
 * those that depend on the count: the two texts, the device list and the slot for the closing
 * button. refresh() asks inputs_.devicesOfKind for the devices on every run and keeps no list
 * between runs, so the card changes after a deletion only when refresh() is called again. Deleting
 * and upgrading are left to the callbacks in inputs_.
 */
#include "widgets/over_limit_dialog.hpp"

#include <algorithm>

#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr const char* kIconWarning = "dialog-warning-symbolic";
constexpr const char* kIconUpgrade = "go-up-symbolic";
constexpr const char* kIconForward = "go-next-symbolic";
constexpr const char* kIconDelete = "user-trash-symbolic";

Gtk::Label* plainLabel(const std::string& text, const char* classes) {
  return ui::makeLabel(text, classes, {.wrapChars = true});
}

// A filled circle with fixed coordinates, so it does not scale with its allocation. Centring it
// vertically keeps a tall row from stretching the area, which would leave the circle at the top.
class StatusDot : public Gtk::DrawingArea {
 public:
  explicit StatusDot(std::uint32_t color) : color_(color) {
    set_size_request(12, 12);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const Gdk::RGBA c = ui::rgba(color_);
    cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
    // Centre 6,6 and radius 6 make the circle touch all four sides of the 12 by 12 request; a new
    // size must change both lines.
    cr->arc(6, 6, 6, 0, 2 * G_PI);
    cr->fill();
    return true;
  }

 private:
  std::uint32_t color_;
};

}  // namespace

// Takes 24 off each side, then holds the result between 280 and 600. A window of 500 gives 452 and
// one of 1000 gives 600; one of 300 would give 252 and is raised to 280, so in narrow windows the
// minimum wins over the margin.
int OverLimitDialog::cardWidthFor(int windowWidth) { return std::clamp(windowWidth - 48, 280, 600); }

// `inputs` is moved into inputs_ before the body runs, so the body must read inputs_ and not the
// parameter. The handle is kept only as a weak pointer, so this member does not keep it alive.
OverLimitDialog::OverLimitDialog(Inputs inputs, std::shared_ptr<ui::DialogHandle> handle)
    : DialogCard(ui::Tone::brand, [](int w) { return cardWidthFor(w); }), inputs_(std::move(inputs)), handle_(handle) {
  get_style_context()->add_class("sv-dash-limit");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  column->set_margin_top(20);
  column->set_margin_bottom(20);
  column->set_margin_start(20);
  column->set_margin_end(20);

  auto* titleRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  titleRow->set_halign(Gtk::ALIGN_CENTER);
  titleRow->pack_start(*ui::themeIcon(kIconWarning, 28, "sv-dash-limit-warning"), Gtk::PACK_SHRINK);
  titleRow->pack_start(
      *plainLabel(AppTranslations::tOr("DeviceLimitExceeded.title", "Device Limit Exceeded"), "sv-dash-limit-title"),
      Gtk::PACK_SHRINK);
  column->pack_start(*titleRow, Gtk::PACK_SHRINK);

  auto* explanationBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  explanationBox->get_style_context()->add_class("sv-dash-limit-explanation");
  explanation_.set_use_markup(false);
  explanation_.set_line_wrap(true);
  explanation_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  explanation_.set_justify(Gtk::JUSTIFY_CENTER);
  explanation_.get_style_context()->add_class("sv-dash-limit-explanation-text");
  explanationBox->pack_start(explanation_, Gtk::PACK_SHRINK);
  column->pack_start(*explanationBox, Gtk::PACK_SHRINK);

  auto* upgradeBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  upgradeBox->get_style_context()->add_class("sv-dash-limit-upgrade");
  upgradeBox->pack_start(*ui::themeIcon(kIconUpgrade, 24, "sv-dash-limit-upgrade-icon"), Gtk::PACK_SHRINK);
  auto* upgradeTitle = plainLabel(AppTranslations::tOr("DeviceLimitExceeded.upgradeTitle", "Upgrade Your Plan"),
                                  "sv-dash-limit-upgrade-title");
  upgradeTitle->set_xalign(0);
  upgradeBox->pack_start(*upgradeTitle, Gtk::PACK_EXPAND_WIDGET);
  auto* upgrade = Gtk::manage(new DialogButton(
      kIconForward, AppTranslations::tOr("DeviceLimitExceeded.upgradeButton", "Go to Settings"), ui::Tone::brand));
  upgrade->set_valign(Gtk::ALIGN_CENTER);
  // closeThen() gets the upgrade action so that it runs after the close, not from within the open
  // dialog. Without a handle the button is still drawn but does nothing.
  if (handle) upgrade->signal_clicked().connect(handle->closeThen(inputs_.onUpgrade));
  upgradeBox->pack_end(*upgrade, Gtk::PACK_SHRINK);
  column->pack_start(*upgradeBox, Gtk::PACK_SHRINK);

  auto* orRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* ruleLeft = Gtk::manage(new Gtk::Separator());
  auto* ruleRight = Gtk::manage(new Gtk::Separator());
  ruleLeft->set_valign(Gtk::ALIGN_CENTER);
  ruleRight->set_valign(Gtk::ALIGN_CENTER);
  orRow->pack_start(*ruleLeft, Gtk::PACK_EXPAND_WIDGET);
  orRow->pack_start(*plainLabel(AppTranslations::tOr("DeviceLimitExceeded.or", "OR"), "sv-dash-limit-or"),
                    Gtk::PACK_SHRINK);
  orRow->pack_start(*ruleRight, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*orRow, Gtk::PACK_SHRINK);

  removeTitle_.set_use_markup(false);
  removeTitle_.set_xalign(0);
  removeTitle_.get_style_context()->add_class("sv-dash-limit-remove-title");
  column->pack_start(removeTitle_, Gtk::PACK_SHRINK);

  // With no horizontal scrolling the rows have to wrap to the card's width. The list takes its
  // natural height up to 300 and scrolls beyond that, so a short list leaves no blank space and a
  // long one does not stretch the card.
  rowsScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  rowsScroller_.set_propagate_natural_height(true);
  rowsScroller_.set_max_content_height(300);
  rowsScroller_.get_style_context()->add_class("sv-dash-limit-rows");
  column->pack_start(rowsScroller_, Gtk::PACK_EXPAND_WIDGET);
  // Packed empty to hold the place below the list; refresh() puts a button in it or leaves it
  // bare.
  column->pack_start(doneSlot_, Gtk::PACK_SHRINK);

  body().pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // Comes last, once the labels, scroller and slot are in place. rows_ is still null here, which
  // tells refresh() that there is no earlier list to take out.
  refresh();
}

// Can be run any number of times: each run replaces the rows and the closing button instead of
// adding to them.
void OverLimitDialog::refresh() {
  // A missing callback counts as an empty list, so the card then shows the line for no devices.
  const DeviceList devices = inputs_.devicesOfKind ? inputs_.devicesOfKind() : DeviceList{};
  const int count = static_cast<int>(devices.size());
  // Below the count the difference fits the count; a limit of 0 or less
  // counts as none left, so no difference can wrap.
  const long long allowed = std::max(0LL, inputs_.limit);
  // With 5 devices and a limit of 3 this gives 2; with 3 devices and a limit of 3 or more it gives
  // 0.
  remaining_ = count > allowed ? static_cast<int>(count - allowed) : 0;

  const std::string action = AppTranslations::tOr(DeviceLimitExceededText::removeAction(remaining_),
                                                  "remove " + std::to_string(remaining_) + " device(s)");
  // The action phrase is made first because it is placed inside this sentence. For 5 streamers and
  // a limit of 3 the English fallback reads "You currently have 5 streamers, but your plan allows
  // only 3. Please remove 2 device(s) or upgrade your plan."
  explanation_.set_text(AppTranslations::tOr(
      DeviceLimitExceededText::explanation(action, count, inputs_.limit, inputs_.kindLabel),
      "You currently have " + std::to_string(count) + " " + inputs_.kindLabel + ", but your plan allows only " +
          std::to_string(inputs_.limit) + ". Please " + action + " or upgrade your plan."));
  removeTitle_.set_text(AppTranslations::tOr(DeviceLimitExceededText::removeDevicesTitle(remaining_),
                                             "Remove Devices (" + std::to_string(remaining_) + " remaining)"));

  // The scroller takes a single child, so the old list must leave before the new one is added.
  if (rows_) rowsScroller_.remove();
  rows_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  rows_->set_margin_top(8);
  rows_->set_margin_bottom(8);
  rows_->set_margin_start(8);
  rows_->set_margin_end(8);
  if (devices.empty()) {
    auto* none = plainLabel(AppTranslations::tOr("DeviceLimitExceeded.noDevicesToRemove", "No devices to remove"),
                            "sv-dash-limit-none");
    none->set_margin_top(16);
    none->set_margin_bottom(16);
    rows_->pack_start(*none, Gtk::PACK_SHRINK);
  }
  for (const DeviceRecordPtr& device : devices) rows_->pack_start(*buildRow(device), Gtk::PACK_SHRINK);
  rowsScroller_.add(*rows_);
  // New widgets start hidden, and a later refresh() runs when the dialog is already on screen, so
  // the rows must be shown here.
  rows_->show_all();

  // Emptied on each run, so repeated calls leave at most one button. At 4 devices with a limit of
  // 3 the slot stays bare; at 3 the button appears.
  ui::dropChildren(doneSlot_);
  if (count <= inputs_.limit) {
    auto* done = Gtk::manage(new DialogButton(
        "object-select-symbolic", AppTranslations::tOr("DeviceLimitExceeded.done", "Done"), ui::Tone::success));
    // The handle may be gone by the time of a later refresh, hence the lock; the button is then
    // left unconnected. The empty function means nothing runs after the close.
    if (auto handle = handle_.lock()) done->signal_clicked().connect(handle->closeThen({}));
    doneSlot_.pack_start(*done, Gtk::PACK_SHRINK);
    done->show_all();
  }
}

Gtk::Widget* OverLimitDialog::buildRow(const DeviceRecordPtr& device) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->get_style_context()->add_class("sv-dash-limit-row");
  const bool online = connectedOf(*device);
  auto* dot = Gtk::manage(new StatusDot(online ? ui::palette::kGreen : ui::palette::kStone));
  row->pack_start(*dot, Gtk::PACK_SHRINK);
  // The dot's state is also returned as text and reused below as the description of the delete
  // button, so a reader focused on the button hears whether the device is connected.
  const std::string state = ui::nameStatusDot(*dot, online);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  const std::string name = textOf(*device, "name", "Unknown Device");
  auto* nameLabel = plainLabel(name, "sv-dash-limit-device-name");
  nameLabel->set_xalign(0);
  auto* macLabel = plainLabel("MAC: " + textOf(*device, "macAddress", ""), "sv-dash-limit-device-mac");
  macLabel->set_xalign(0);
  texts->pack_start(*nameLabel, Gtk::PACK_SHRINK);
  texts->pack_start(*macLabel, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  auto* remove = Gtk::manage(new Gtk::Button());
  remove->set_image(*ui::themeIcon(kIconDelete, 20, "sv-dash-limit-delete"));
  remove->set_relief(Gtk::RELIEF_NONE);
  remove->set_valign(Gtk::ALIGN_CENTER);
  // Carries the device's name, as the button shows just an icon and would otherwise sound the same
  // in each row.
  const std::string removeName = TranslationKey("Accessibility.deleteDevice", {{"name", name}}).tr();
  remove->set_tooltip_text(removeName);
  if (auto acc = remove->get_accessible()) {
    acc->set_name(removeName);
    acc->set_description(state);
  }
  // The lambda keeps its own `device` pointer because the list it came from is local to refresh().
  // It does not touch the row: the row goes when refresh() next runs without that device.
  remove->signal_clicked().connect([this, device] {
    if (inputs_.onDelete) inputs_.onDelete(device);
  });
  row->pack_end(*remove, Gtk::PACK_SHRINK);
  return row;
}

}  // namespace sv
