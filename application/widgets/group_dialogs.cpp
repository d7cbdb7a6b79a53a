/*
 * Lets the user name a new group and tick devices for it, then stores the group.
 * showAddGroupDialog opens the dialog with a CreateGroupCard as its content and waits until it has
 * closed. The card keeps the name field and one tick per offered device; its create button checks
 * the name, asks GroupsService for an id, puts the group into the shared DeviceGroups and then
 * tells the caller. That request can outlast the card, so the coroutine copies what it needs
 * before it suspends and checks a liveness token before it touches the card again.
 */
#include "widgets/group_dialogs.hpp"

#include <algorithm>
#include <cmath>

#include "platform/log.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/edit_dialog.hpp"

namespace sv {
namespace {

Gtk::Label* styled(const std::string& text, const char* classes) {
  return ui::makeLabel(text, classes, {.xalign = 0, .wrap = true});
}

// The create-group card: its state lives as long as the dialog.
class CreateGroupCard : public DialogCard {
 public:
  // The card takes 45% of the width it is given, 1000 giving 450, and at least 1. offered_ must
  // stay declared before selected_: selected_ takes its size from the member, since the parameter
  // has been moved from by then.
  CreateGroupCard(DeviceList offered, DeviceAssignmentSummary summary, std::shared_ptr<DeviceGroups> groups,
                  GroupDialogs::GroupsUpdated onGroupsUpdated, std::shared_ptr<ui::DialogHandle> handle,
                  ui::PageContext context)
      : DialogCard(ui::Tone::success,
                   [](int width) { return std::max(1, static_cast<int>(std::lround(width * 0.45))); }),
        offered_(std::move(offered)),
        selected_(offered_.size(), false),
        groups_(std::move(groups)),
        onGroupsUpdated_(std::move(onGroupsUpdated)),
        handle_(handle),
        context_(std::move(context)) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->property_margin() = 20;
    column->set_margin_top(16);
    auto* heading = styled(AppTranslations::t("Dashboard.createGroup"), "sv-dash-create-heading");
    heading->set_margin_end(40);
    column->pack_start(*heading, Gtk::PACK_SHRINK);
    // The buttons hold the handle weakly, so a click handler neither keeps the dialog alive nor
    // fails once it has gone: lock() then gives null and nothing happens.
    std::weak_ptr<ui::DialogHandle> weak = handle;
    addCloseCross(
        [weak] {
          if (auto h = weak.lock()) h->close();
        },
        handle);

    name_.set_placeholder_text(AppTranslations::t("General.groupName"));
    if (auto acc = name_.get_accessible()) acc->set_name(AppTranslations::t("General.groupName"));
    // The first edit after a failure clears the message; with no message shown, typing skips the
    // work. The empty braces make a null optional, which hides the label, where an empty string
    // would show a blank one.
    name_.signal_changed().connect([this] {
      if (error_.get_visible()) setError({});
    });
    // Enter in the name field goes through the button's own clicked signal, so both take one path.
    // The sensitivity test makes Enter do nothing while a create is running.
    name_.signal_activate().connect([this] {
      if (createButton_ && createButton_->get_sensitive()) createButton_->clicked();
    });
    handle->setInitialFocus(&name_);
    column->pack_start(name_, Gtk::PACK_SHRINK);
    error_.set_xalign(0);
    // Keeps a show_all() on a parent from revealing the label, so that setError alone decides when
    // it is seen.
    error_.set_no_show_all(true);
    error_.get_style_context()->add_class("sv-dash-create-error");
    name_.get_style_context()->add_class("sv-dash-create-name");
    column->pack_start(error_, Gtk::PACK_SHRINK);
    setError({});

    // Both counts come from the caller's summary and stay as they were when the dialog opened;
    // ticking devices does not change them.
    column->pack_start(
        *styled(groupDialogCountLine(summary.assignedCount, GroupDialogCount::inGroups), "sv-dash-create-assigned"),
        Gtk::PACK_SHRINK);
    column->pack_start(*styled(groupDialogCountLine(summary.unassignedCount, GroupDialogCount::availableToAdd),
                               "sv-dash-create-available"),
                       Gtk::PACK_SHRINK);
    column->pack_start(*styled(AppTranslations::t("GroupInfoCard.addOtherDevices"), "sv-dash-create-strong"),
                       Gtk::PACK_SHRINK);

    auto* box = Gtk::manage(new Gtk::ScrolledWindow());
    box->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    box->set_min_content_height(120);
    if (offered_.empty()) {
      auto* none = ui::makeLabel(AppTranslations::t("GroupDialog.noUnassignedDevices"), "sv-dash-create-none");
      box->add(*none);
    } else {
      auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
      // The index ties a row to offered_[i] and selected_[i], and the row's handlers keep it.
      // Neither vector may be resized or reordered while the rows exist.
      for (std::size_t i = 0; i < offered_.size(); ++i) rows->pack_start(*buildRow(i), Gtk::PACK_SHRINK);
      box->add(*rows);
    }
    column->pack_start(*box, Gtk::PACK_EXPAND_WIDGET);

    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    buttons->set_homogeneous(true);
    auto* cancel = Gtk::manage(new DialogButton(kIconClose, AppTranslations::t("General.cancel"), ui::Tone::brand));
    cancel->signal_clicked().connect([weak] {
      if (auto h = weak.lock()) h->close();
    });
    buttons->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
    auto* create =
        Gtk::manage(new DialogButton(kIconCheck, AppTranslations::t("General.createGroup"), ui::Tone::success));
    // A borrowed pointer: the managed button belongs to the box it is packed into. It is kept for
    // setCreating and for Enter in the name field.
    createButton_ = create;
    // The user's action: a group created after the dialog closed is still
    // stored, and a failure told on the page shown.
    create->signal_clicked().connect([this] { ui::runUserAction("group create", validateAndCreateGroup()); });
    buttons->pack_start(*create, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*buttons, Gtk::PACK_SHRINK);
    body().pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  // Turns the tokens already handed out dead, which is how a create still waiting for its answer
  // learns that the members are gone.
  ~CreateGroupCard() override { liveness_.kill(); }

  // Refuses a second run, a blank name and a name already taken, all before any state changes.
  // Then it waits for the service and ends in one of three ways: stored and closed, failed with
  // the card gone, or failed with the card still there to try again.
  Task<void> validateAndCreateGroup() {
    if (creating_) co_return;
    // The trimmed name is the one compared and stored: " Kitchen " becomes "Kitchen", and a name
    // of blanks alone counts as empty.
    const std::string name = trimWhitespace(name_.get_text().raw());
    if (name.empty()) {
      setError(AppTranslations::t("GroupDialog.enterGroupName"));
      co_return;
    }
    if (groups_ && groups_->hasGroupWithName(name)) {
      setError(AppTranslations::t("GroupDialog.groupNameExists"));
      co_return;
    }
    std::vector<std::string> macs;
    // Collects the addresses in the order offered: with three devices and ticks true, false, true,
    // the first and the third go in.
    for (std::size_t i = 0; i < offered_.size(); ++i)
      if (selected_[i]) macs.push_back(offered_[i] ? textOf(*offered_[i], "macAddress") : std::string());
    // From here to the co_await, the members needed later are copied into locals. The coroutine
    // frame keeps those alive, while the card may be destroyed during the wait.
    const AliveToken alive = liveness_.token();
    std::shared_ptr<DeviceGroups> groups = groups_;
    GroupDialogs::GroupsUpdated onGroupsUpdated = onGroupsUpdated_;
    std::weak_ptr<ui::DialogHandle> weak = handle_;
    const ui::PageContext context = context_;
    // Set before suspending, so that a second click or Enter finds creating_ true and the button
    // insensitive.
    setCreating(true);
    std::string id;
    try {
      // On an exception id keeps its initial empty value, so a thrown error and an empty answer
      // share the failure path below.
      id = co_await GroupsService::addGroup(name, macs);
    } catch (const std::exception& e) {
      devLog(std::string("Error creating group: ") + e.what());
    }
    // This branch uses locals alone, so it also works when the card has gone. The button is left
    // insensitive on purpose of order: the dialog closes next, and no second create can slip in
    // before that.
    if (!id.empty() && groups) {
      // The group is added before the callback runs, so the callback already sees it in `groups`.
      groups->addOrUpdateGroup(id, DeviceGroup(name, macs));
      if (onGroupsUpdated) onGroupsUpdated(groups);
      if (auto h = weak.lock()) h->close();
      co_return;
    }
    // With the card gone there is no error label left to write to, so the failure goes to the
    // snack bar of the page now shown, if that page has one.
    if (!isAlive(alive)) {
      if (auto* bars = ui::shownPage(context).snackBars())
        bars->show(ui::SnackBarSpec{AppTranslations::t("GroupDialog.createGroupFailed"), ui::Tone::error});
      co_return;
    }
    // The button comes back before the message is shown, with the name and the ticks untouched, so
    // the user can try again at once.
    setCreating(false);
    setError(AppTranslations::t("GroupDialog.createGroupFailed"));
  }

 private:
  // Builds one device row from offered_[i]. The title falls back from the name to the address and
  // then to the translated "unknown" text, so a row is not left without a label.
  Gtk::Widget* buildRow(std::size_t i) {
    // Stands in for a null entry. r may refer to this local, so the handlers below capture the
    // index and must not capture r.
    const DeviceRecord empty = DeviceRecord::object();
    const DeviceRecord& r = offered_[i] ? *offered_[i] : empty;
    std::string mac = textOf(r, "macAddress");
    if (mac.empty()) mac = AppTranslations::t("GroupDialog.unknown");
    std::string title = textOf(r, "name");
    if (title.empty()) title = mac;
    // A selectable row: a check box to the keyboard and screen readers,
    // with its checked state; the circle draws that state.
    auto* row = Gtk::manage(new Gtk::ToggleButton());
    row->set_relief(Gtk::RELIEF_NONE);
    row->get_style_context()->add_class("sv-dash-create-row");
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* dot = Gtk::manage(new Gtk::EventBox());
    dot->set_size_request(10, 10);
    dot->set_valign(Gtk::ALIGN_CENTER);
    const bool online = connectedOf(r);
    ui::addClasses(*dot, online ? "sv-dash-create-dot sv-dash-create-dot-online" : "sv-dash-create-dot");
    line->pack_start(*dot, Gtk::PACK_SHRINK);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->pack_start(*styled(title, "sv-dash-create-strong"), Gtk::PACK_SHRINK);
    // A nameless device already has its address as the title, so the second line would repeat it.
    if (title != mac) texts->pack_start(*styled("MAC: " + mac, "sv-dash-mac-line"), Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* circle = Gtk::manage(new Gtk::EventBox());
    circle->set_size_request(22, 22);
    circle->set_valign(Gtk::ALIGN_CENTER);
    circle->get_style_context()->add_class("sv-dash-create-mark");
    auto* check = ui::themeIcon(kIconCheck, 14, "sv-dash-check-on-fill");
    circle->add(*check);
    line->pack_start(*circle, Gtk::PACK_SHRINK);
    row->add(*line);
    // Done before signal_toggled is connected, so setting the first state does not run the
    // handler.
    row->set_active(selected_[i]);
    if (auto acc = row->get_accessible()) {
      acc->set_role(Atk::ROLE_CHECK_BOX);
      acc->set_name(title);
      // What the dot and the second line show.
      const std::string state = TranslationKey(online ? "Accessibility.online" : "Accessibility.offline").tr();
      acc->set_description(title != mac ? "MAC: " + mac + ", " + state : state);
    }
    auto paint = [this, i, circle, check] {
      ui::switchClass(*circle, selected_[i], "sv-dash-create-mark-chosen");
      // Opacity instead of hide(), because a show_all() on a parent would bring a hidden check
      // back on an unticked row.
      check->set_opacity(selected_[i] ? 1 : 0);
    };
    paint();
    // Toggling a device leaves an error shown: only typing clears it.
    row->signal_toggled().connect([this, i, paint, row] {
      // The toggle button holds the true state; selected_ mirrors it for paint and for
      // validateAndCreateGroup.
      selected_[i] = row->get_active();
      paint();
    });
    return row;
  }

  // A null text hides the label and removes the field's error look; a text shows both and moves
  // the focus to the name field.
  void setError(std::optional<std::string> text) {
    error_.set_text(text.value_or(""));
    error_.set_visible(text.has_value());
    // The field to mend, with the cursor where it was: nothing selected,
    // nothing scrolled.
    if (text && !name_.has_focus()) gtk_entry_grab_focus_without_selecting(name_.gobj());
    ui::switchClass(name_, text.has_value(), "sv-dash-create-name-error");
  }

  // The flag stops a second run inside the coroutine, and the insensitive button stops clicks and
  // Enter. The two must change together.
  void setCreating(bool on) {
    creating_ = on;
    if (createButton_) createButton_->set_sensitive(!on);
  }

  DeviceList offered_;
  std::vector<bool> selected_;
  std::shared_ptr<DeviceGroups> groups_;
  GroupDialogs::GroupsUpdated onGroupsUpdated_;
  std::weak_ptr<ui::DialogHandle> handle_;
  ui::PageContext context_;
  Gtk::Entry name_;
  Gtk::Label error_;
  Gtk::Button* createButton_ = nullptr;
  bool creating_ = false;
  Liveness liveness_;

 protected:
  // GTK may ask for the height with or without a width, so both overrides pass through fit and
  // give the same limits.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    DialogCard::get_preferred_height_vfunc(minimum, natural);
    fit(minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    DialogCard::get_preferred_height_for_width_vfunc(width, minimum, natural);
    fit(minimum, natural);
  }

 private:
  // At least 400 high and at most 0.8 of the window; in a low window the
  // ceiling wins.
  void fit(int& minimum, int& natural) const {
    // A height of 0 means the window size is not known yet, and 600 serves until then. In a window
    // 900 high the ceiling is 720: a natural height of 300 becomes 400, and 1000 becomes 720.
    const int ceiling = windowHeight() > 0 ? static_cast<int>(windowHeight() * 0.8) : 600;
    // std::clamp needs a lower bound no greater than the upper one. The minimum can exceed the
    // ceiling in a low window, hence the inner max; the minimum then wins.
    natural = std::clamp(std::max(natural, 400), minimum, std::max(minimum, ceiling));
  }
};

}  // namespace

// The number is put in front here, so the translated forms carry just the words after it, in the
// form the count asks for.
std::string groupDialogCountLine(long long count, GroupDialogCount kind) {
  const PluralForms forms = kind == GroupDialogCount::inGroups ? PluralForms{.one = "GroupDialog.devicesInGroupsOne",
                                                                             .few = "GroupDialog.devicesInGroupsFew",
                                                                             .many = "GroupDialog.devicesInGroups"}
                                                               : PluralForms{.one = "GroupDialog.availableToAddOne",
                                                                             .few = "GroupDialog.availableToAddFew",
                                                                             .many = "GroupDialog.availableToAdd"};
  return std::to_string(count) + " " + AppTranslations::plural(count, forms);
}

Task<void> GroupDialogs::showAddGroupDialog(ui::PageContext context, DeviceList offeredDevices,
                                            DeviceAssignmentSummary summary, std::shared_ptr<DeviceGroups> groups,
                                            GroupsUpdated onGroupsUpdated) {
  // A page no longer shown gets no dialog; the task then completes at once and onGroupsUpdated is
  // not called.
  if (!context.isShown()) co_return;
  ui::DialogSpec spec;
  spec.barrierDismissible = false;
  spec.accessibleName = AppTranslations::t("Dashboard.createGroup");
  // Captures by value, so the builder owns its copies whenever the dialog host calls it. The
  // handle comes in as a parameter, and the card stores it weakly.
  spec.content = [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    return Gtk::manage(new CreateGroupCard(offeredDevices, summary, groups, onGroupsUpdated, handle, context));
  };
  try {
    // Opening and waiting both sit inside the try, so an error from either is logged and the
    // caller's task still completes normally.
    Task<void> dialog = showDialogOn(context, std::move(spec));
    co_await dialog;
  } catch (const std::exception& e) {
    devLog(std::string("Error in add group dialog: ") + e.what());
  }
}

}  // namespace sv
