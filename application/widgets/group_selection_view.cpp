/*
 * Shows a list of groups, lets the user mark one and runs the caller's asynchronous action with
 * its id. A click goes to _select, which stores the id; OK starts _confirm, which holds the card
 * busy until the action ends. Both change just _selected and _busy, and _refresh derives the
 * widgets' look from those two, so a change to either must be followed by _refresh. The card does
 * not close itself: that is left to the caller's two callbacks.
 */
#include "widgets/group_selection_view.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

constexpr const char* kCheckIcon = "object-select-symbolic";
constexpr ui::LabelLayout kCentredLines{.wrap = true, .centred = true};

}  // namespace

// widthFactor is captured by value because the width function outlives the constructor. A width of
// 1200 with a factor of 0.5 gives 600; the result is at least 1.
GroupSelectionView::GroupSelectionView(std::vector<GroupChoice> groups, OnSelected onSelected,
                                       std::function<void()> onCancel, std::string title, double widthFactor)
    : DialogCard(ui::Tone::success,
                 [widthFactor](int width) { return std::max(1, static_cast<int>(std::lround(width * widthFactor))); }),
      groups_(std::move(groups)),
      onSelected_(std::move(onSelected)),
      onCancel_(std::move(onCancel)) {
  get_style_context()->add_class("sv-dash-picker");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->property_margin() = 20;

  // The header: a blank the width of the cross, the title, the cross.
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  auto* blank = Gtk::manage(new Gtk::Box());
  // Balances the cross on the other side, so that the title is centred on the card and not on the
  // space left of the cross.
  blank->set_size_request(24, 24);
  header->pack_start(*blank, Gtk::PACK_SHRINK);
  auto* heading = ui::makeLabel(title, "sv-dash-picker-title", kCentredLines);
  header->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  cross_ = Gtk::manage(new Gtk::Button());
  cross_->set_relief(Gtk::RELIEF_NONE);
  cross_->add(*ui::themeIcon(kIconClose, 24, "sv-dash-picker-cross"));
  ui::nameControl(*cross_, AppTranslations::tOr("General.close", "Close"));
  cross_->signal_clicked().connect([this] {
    if (!_busy && onCancel_) onCancel_();
  });
  header->pack_start(*cross_, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);

  column->pack_start(*ui::makeLabel(AppTranslations::t("Dashboard.chooseGroup"), "sv-dash-picker-hint", kCentredLines),
                     Gtk::PACK_SHRINK);

  // The box of names, with its busy cover.
  auto* frame = Gtk::manage(new Gtk::EventBox());
  // Asks for the same height with an empty, short or long list, so the card does not change size
  // with the number of groups; -1 leaves the width open.
  frame->set_size_request(-1, 300);
  ui::addClasses(*frame, "sv-dash-picker-list");
  if (groups_.empty()) {
    auto* empty = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    empty->set_valign(Gtk::ALIGN_CENTER);
    empty->pack_start(*ui::themeIcon("action-unavailable-symbolic", 64, "sv-dash-picker-empty-icon"), Gtk::PACK_SHRINK);
    empty->pack_start(*ui::makeLabel(AppTranslations::t("Dashboard.noGroups"), "sv-dash-picker-empty", kCentredLines),
                      Gtk::PACK_SHRINK);
    frame->add(*empty);
  } else {
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* items = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    items->property_margin() = 8;
    for (const GroupChoice& group : groups_) {
      auto* item = Gtk::manage(new Gtk::Button());
      item->set_relief(Gtk::RELIEF_NONE);
      ui::addClasses(*item, "sv-dash-picker-item");
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
      auto* name = ui::makeLabel(group.name, "sv-dash-picker-name", {.xalign = 0});
      // The scroller does not scroll sideways, so a long name would otherwise widen the whole
      // card.
      name->set_ellipsize(Pango::ELLIPSIZE_END);
      row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
      auto* circle = Gtk::manage(new Gtk::EventBox());
      circle->set_size_request(20, 20);
      circle->set_valign(Gtk::ALIGN_CENTER);
      ui::addClasses(*circle, "sv-dash-picker-mark");
      circle->add(*ui::themeIcon(kCheckIcon, 14, "sv-dash-check-on-fill"));
      row->pack_start(*circle, Gtk::PACK_SHRINK);
      item->add(*row);
      if (auto acc = item->get_accessible()) acc->set_name(group.name);
      // A copy for the handler. It holds the id and not the name, so that the right one of two
      // groups with the same name is picked.
      const std::string id = group.id;
      item->signal_clicked().connect([this, id] { _select(id); });
      items->pack_start(*item, Gtk::PACK_SHRINK);
      // Both vectors grow once per group in this loop, so index i means the same group in groups_,
      // items_ and itemLabels_. _refresh relies on that; with no groups both stay empty and its
      // loop does nothing.
      items_.emplace_back(item, circle);
      itemLabels_.push_back(name);
    }
    scroller->add(*items);
    frame->add(*scroller);
  }
  listLayer_.add(*frame);
  auto* cover = Gtk::manage(new Gtk::EventBox());
  ui::addClasses(*cover, "sv-dash-picker-cover");
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(36, 36);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  ui::addClasses(*spinner, "sv-dash-picker-spinner");
  spinner->start();
  cover->add(*spinner);
  // The order matters: show_all() does nothing on a widget whose no-show-all flag is set. The
  // spinner is made visible first, then the flag keeps the cover out of a parent's show_all(), and
  // _refresh shows it when needed.
  cover->show_all();
  cover->set_no_show_all(true);
  cover->hide();
  listLayer_.add_overlay(*cover);
  busyCover_ = cover;
  column->pack_start(listLayer_, Gtk::PACK_SHRINK);

  auto* okRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  okRow->set_halign(Gtk::ALIGN_CENTER);
  okSpinner_.set_size_request(20, 20);
  ui::addClasses(okSpinner_, "sv-dash-spinner-on-fill");
  okSpinner_.set_no_show_all(true);
  okRow->pack_start(okSpinner_, Gtk::PACK_SHRINK);
  okRow->pack_start(okLabel_, Gtk::PACK_SHRINK);
  ok_.add(*okRow);
  ui::addClasses(ok_, "sv-dash-picker-ok");
  ui::addClasses(okLabel_, "sv-dash-picker-ok-label");
  if (auto acc = ok_.get_accessible()) acc->set_name("OK");
  ok_.set_halign(Gtk::ALIGN_CENTER);
  // These checks let _confirm read _selected without testing it and keep two confirmations from
  // running at once. scope_ holds the running task.
  ok_.signal_clicked().connect([this] {
    if (!_selected || _busy) return;
    scope_.spawn(_confirm(), "group picker");
  });
  column->pack_start(ok_, Gtk::PACK_SHRINK);
  body().pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // Brings the widgets into their first state: nothing marked, OK insensitive, no spinner and no
  // cover.
  _refresh();
}

// Lets a _confirm still waiting for the caller's action see that the card has gone.
GroupSelectionView::~GroupSelectionView() { liveness_.kill(); }

// Clicking the marked item again keeps it marked; there is no way back to no choice. While busy
// the choice is frozen, so the mark stays on the group being confirmed.
void GroupSelectionView::_select(const std::string& id) {
  if (_busy) return;
  _selected = id;
  _refresh();
}

// Sets the look anew from _selected and _busy and keeps no state of its own, so calling it more
// often than needed does no harm.
void GroupSelectionView::_refresh() {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // With ids a, b and c and b selected, the second item alone is marked. Without a selection the
    // first test fails and the optional is not read.
    const bool chosen = _selected && *_selected == groups_[i].id;
    Gtk::Widget* circle = items_[i].second;
    ui::switchClass(*circle, chosen, "sv-dash-picker-mark-chosen");
    // The cast holds because the constructor stores an EventBox here, which is a Gtk::Bin; its
    // child is the check icon. Opacity keeps a show_all() from revealing unmarked checks.
    if (Gtk::Widget* check = static_cast<Gtk::Bin*>(circle)->get_child()) check->set_opacity(chosen ? 1.0 : 0.0);
    if (auto acc = items_[i].first->get_accessible())
      acc->set_description(chosen ? AppTranslations::t("Accessibility.selected") : "");
    items_[i].first->set_sensitive(!_busy);
    ui::switchClass(*itemLabels_[i], _busy, "sv-dash-picker-name-busy");
  }
  cross_->set_sensitive(!_busy);
  ok_.set_sensitive(_selected.has_value() && !_busy);
  // The label and the spinner take turns inside the OK button, and the spinner is stopped while
  // hidden so that it does not animate unseen.
  okLabel_.set_visible(!_busy);
  okSpinner_.set_visible(_busy);
  if (_busy)
    okSpinner_.start();
  else
    okSpinner_.stop();
  busyCover_->set_visible(_busy);
}

// Expects _selected to be set, which the OK handler has checked. It sets busy first, so that the
// items, the cross and OK are locked before the caller's action starts.
Task<void> GroupSelectionView::_confirm() {
  const AliveToken alive = liveness_.token();
  _busy = true;
  _refresh();
  const std::string id = *_selected;
  try {
    if (onSelected_) {
      Task<void> chosen = onSelected_(id);
      co_await chosen;
    }
  } catch (...) {
    // A failed action leaves the card usable again with its choice kept, provided it still exists.
    // The exception then goes on to whoever runs this task.
    if (isAlive(alive)) {
      _busy = false;
      _refresh();
    }
    throw;
  }
  // The caller's action may have closed the dialog, and with it this card. After that no member
  // may be touched, not even to clear _busy.
  if (!isAlive(alive)) co_return;
  _busy = false;
  _refresh();
}

}  // namespace sv
