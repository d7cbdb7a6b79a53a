/*
 * Draws the tiles of the groups page and runs the menu behind them. The builders make a tile in
 * grid or list form, look up the group's devices and hand all of it to GroupTile::update, which
 * reduces it to a GroupFace and redraws when that has changed. Painting, the button's place and
 * the tap test share the same measures, so a change to one must reach the others. The button leads
 * through openOptions to the options menu, which closes before a rename, a device change or the
 * delete question follows.
 */
#include "widgets/group_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "services/device_assignment.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

namespace {

constexpr const char* kSettingsIcon = "emblem-system-symbolic";
constexpr const char* kIconEdit = "document-edit-symbolic";
constexpr const char* kIconDevices = "audio-speakers-symbolic";

// Vertical measures of the dark band at the foot of a grid tile, from its top edge down to the
// options icon.
struct GridBand {
  double top, nameY, nameLine, dividerY, iconY, iconSize;
};

GridBand gridBandFor(int w, int h) {
  GridBand b{};
  const double pad = 0.03 * w, gap = 0.025 * w;
  b.nameLine = std::ceil(0.08 * w * 1.3);
  b.iconSize = 0.12 * w;
  // The parts scale with the width, except for the 2 pixels of the divider. The height just moves
  // the band down. A part added here must also be added to the positions below.
  const double height = pad + b.nameLine + gap + 2 + gap + b.iconSize + pad;
  b.top = h - height;
  b.nameY = b.top + pad;
  b.dividerY = b.nameY + b.nameLine + gap;
  b.iconY = b.dividerY + 2 + gap;
  return b;
}

// One entry of the options menu: an icon and a label, named by the label.
Gtk::Button* menuEntry(const std::string& icon, const std::string& text, std::function<void()> onClick) {
  auto* b = Gtk::manage(new Gtk::Button());
  b->set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  row->pack_start(*ui::themeIcon(icon, 22, "sv-dash-menu-icon"), Gtk::PACK_SHRINK);
  auto* label = ui::makeLabel(text, "sv-dash-menu-label", {.xalign = 0});
  // The menu does not scroll sideways, so a long translation is shortened instead of widening the
  // card.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  b->add(*row);
  if (auto acc = b->get_accessible()) acc->set_name(text);
  b->get_style_context()->add_class("sv-dash-menu-entry");
  b->signal_clicked().connect(std::move(onClick));
  return b;
}

// The card of the options menu: its width follows the window's shape, and
// its entries scroll when the window is too low for them.
class GroupOptionsCard : public DialogCard {
 public:
  // The base class receives this lambda before scroller_ and entries_ are built, so it must not
  // use them. In a window 1200 by 800 the inset is 400 on either side and the card 400 wide.
  GroupOptionsCard()
      : DialogCard(ui::Tone::success, [this](int width) {
          return std::max(1, width - 2 * GroupTileBuilders::menuInset(width, windowHeight()));
        }) {
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Lets the scroller ask for the full height of its entries, up to the maximum set below;
    // without it a short menu would already scroll.
    scroller_.set_propagate_natural_height(true);
    scroller_.add(entries_);
    entries_.set_margin_top(44);
    entries_.set_margin_bottom(16);
    entries_.set_margin_start(16);
    entries_.set_margin_end(16);
    body().pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  }
  Gtk::Box& entries() { return entries_; }

 protected:
  // Leaves 48 pixels of the window free: a height of 600 gives 552. Below 168 the limit stays at
  // 120, so that some entries can still be seen.
  void onWindowSizeChanged(int, int height) override { scroller_.set_max_content_height(std::max(120, height - 48)); }
  void on_realize() override {
    DialogCard::on_realize();
    // Sets the limit for a window whose size is known before any change is reported. A height of 0
    // means not known yet, and the limit is then left to onWindowSizeChanged.
    if (windowHeight() > 0) scroller_.set_max_content_height(std::max(120, windowHeight() - 48));
  }

 private:
  Gtk::ScrolledWindow scroller_;
  Gtk::Box entries_{Gtk::ORIENTATION_VERTICAL, 4};
};

}  // namespace

std::string GroupFace::countText() const {
  return std::to_string(online) + "/" + std::to_string(total) + " " + devicesText;
}

DeviceList groupMembers(const DeviceGroup& group, const DeviceList& devices) {
  // Only the devices matter here, so the helper gets no groups.
  return DeviceAssignmentHelper(std::make_shared<DeviceGroups>(), devices).getFullDeviceInfo(group.devices);
}

// The total counts the devices the group lists, not the members found. A group of three with two
// found, both online, reads "2/3". Null members are skipped.
GroupFace groupFaceOf(const std::string& id, const DeviceGroup& group, const DeviceList& members) {
  GroupFace f;
  f.id = id;
  f.name = group.name;
  f.total = static_cast<int>(group.devices.size());
  for (const auto& m : members)
    if (m && connectedOf(*m)) ++f.online;
  // After "online/total" the noun follows the total: "1/1 device",
  // "2/3 devices". Polish reads "x/y" as "x z y", which takes the genitive:
  // "1/1 urządzenia", "2/3 urządzeń"; not the view's title.
  f.devicesText = AppTranslations::plural(
      f.total,
      {.one = "Dashboard.devicesOfGroupOne", .few = "Dashboard.devicesOfGroupFew", .many = "Dashboard.devicesOfGroup"});
  return f;
}

// ---------------------------------------------------------------------------
// Group tile

GroupTile::GroupTile(bool listForm) : list_(listForm) {
  // The menu key does what the options button does, so the menu can be reached without a pointer.
  onMenuKey = [this] { openOptions(); };
  // Reads the fields at the time of the tap, so update can replace them without connecting the
  // action again.
  onTap = [this] {
    if (actions_.onOpenGroup) actions_.onOpenGroup(context_, face_.id, group_ ? group_->name : std::string(), members_);
  };
}

// The context, actions, group and members are replaced on every call, even when nothing visible
// has changed, so that a later tap or menu works with current data. The face decides just about
// the texts and the redraw.
void GroupTile::update(ui::PageContext context, const std::string& id, DeviceGroupPtr group, DeviceList members,
                       GroupTileActions actions) {
  context_ = std::move(context);
  actions_ = std::move(actions);
  // Must come before the moves below, since it reads both the group and the members. A null group
  // is treated as one without name or devices.
  GroupFace face = groupFaceOf(id, group ? *group : DeviceGroup("", {}), members);
  group_ = std::move(group);
  members_ = std::move(members);
  // hasFace_ sends the first call through even if the new face equals a default one; otherwise the
  // accessible texts and the button would not be set.
  if (hasFace_ && face == face_) return;
  face_ = std::move(face);
  hasFace_ = true;
  // Found again by its id: two groups may share a name.
  ui::setFocusKey(*this, "group-" + face_.id);
  // The count a list row shows, and how many members are online, which
  // the grid tile's picture does not tell.
  std::string description;
  if (list_) {
    if (!face_.name.empty()) description = "ID: " + face_.id + ", ";
    description += face_.countText() + ", ";
  }
  description += TranslationKey("Accessibility.onlineCount", {{"online", face_.online}, {"total", face_.total}}).tr();
  // A grid tile shows no name for a group without one; a screen reader
  // still needs something to call it by.
  setAccessibleText(face_.title(), description);
  // Set again with each new face, because the button's spoken name contains the group's title.
  setButton(TranslationKey("Accessibility.groupOptions", {{"name", face_.title()}}).tr(), [this] { openOptions(); });
  queue_draw();
}

// The menu is a coroutine and needs the page's spawn to run it; without one, the call does
// nothing.
void GroupTile::openOptions() {
  if (!actions_.spawn) return;
  auto rename = actions_.onRename;
  GroupTileBuilders::MenuRename renameThis;
  // The id is copied into the wrapper, so a rename reaches the group the menu was opened for, even
  // if the tile has been updated since. Without a rename action the wrapper stays empty, which the
  // menu checks.
  if (rename)
    renameThis = [rename, id = face_.id](const ui::PageContext& ctx, DeviceList members, const std::string& name) {
      rename(ctx, std::move(members), id, name);
    };
  actions_.spawn(GroupTileBuilders::showGroupOptionsMenu(context_, group_, members_, std::move(renameThis),
                                                         actions_.onManageDevices, actions_.onDelete));
}

// A list row has a fixed height: the box, padding above and below, and 1 pixel for the divider. A
// grid tile follows its width: 220 gives 200.
int GroupTile::heightForWidth(int width) const {
  if (list_) return kListRowPad + kListRowBox + kListRowPad + 1;
  return static_cast<int>(std::lround(width / 1.1));
}

// In the grid the button is the icon with 4 pixels added on all sides. On a tile 200 by 182 the
// icon is 24 wide at 88, 152, and the button 32 wide at 84, 148.
Gdk::Rectangle GroupTile::buttonRect(int w, int h) const {
  if (list_) {
    const int side = listSideSpace();
    return {w - side - kListRowButton, kListRowPad + (kListRowBox - kListRowButton) / 2, kListRowButton,
            kListRowButton};
  }
  const GridBand b = gridBandFor(w, h);
  const int size = static_cast<int>(std::lround(b.iconSize)) + 8;
  return {static_cast<int>(std::lround(w / 2.0 - size / 2.0)), static_cast<int>(std::lround(b.iconY)) - 4, size, size};
}

// Measures the band with the tile's current size, as the painting does. On a grid tile 200 by 182
// a tap at y 100 counts and one at y 120 does not; a list row takes taps at any height.
bool GroupTile::tapsAt(double, double y) const {
  // The grid tile's band is not a place to tap.
  return list_ || y < gridBandFor(get_allocated_width(), get_allocated_height()).top;
}

void GroupTile::paint(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  if (list_)
    paintList(cr, w, h);
  else
    paintGrid(cr, w, h);
}

void GroupTile::paintGrid(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  // The clip comes first, so that the picture and the band drawn over it both follow the rounded
  // corners. The radius grows with the width and stops at 12, reached at 150.
  roundedRect(cr, 0, 0, w, h, std::min(12.0, 0.08 * w));
  cr->clip();
  drawPicture(cr, "assets/images/grupa.png", 0, 0, w, h, true);
  const GridBand b = gridBandFor(w, h);
  ui::setSourceColour(cr, ui::palette::withAlpha(ui::palette::kBlack, 0x99));
  cr->rectangle(0, b.top, w, h - b.top);
  cr->fill();
  // The layout is limited to 92% of the width, which keeps a long name off the edges. Half of what
  // the name line leaves over goes above the text.
  auto name = layoutText(face_.name, 0.08 * w, Pango::WEIGHT_BOLD, static_cast<int>(w * 0.92));
  int tw = 0, th = 0;
  name->get_pixel_size(tw, th);
  drawCentred(cr, name, w / 2.0, b.nameY + (b.nameLine - th) / 2.0, ui::palette::kWhite);
  ui::setSourceColour(cr, ui::palette::withAlpha(ui::palette::kWhite, 0xB3));
  cr->rectangle(w * 0.35, b.dividerY, w * 0.3, 2);
  cr->fill();
  // Rounded in the same way as in buttonRect, so that the icon sits in the middle of the area that
  // takes the click.
  const int size = static_cast<int>(std::lround(b.iconSize));
  drawIcon(cr, kSettingsIcon,
           {static_cast<int>(std::lround(w / 2.0 - size / 2.0)), static_cast<int>(std::lround(b.iconY)), size, size},
           size, ui::palette::kWhite);
}

// Works inwards from both ends: the picture badge on the left, the button on the right, the count
// beside the button. The name gets what is left between them, so the count must be measured before
// the texts are drawn.
void GroupTile::paintList(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  // In a narrow row the side space shrinks until two boxes fit beside it, down to 0.
  const int side = std::min(listSideSpace(), std::max(0, (w - 2 * kListRowBox) / 2));
  // The badge: the group picture on the brand blue.
  roundedRect(cr, side, kListRowPad, kListRowBox, kListRowBox, 10);
  ui::setSourceColour(cr, ui::palette::kBrand);
  cr->fill();
  drawPicture(cr, "assets/images/device-group.png", side + 9, kListRowPad + 9, kListRowBox - 18, kListRowBox - 18,
              false);

  const Gdk::Rectangle button = buttonRect(w, h);
  // The count may take up to a third of the row. Its layout is then narrowed to the measured text,
  // in Pango units, so that the pill fits it closely.
  auto count = layoutText(face_.countText(), 12, Pango::WEIGHT_BOLD, std::max(1, w / 3));
  int cw = 0, ch = 0;
  count->get_pixel_size(cw, ch);
  count->set_width(cw * PANGO_SCALE);
  // Adds 10 pixels left and right and 5 above and below: a text of 60 by 14 gives a pill of 80 by
  // 24. Half the height as radius makes the ends round.
  const double badgeW = cw + 20, badgeH = ch + 10;
  const double badgeX = button.get_x() - 8 - badgeW, badgeY = kListRowPad + (kListRowBox - badgeH) / 2;
  roundedRect(cr, badgeX, badgeY, badgeW, badgeH, badgeH / 2);
  // Green from the first member online, grey when none is.
  ui::setSourceColour(cr, face_.online >= 1 ? ui::palette::kGreen : ui::palette::kGrey500);
  cr->fill();
  drawAt(cr, count, badgeX + 10, badgeY + 5, ui::palette::kWhite);

  const int textX = side + kListRowBox + 16;
  // Keeps 12 pixels clear before the pill. In a very narrow row the difference can fall below
  // zero, so the width is held at 1 or more.
  const int textW = std::max(1, static_cast<int>(badgeX) - 12 - textX);
  drawListRowTexts(cr, face_.title(), face_.name.empty() ? std::string() : "ID: " + face_.id, textX, textW,
                   ui::palette::kNeutral12);

  drawIcon(cr, kSettingsIcon, button, 22, ui::palette::kSlate);
  drawListRowDivider(cr, side, w, h);
}

// ---------------------------------------------------------------------------
// Add-group tile

AddGroupTile::AddGroupTile(bool listForm) : list_(listForm) { refresh(); }

// Can be called again after a change of language; an unchanged title returns early. It asks for a
// new size and not just a redraw, because a title that wraps changes the height of the list form.
void AddGroupTile::refresh() {
  std::string title = AppTranslations::t("Dashboard.createGroup");
  if (title == title_) return;
  title_ = std::move(title);
  setAccessibleText(title_, "");
  queue_resize();
}

int AddGroupTile::heightForWidth(int width) const {
  if (!list_) return static_cast<int>(std::lround(width / 1.1));
  const int side = listSideSpace();
  // What is left for the title after the side space, 18 of padding at either end, the 40 of the
  // picture and the 12 between them. paint subtracts the same amounts, so the title wraps there as
  // it was measured here.
  const int textW = std::max(1, width - 2 * side - 2 * 18 - 40 - 12);
  auto title = measureText(title_, 16, Pango::WEIGHT_BOLD, textW, false, 2);
  int tw = 0, th = 0;
  title->get_pixel_size(tw, th);
  // The taller of picture and title sets the height: a title 20 high gives 84, one 48 high gives
  // 92.
  return 2 + 16 + std::max(40, th) + 16 + 2 + 8;
}

void AddGroupTile::paint(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  if (!list_) {
    const double radius = std::min(12.0, 0.08 * w);
    // Inset by 1 on all sides, so that the outline is not cut off at the tile's edge.
    drawOutlinedBox(cr, 1, 1, w - 2, h - 2, radius);
    auto title = layoutText(title_, 0.08 * w, Pango::WEIGHT_BOLD, static_cast<int>(w * 0.9), false, 2);
    int tw = 0, th = 0;
    title->get_pixel_size(tw, th);
    const double pic = 0.4 * w, gap = 0.04 * w;
    // Centres picture, gap and title as one block. For 200 by 182 and a title 22 high: picture 80,
    // gap 8, so y is 36 and the title starts at 124.
    const double y = (h - pic - gap - th) / 2;
    drawPicture(cr, "assets/images/add_group.svg", (w - pic) / 2, y, pic, pic, false);
    drawCentred(cr, title, w / 2.0, y + pic + gap, ui::palette::kBrand);
    return;
  }
  const auto [side, boxW, boxH] = drawListAddBox(cr, w, h);
  const int textW = std::max(1, static_cast<int>(boxW) - 2 * 18 - 40 - 12);
  auto title = layoutText(title_, 16, Pango::WEIGHT_BOLD, textW, false, 2);
  int tw = 0, th = 0;
  title->get_pixel_size(tw, th);
  // Narrows the layout to the text itself. Otherwise the unused width would count as part of the
  // row, and picture and title would sit off centre.
  title->set_width(tw * PANGO_SCALE);
  title->set_alignment(Pango::ALIGN_LEFT);
  const double rowW = 40 + 12 + tw;
  // With a box 300 wide and a title of 100 the row is 152, so it starts 74 inside the box; the
  // title follows 52 further on, after the picture and its gap.
  const double x = side + (boxW - rowW) / 2;
  drawPicture(cr, "assets/images/add_group.svg", x, (boxH - 40) / 2, 40, 40, false);
  drawAt(cr, title, x + 52, (boxH - th) / 2, ui::palette::kBrand);
}

// ---------------------------------------------------------------------------
// Builders

GroupTile* GroupTileBuilders::buildGroupGridTile(ui::PageContext context, const std::string& id, DeviceGroupPtr group,
                                                 DeviceList devices, GroupTileActions actions) {
  auto* tile = Gtk::manage(new GroupTile(false));
  // Looks up the members before the group pointer is moved into update. A null group has no
  // members.
  DeviceList members = group ? groupMembers(*group, devices) : DeviceList{};
  tile->update(std::move(context), id, std::move(group), std::move(members), std::move(actions));
  return tile;
}

GroupTile* GroupTileBuilders::buildGroupListTile(ui::PageContext context, const std::string& id, DeviceGroupPtr group,
                                                 DeviceList devices, GroupTileActions actions) {
  auto* tile = Gtk::manage(new GroupTile(true));
  DeviceList members = group ? groupMembers(*group, devices) : DeviceList{};
  tile->update(std::move(context), id, std::move(group), std::move(members), std::move(actions));
  return tile;
}

AddGroupTile* GroupTileBuilders::buildAddGroupButton(std::function<void()> onTap) {
  auto* tile = Gtk::manage(new AddGroupTile(false));
  tile->onTap = std::move(onTap);
  return tile;
}

AddGroupTile* GroupTileBuilders::buildAddGroupButtonList(std::function<void()> onTap) {
  auto* tile = Gtk::manage(new AddGroupTile(true));
  tile->onTap = std::move(onTap);
  return tile;
}

// A window higher than wide gets the smaller inset, as it has less width to spare: 900 by 1600
// gives 200, 1200 by 800 gives 400. A square window counts as wide, and fractions are cut off.
int GroupTileBuilders::menuInset(int windowWidth, int windowHeight) {
  return static_cast<int>(windowHeight > windowWidth ? windowWidth / 4.5 : windowWidth / 3.0);
}

Task<void> GroupTileBuilders::showGroupOptionsMenu(ui::PageContext context, DeviceGroupPtr group, DeviceList members,
                                                   MenuRename onRename, std::function<void()> onManageDevices,
                                                   std::function<void()> onDelete) {
  Task<void> menu = _showDesktopGroupOptionsMenu(std::move(context), std::move(group), std::move(members),
                                                 std::move(onRename), std::move(onManageDevices), std::move(onDelete));
  co_await menu;
}

Task<void> GroupTileBuilders::_showDesktopGroupOptionsMenu(ui::PageContext context, DeviceGroupPtr group,
                                                           DeviceList members, MenuRename onRename,
                                                           std::function<void()> onManageDevices,
                                                           std::function<void()> onDelete) {
  // Copied now for the rename callback and the delete question; a null group gives an empty name.
  const std::string name = group ? group->name : std::string();
  // The delete entry's question opens once the menu has gone.
  auto deleteChosen = std::make_shared<bool>(false);
  ui::DialogSpec spec;
  spec.barrierDismissible = true;
  spec.accessibleName = TranslationKey("Accessibility.groupOptions", {{"name", name}}).tr();
  spec.content = [=](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    auto* card = Gtk::manage(new GroupOptionsCard());
    auto& entries = card->entries();
    entries.pack_start(
        *menuEntry(kIconEdit, AppTranslations::tOr("General.edit", "Edit Group Name"), handle->closeThen([=] {
          if (onRename) onRename(context, members, name);
        })),
        Gtk::PACK_SHRINK);
    entries.pack_start(*menuEntry(kIconDevices, "Manage Devices", handle->closeThen([=] {
      if (onManageDevices) onManageDevices();
    })),
                       Gtk::PACK_SHRINK);
    // Just sets the flag, which the dialog's content and this coroutine share through the pointer;
    // a plain bool captured by value would change a copy. The question itself is asked below.
    entries.pack_start(*menuEntry(kIconDeleteOutline, AppTranslations::tOr("General.delete", "Delete Group"),
                                  handle->closeThen([deleteChosen] { *deleteChosen = true; })),
                       Gtk::PACK_SHRINK);
    std::weak_ptr<ui::DialogHandle> weak = handle;
    card->addCloseCross(
        [weak] {
          if (auto h = weak.lock()) h->close();
        },
        handle);
    return card;
  };
  Task<void> menu = showDialogOn(context, std::move(spec));
  co_await menu;
  // Closing the menu by the cross, by a click beside it or through another entry leaves the flag
  // false, and no question follows.
  if (!*deleteChosen) co_return;
  Task<void> question = _showDeleteGroupConfirmation(context, name, onDelete);
  co_await question;
}

Task<void> GroupTileBuilders::_showDeleteGroupConfirmation(ui::PageContext context, std::string groupName,
                                                           std::function<void()> onDelete) {
  // The name goes into the question so that the highlight has something to
  // mark and the user sees which group goes.
  std::string title =
      AppTranslations::tOr(TranslationKey("GroupInfoCard.deleteGroupConfirmTitle", {{"name", groupName}}),
                           "Czy na pewno chcesz usunąć grupę\n" + groupName + "?");
  std::string subtitle = AppTranslations::tOr("GroupInfoCard.deleteGroupConfirmMessage",
                                              "Grupa zostanie usunięta, ale urządzenia pozostaną\nna Twoim koncie.");
  // The group's name is passed separately as well, as the part of the title to mark. The wrapper
  // lets the caller leave out onDelete: a confirmed question then simply closes.
  Task<void> question = ConfirmationPopupUtils::showDeleteConfirmation(
      std::move(context), ui::Tone::success, std::move(subtitle), std::move(title), groupName,
      [onDelete = std::move(onDelete)] {
        if (onDelete) onDelete();
      },
      0.5);
  co_await question;
}

}  // namespace sv
