/*
 * Splits devices into a group's members and devices of no group, shows them as two lists, and
 * animates a device from one to the other on a press. A press on a tile goes through _onPress to
 * _move, which updates the records at once and leaves the visible work to timers: the old row
 * slides out, the new list scrolls, then the device pulses. Tiles hold no pulse state; they ask
 * the editor for it by MAC while drawing. Timers and callbacks hold raw pointers to rows and
 * parts, so reset and release cancel them before those pointers go stale.
 */
#include "widgets/device_management_view.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "translations/translation.hpp"
#include "widgets/tile_view.hpp"

namespace sv {
namespace {

// These times depend on one another. The scroll waits 300 ms so that the 220 ms insertion is over
// and the new row has its full height when the scroll range is read. The device pulse waits 400
// ms, by which time the scroll has begun and the old row, gone after 200 ms, no longer draws.
constexpr std::int64_t kSectionPulseMs = 250;
constexpr std::int64_t kRemovalMs = 200;
constexpr std::int64_t kInsertionMs = 220;
constexpr std::int64_t kScrollDelayMs = 300;
constexpr std::int64_t kScrollMs = 400;
constexpr std::int64_t kPulseDelayMs = 400;
constexpr std::int64_t kDevicePulseMs = 3000;
constexpr std::int64_t kPulseReleaseMs = 100;

// Fast at first, slow at the end: t = 0.5 gives 1 - 0.5^3 = 0.875. The clamp keeps a late tick
// from overshooting.
double easeOutCubic(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return 1 - std::pow(1 - t, 3);
}

// Does not clamp t; callers pass a fraction from 0 to 1.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

// The MAC is the key by which presses, pulses and arrival marks find their device, so records
// without one share the key "".
std::string managementMacOf(const DeviceRecord& record) { return textOf(record, "macAddress", ""); }

// Membership of the given group is tested first, so a device that this group and another both list
// still counts as a member. A null group gives two empty lists, not a full list of available
// devices. Records are copied, so the editor's lists do not share them with the caller's.
ManagementLists formManagementLists(const DeviceList& devices, const DeviceGroup* group, const DeviceGroups& groups) {
  ManagementLists out;
  if (!group) return out;
  const std::set<std::string> members(group->devices.begin(), group->devices.end());
  // Every MAC any group lists, gathered once: asking the model per device
  // walks all the groups for each, which a large account cannot afford.
  std::unordered_set<std::string_view> listed;
  // The set holds views into the groups' own strings, which is sound because the groups are const
  // here and outlive this call.
  for (const auto& [id, listing] : groups.groups)
    if (listing) listed.insert(listing->devices.begin(), listing->devices.end());
  for (const auto& record : devices) {
    if (!record) continue;
    const std::string mac = managementMacOf(*record);
    if (members.count(mac))
      out.inGroup.push_back(std::make_shared<DeviceRecord>(*record));
    else if (!listed.count(mac))
      out.available.push_back(std::make_shared<DeviceRecord>(*record));
  }
  return out;
}

// Grows to 1.1, holds, dips to 0.95 and settles at 1.0, each piece starting at the value where the
// one before ended. For example p = 0.165 is halfway up the first piece and gives 1.05. Changing a
// breakpoint means changing the divisor of its piece too, or the scale jumps.
double devicePulseScale(double p) {
  p = std::clamp(p, 0.0, 1.0);
  if (p < 0.33) return lerp(1.0, 1.1, p / 0.33);
  if (p < 0.43) return 1.1;
  if (p < 0.76) return lerp(1.1, 0.95, (p - 0.43) / 0.33);
  return lerp(0.95, 1.0, (p - 0.76) / 0.24);
}

double devicePulseGlow(double v) {
  if (v < 0.1) return 10 * v;
  if (v > 0.9) return 10 * (1 - v);
  return 0.3;
}

double scrollTargetFor(int index, double visibleHeight, double maxOffset) {
  // The item's top less half the view plus half a tile. Item 5 in a 300 px view gives 360 - 150 +
  // 36 = 246; item 0 gives -114, which the clamp turns into 0.
  const double target = index * double(DeviceManagementEditor::kTileHeight) - visibleHeight / 2 +
                        DeviceManagementEditor::kTileHeight / 2.0;
  // The inner max matters when the list is shorter than its view: std::clamp needs an upper bound
  // no smaller than the lower one.
  return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

// ---------------------------------------------------------------------------
// The parts

// The box of one list, drawn at the scale of its section pulse.
class DeviceManagementEditor::SectionBox : public Gtk::EventBox {
 public:
  SectionBox(DeviceManagementEditor& owner, std::uint32_t color) : owner_(owner), color_(color) {
    set_visible_window(false);
    set_app_paintable(true);
  }
  ui::TickAnimation pulse{kSectionPulseMs, ui::easeInOutCurve};

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The pulse adds at most 5 percent. sectionScale repeats this formula, so the two must change
    // together.
    const double s = 1.0 + 0.05 * pulse.curved();
    cr->save();
    // Moving the origin to the middle and back makes the box grow evenly on all sides. The restore
    // before the base draw leaves the children at their normal size; only the background pulses.
    cr->translate(w / 2, h / 2);
    cr->scale(s, s);
    cr->translate(-w / 2, -h / 2);
    ui::roundedRectPath(cr, 0, 0, w, h, 12);
    ui::setSourceColour(cr, color_);
    cr->fill();
    cr->restore();
    return Gtk::EventBox::on_draw(cr);
  }

 private:
  DeviceManagementEditor& owner_;
  std::uint32_t color_;
};

// One of the two lists with its widgets and animation state. The editor holds it by pointer, so
// its address stays fixed and callbacks may keep a reference to it.
struct DeviceManagementEditor::Part {
  Part(DeviceManagementEditor& owner, bool inGroup, std::uint32_t color) : inGroup(inGroup), box(owner, color) {}
  bool inGroup;
  DeviceList records;
  std::vector<Gtk::Revealer*> rows;  // parallel to records
  // MACs inserted so recently that their first frame may not have been drawn; _move adds them and
  // clears them again from an idle callback.
  std::set<std::string> arriving;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label title;
  SectionBox box;
  Gtk::Stack stack;
  Gtk::Label empty;
  Gtk::ScrolledWindow scroller;
  Gtk::Box items{Gtk::ORIENTATION_VERTICAL, 0};
  ui::TickAnimation scroll{kScrollMs, ui::easeInOutCurve};
  // The ends of the current scroll, set when the scroll starts and read on each of its ticks.
  double scrollFrom = 0, scrollTo = 0;
  Timer scrollTimer;
};

// One device: a white card with its status dot, name, MAC line and the
// control that moves it across; drawn at its pulse's scale and sliding in
// when it arrives.
class DeviceManagementEditor::Tile : public Gtk::EventBox {
 public:
  Tile(DeviceManagementEditor& owner, bool inGroup, const DeviceRecord& record, bool arriving)
      : owner_(owner), inGroup_(inGroup), mac_(managementMacOf(record)) {
    set_visible_window(false);
    set_app_paintable(true);
    // scrollTargetFor computes with the same height, so a tile of another size would make the
    // scroll miss the middle.
    set_size_request(-1, kTileHeight);
    const std::string name = textOf(record, "name", "Unknown Device");
    const bool connected = connectedOf(record);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_margin_start(20);
    row->set_margin_end(16);
    row->set_margin_top(6);
    row->set_margin_bottom(6);
    auto* dot = Gtk::manage(new Gtk::DrawingArea());
    dot->set_size_request(12, 12);
    dot->set_valign(Gtk::ALIGN_CENTER);
    // The state is captured by value because the tile keeps no record. A change of connection
    // shows only once the tile is built anew.
    dot->signal_draw().connect([connected](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->arc(6, 6, 6, 0, 2 * M_PI);
      ui::setSourceColour(cr, connected ? ui::palette::kGreen : ui::palette::kStone);
      cr->fill();
      return true;
    });
    row->pack_start(*dot, Gtk::PACK_SHRINK);
    const std::string state = ui::nameStatusDot(*dot, connected);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* title = ui::makeLabel(name, "sv-dash-member-name", {.xalign = 0});
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    auto* macLine = ui::makeLabel(owner.style_.macPrefix + mac_, "sv-dash-mac-line", {.xalign = 0});
    macLine->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*macLine, Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    control_.set_relief(Gtk::RELIEF_NONE);
    control_.set_valign(Gtk::ALIGN_CENTER);
    control_.add(*ui::themeIcon(inGroup ? owner.style_.removeIcon : "list-add-symbolic", 24, "sv-dash-member-move"));
    ui::nameControl(control_,
                    (inGroup ? GroupManagementText::removeDevice(name) : GroupManagementText::addDevice(name)).tr());
    // The dot is no Tab stop: the control tells its device's state too.
    control_.get_accessible()->set_description(state);
    // The press passes the MAC and not an index, since indexes shift whenever a device leaves the
    // list.
    control_.signal_clicked().connect([this] { owner_._onPress(inGroup_, mac_); });
    row->pack_start(control_, Gtk::PACK_SHRINK);
    add(*row);
    if (arriving) {
      arrival_ = std::make_unique<ui::TickAnimation>(kInsertionMs, linearCurveFn());
      arrival_->onTick = [this](double) { queue_draw(); };
      arrival_->attach(*this);
      arrival_->forward();
    }
  }
  ~Tile() override {
    // The tick callback captures this, so it has to be detached before the tile is gone.
    if (arrival_) arrival_->detach();
  }

  const std::string& mac() const { return mac_; }
  bool inGroup() const { return inGroup_; }
  // A tile leaving its list keeps its look with the control disabled.
  void leave() { control_.set_sensitive(false); }
  Gtk::Button& control() { return control_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    double glow = 0;
    // The pulse belongs to the editor and not to the tile, so it is looked up again on each draw.
    double scale = owner_._pulseScaleOf(mac_, &glow);
    double dy = 0;
    if (arrival_) {
      // At t = 0 a 72 px tile is drawn 21.6 px off its place. Its scale goes from 0.96 past full
      // size to 1.02 and back, and at the end both corrections are neutral: offset 0 and factor
      // 1.0. That is why the finished animation can stay in place.
      const double t = arrival_->value();
      // Into the group from below, out of it from above.
      dy = (inGroup_ ? 0.3 : -0.3) * h * (1 - easeOutCubic(t));
      const double e = ui::easeOutCurve(t);
      scale *= e < 0.6 ? lerp(0.96, 1.02, e / 0.6) : lerp(1.02, 1.0, (e - 0.6) / 0.4);
    }
    cr->save();
    cr->translate(w / 2, h / 2 + dy);
    cr->scale(scale, scale);
    cr->translate(-w / 2, -h / 2);
    // The card is inset from the allocation to leave room for the shadow and the glow: 400 by 72
    // px gives a card of 384 by 64.
    const double x = 8, y = 4, bw = w - 16, bh = h - 8;
    // The soft shadow, and the blue one while a pulse glows.
    ui::roundedRectPath(cr, x, y + 2, bw, bh, 16);
    ui::setSourceColour(cr, ui::palette::kBlack, 0.08);
    cr->fill();
    // Drawn before the white card and 2 px larger on each side, so just its rim shows. The second,
    // weaker glow below comes after the children and tints the whole card.
    if (glow > 0) {
      ui::roundedRectPath(cr, x - 2, y - 2, bw + 4, bh + 4, 18);
      ui::setSourceColour(cr, ui::palette::kBrand, 0.5 * glow);
      cr->fill();
    }
    ui::roundedRectPath(cr, x, y, bw, bh, 16);
    ui::setSourceColour(cr, ui::palette::kWhite);
    cr->fill();
    // Called inside the transformed context so that the labels and the button move and scale with
    // the card.
    Gtk::EventBox::on_draw(cr);
    if (glow > 0) {
      ui::roundedRectPath(cr, x, y, bw, bh, 16);
      ui::setSourceColour(cr, ui::palette::kBrand, 0.2 * glow);
      cr->fill();
    }
    cr->restore();
    // The children are already drawn, so the signal must stop here or they would be drawn a second
    // time.
    return true;
  }

 private:
  static std::function<double(double)> linearCurveFn() { return ui::linearCurve; }
  DeviceManagementEditor& owner_;
  bool inGroup_;
  std::string mac_;
  Gtk::Button control_;
  std::unique_ptr<ui::TickAnimation> arrival_;
};

// ---------------------------------------------------------------------------
// The editor

DeviceManagementEditor::DeviceManagementEditor(ManagementStyle style, ManagementLists lists)
    : Gtk::Box(style.card ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, 16), style_(std::move(style)) {
  // The parameter was moved into style_ in the initialiser list, so the body reads the member. The
  // tiles built by reset read it as well.
  const std::uint32_t boxColor = style_.card ? ui::palette::kNeutral91 : ui::palette::kWhite;
  // Index 0 is the group's list and index 1 the available one; the lookups by inGroup elsewhere
  // rely on this.
  parts_[0] = std::make_unique<Part>(*this, true, boxColor);
  parts_[1] = std::make_unique<Part>(*this, false, boxColor);
  if (style_.card) set_size_request(-1, 400);
  set_homogeneous(true);
  for (auto& p : parts_) {
    Part& part = *p;
    part.title.set_text(part.inGroup ? style_.inGroupTitle : style_.availableTitle);
    part.title.set_xalign(0);
    part.title.set_ellipsize(Pango::ELLIPSIZE_END);
    part.title.get_style_context()->add_class("sv-dash-members-title");
    part.column.pack_start(part.title, Gtk::PACK_SHRINK);
    part.empty.set_text(part.inGroup ? style_.emptyInGroup : style_.emptyAvailable);
    part.empty.set_line_wrap(true);
    part.empty.set_justify(Gtk::JUSTIFY_CENTER);
    part.empty.get_style_context()->add_class("sv-dash-members-empty");
    part.scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    part.scroller.add(part.items);
    // A card grows with its content between 150 and 350 px and scrolls beyond that. At 72 px a
    // tile plus 12 px of margins, four tiles take 300 px and fit, while five take 372 and scroll.
    // Without the card the box expands to fill its share instead.
    if (style_.card) {
      part.scroller.set_propagate_natural_height(true);
      part.scroller.set_min_content_height(150);
      part.scroller.set_max_content_height(350);
      part.stack.set_size_request(-1, 150);
    }
    part.items.set_margin_top(6);
    part.items.set_margin_bottom(6);
    part.stack.add(part.empty, "empty");
    part.stack.add(part.scroller, "list");
    part.box.add(part.stack);
    part.column.pack_start(part.box, style_.card ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
    pack_start(part.column, Gtk::PACK_EXPAND_WIDGET);
    part.box.pulse.attach(part.box);
    // The value is 1 at the end of the forward run but 0 at the end of the way back, so the
    // reversal happens once and the pulse comes to rest.
    part.box.pulse.onTick = [this, &part](double) {
      part.box.queue_draw();
      // Forward, then back.
      if (!part.box.pulse.running() && part.box.pulse.value() >= 1.0) part.box.pulse.reverse();
    };
    part.scroll.attach(part.scroller);
    part.scroll.onTick = [&part](double v) {
      part.scroller.get_vadjustment()->set_value(lerp(part.scrollFrom, part.scrollTo, v));
    };
  }
  reset(std::move(lists));
}

DeviceManagementEditor::~DeviceManagementEditor() {
  // The idle callback left by _move is not held in any timer here, so release cannot cancel it.
  // Killing the liveness first makes it skip the part it points to.
  liveness_.kill();
  release();
}

void DeviceManagementEditor::reset(ManagementLists lists) {
  // Pending steps name rows that are about to go.
  pending_.clear();
  for (auto& p : parts_) {
    Part& part = *p;
    // The raw pointers in rows refer to these children, so both are cleared together before new
    // rows are built.
    ui::dropChildren(part.items);
    part.rows.clear();
    part.arriving.clear();
    part.records = part.inGroup ? std::move(lists.inGroup) : std::move(lists.available);
    // Built with arriving false: after a reset the rows stand in place at once, without sliding
    // in.
    for (const auto& record : part.records) part.rows.push_back(_buildItem(part, record, false));
    _showRows(part);
  }
}

const DeviceList& DeviceManagementEditor::inGroup() const { return parts_[0]->records; }
const DeviceList& DeviceManagementEditor::available() const { return parts_[1]->records; }
Gtk::ScrolledWindow& DeviceManagementEditor::scroller(bool inGroup) { return parts_[inGroup ? 0 : 1]->scroller; }

std::vector<std::string> DeviceManagementEditor::inGroupMacs() const {
  std::vector<std::string> out;
  out.reserve(parts_[0]->records.size());
  for (const auto& r : parts_[0]->records) out.push_back(managementMacOf(*r));
  return out;
}

double DeviceManagementEditor::sectionScale(bool inGroup) const {
  return 1.0 + 0.05 * parts_[inGroup ? 0 : 1]->box.pulse.curved();
}

bool DeviceManagementEditor::arriving(bool inGroup, const std::string& mac) const {
  return parts_[inGroup ? 0 : 1]->arriving.count(mac) > 0;
}

void DeviceManagementEditor::_showRows(Part& part) {
  // A stack shows only a child that is visible itself.
  part.empty.show();
  part.scroller.show_all();
  // _move takes the leaving row out of rows at once but calls this for its list only after the
  // slide, so the last tile is seen leaving before the empty text appears.
  part.stack.set_visible_child(part.records.empty() && part.rows.empty() ? "empty" : "list");
}

Gtk::Revealer* DeviceManagementEditor::_buildItem(Part& part, const DeviceRecordPtr& record, bool arriving) {
  auto* revealer = Gtk::manage(new Gtk::Revealer());
  revealer->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  // An arriving row starts closed, is shown, and only then told to open, since the change from
  // closed to open is what produces the slide. Other rows start open with no duration.
  revealer->set_transition_duration(arriving ? kInsertionMs : 0);
  revealer->set_reveal_child(!arriving);
  revealer->add(*Gtk::manage(new Tile(*this, part.inGroup, *record, arriving)));
  part.items.pack_start(*revealer, Gtk::PACK_SHRINK);
  revealer->show_all();
  if (arriving) revealer->set_reveal_child(true);
  return revealer;
}

void DeviceManagementEditor::_onPress(bool inGroup, const std::string& mac) {
  Part& part = *parts_[inGroup ? 0 : 1];
  // Finds the current index by MAC; with duplicates the first match moves. The loop must end after
  // the move because the move erases from the list it walks. The MAC may be a reference into the
  // pressed tile, which stays valid here because that tile is dropped later by a timer.
  for (std::size_t i = 0; i < part.records.size(); ++i) {
    if (managementMacOf(*part.records[i]) != mac) continue;
    if (inGroup)
      moveInToOut(mac, static_cast<int>(i));
    else
      moveOutToIn(mac, static_cast<int>(i));
    return;
  }
}

void DeviceManagementEditor::moveOutToIn(const std::string& mac, int index) {
  _move(*parts_[1], *parts_[0], mac, index);
}
void DeviceManagementEditor::moveInToOut(const std::string& mac, int index) {
  _move(*parts_[0], *parts_[1], mac, index);
}

// The index chooses the record while the MAC names its arrival mark and pulse, so the two must
// belong to the same device. An index out of range leaves everything as it was, without even a
// section pulse.
void DeviceManagementEditor::_move(Part& from, Part& to, const std::string& mac, int index) {
  if (index < 0 || index >= static_cast<int>(from.records.size())) return;
  _triggerPulse(to);

  // Records and rows lose the same index together, which keeps them parallel. The row stays a
  // child of the list until its slide is over.
  DeviceRecordPtr record = from.records[index];
  from.records.erase(from.records.begin() + index);
  Gtk::Revealer* leaving = from.rows[index];
  from.rows.erase(from.rows.begin() + index);
  bool hadFocus = false;
  if (auto* tile = dynamic_cast<Tile*>(leaving->get_child())) {
    // Read before leave(), because disabling a focused control can take the focus from it.
    hadFocus = tile->control().is_focus();
    tile->leave();
  }
  leaving->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  leaving->set_transition_duration(kRemovalMs);
  leaving->set_reveal_child(false);
  Part* source = &from;
  _later(kRemovalMs, [this, source, leaving] {
    ui::dropChild(source->items, *leaving);
    _showRows(*source);
  });

  // The device is appended, so the old size is its index: with 5 devices present it becomes item
  // 5. This is the index the scroll aims at.
  const int n = static_cast<int>(to.records.size());
  to.records.push_back(record);
  to.arriving.insert(mac);
  to.rows.push_back(_buildItem(to, record, true));
  _showRows(to);
  // The keyboard follows the device it moved, to its control in the new
  // list.
  if (hadFocus)
    if (auto* tile = dynamic_cast<Tile*>(to.rows.back()->get_child())) tile->control().grab_focus();
  _scrollToNewItem(to, n);
  _later(kPulseDelayMs, [this, mac] { _startDevicePulseEffect(mac); });

  // The arrival look belongs to the frame that inserted the device.
  Part* dest = &to;
  const AliveToken alive = liveness_.token();
  auto leaveArriving = [dest, mac, alive] {
    if (isAlive(alive)) dest->arriving.erase(mac);
  };
  // When mapped, the mark is cleared in an idle after the next frame tick, and returning false
  // makes the tick callback run once. An unmapped editor may get no frame at all, so there the
  // idle is queued directly.
  if (get_mapped()) {
    add_tick_callback([leaveArriving](const Glib::RefPtr<Gdk::FrameClock>&) {
      Glib::signal_idle().connect_once(leaveArriving);
      return false;
    });
  } else {
    Glib::signal_idle().connect_once(leaveArriving);
  }
}

void DeviceManagementEditor::_triggerPulse(Part& part) {
  // Starting from 0 lets a second move during a pulse replay it from the beginning.
  part.box.pulse.setValue(0);
  part.box.pulse.forward();
}

void DeviceManagementEditor::_scrollToNewItem(Part& part, int index) {
  Part* target = &part;
  // The position is read when the timer fires and not when it is set, so it includes the new row
  // and any scrolling done in between.
  part.scrollTimer = Timer::oneShot(kScrollDelayMs, [target, index] {
    if (!target->scroller.get_mapped()) return;
    auto adj = target->scroller.get_vadjustment();
    target->scrollFrom = adj->get_value();
    // The largest offset is the content height less the page: 1000 px of content in a 350 px view
    // can scroll to 650.
    target->scrollTo = scrollTargetFor(index, adj->get_page_size(), adj->get_upper() - adj->get_page_size());
    target->scroll.setValue(0);
    target->scroll.forward();
  });
}

void DeviceManagementEditor::_startDevicePulseEffect(const std::string& mac) {
  // Creates the entry or takes over a running one. The old release timer and controller are
  // stopped first, so a device moved twice in quick succession has one pulse that starts over.
  Pulse& pulse = pulses_[mac];
  pulse.release.cancel();
  if (pulse.controller) pulse.controller->detach();
  pulse.controller = std::make_unique<ui::TickAnimation>(kDevicePulseMs, ui::easeInOutCurve);
  ui::TickAnimation* controller = pulse.controller.get();
  controller->onTick = [this, mac, controller](double) {
    _redrawTiles(mac);
    if (controller->running()) return;
    auto it = pulses_.find(mac);
    // The entry may be gone or hold a newer controller; the pointer comparison keeps an old one
    // from ending its successor's pulse.
    if (it == pulses_.end() || it->second.controller.get() != controller) return;
    it->second.release = Timer::oneShot(kPulseReleaseMs, [this, mac, controller] {
      auto hit = pulses_.find(mac);
      if (hit != pulses_.end() && hit->second.controller.get() == controller) {
        hit->second.controller->detach();
        // Not from inside the controller's own tick: this is a timer.
        pulses_.erase(hit);
        _redrawTiles(mac);
      }
    });
  };
  // Attached to the editor and not to a tile, so the pulse does not depend on the life of one tile
  // widget.
  controller->attach(*this);
  controller->forward();
}

double DeviceManagementEditor::_pulseScaleOf(const std::string& mac, double* glow) const {
  auto it = pulses_.find(mac);
  // Without a pulse the tile draws at its plain size with no glow.
  if (it == pulses_.end() || !it->second.controller) {
    *glow = 0;
    return 1.0;
  }
  const ui::TickAnimation& c = *it->second.controller;
  *glow = devicePulseGlow(c.value());
  return devicePulseScale(c.curved());
}

void DeviceManagementEditor::_redrawTiles(const std::string& mac) {
  // Searches both lists because the device may have been moved back since its pulse began. Rows
  // sliding out are no longer in rows and are skipped.
  for (auto& p : parts_)
    for (Gtk::Revealer* row : p->rows)
      if (auto* tile = dynamic_cast<Tile*>(row->get_child()); tile && tile->mac() == mac) tile->queue_draw();
}

void DeviceManagementEditor::_later(std::int64_t ms, std::function<void()> fn) {
  // Kept until the lists are formed anew or the editor goes, either of
  // which cancels what has not run.
  pending_.push_back(Timer::oneShot(ms, std::move(fn)));
}

// May run twice, once from the owner and again from the destructor: the second pass finds empty
// containers and animations already stopped.
void DeviceManagementEditor::release() {
  pending_.clear();
  for (auto& [mac, pulse] : pulses_) {
    pulse.release.cancel();
    if (pulse.controller) pulse.controller->detach();
  }
  pulses_.clear();
  for (auto& p : parts_) {
    if (!p) continue;
    p->scrollTimer.cancel();
    p->scroll.stop();
    p->scroll.detach();
    p->box.pulse.stop();
    p->box.pulse.detach();
  }
}

}  // namespace sv
