// The tiles of the groups page, the group options menu and the question
// that deletes a group. Nothing here keeps data or calls the backend: the
// tiles show what they are given and hand every action back.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "widgets/groups_grid_widget.hpp"
#include "widgets/tile_view.hpp"

namespace sv {

// What a group's tile shows.
struct GroupFace {
  std::string id;
  std::string name;  // as stored; may be empty
  int online = 0;    // member records whose "connected" is true
  int total = 0;     // entries of the group's MAC list, unknown and repeated ones too
  std::string devicesText;

  // The list tile's title: the name, else the id.
  const std::string& title() const { return name.empty() ? id : name; }
  // "online/total Devices"
  std::string countText() const;
  bool operator==(const GroupFace&) const = default;
};

// The member records of `group` among `devices` (device-list order), and
// the face they give.
DeviceList groupMembers(const DeviceGroup& group, const DeviceList& devices);
GroupFace groupFaceOf(const std::string& id, const DeviceGroup& group, const DeviceList& members);

// What a group tile's taps and its options menu do.
struct GroupTileActions {
  GroupsGridWidget::OpenGroupAction onOpenGroup;
  GroupsGridWidget::RenameAction onRename;
  std::function<void()> onManageDevices;  // bound to the tile's context, group id and group
  std::function<void()> onDelete;         // bound to the tile's context and group id
  // Runs the options menu in the owner's scope.
  std::function<void(Task<void>)> spawn;
};

class GroupTile : public TileView {
 public:
  explicit GroupTile(bool listForm);
  bool listForm() const { return list_; }
  // Draws again only when the face changed.
  void update(ui::PageContext context, const std::string& id, DeviceGroupPtr group, DeviceList members,
              GroupTileActions actions);
  const GroupFace& face() const { return face_; }
  // Opens the options menu, as the settings button does.
  void openOptions();

 protected:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  int heightForWidth(int width) const override;
  Gdk::Rectangle buttonRect(int width, int height) const override;
  bool tapsAt(double x, double y) const override;

 private:
  void paintGrid(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h);
  void paintList(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h);
  Gdk::Rectangle countBadgeRect(int w, int textWidth) const;
  bool list_;
  bool hasFace_ = false;
  GroupFace face_;
  ui::PageContext context_;
  DeviceGroupPtr group_;
  DeviceList members_;
  GroupTileActions actions_;
};

// The last tile of the groups page, in either form.
class AddGroupTile : public TileView {
 public:
  explicit AddGroupTile(bool listForm);
  bool listForm() const { return list_; }
  // Reads its text again (after a change of language).
  void refresh();

 protected:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  int heightForWidth(int width) const override;

 private:
  bool list_;
  std::string title_;
};

class GroupTileBuilders {
 public:
  // The menu's rename, bound to the tile's group id.
  using MenuRename =
      std::function<void(const ui::PageContext& context, DeviceList members, const std::string& groupName)>;
  static GroupTile* buildGroupGridTile(ui::PageContext context, const std::string& id, DeviceGroupPtr group,
                                       DeviceList devices, GroupTileActions actions);
  static GroupTile* buildGroupListTile(ui::PageContext context, const std::string& id, DeviceGroupPtr group,
                                       DeviceList devices, GroupTileActions actions);
  static AddGroupTile* buildAddGroupButton(std::function<void()> onTap);
  static AddGroupTile* buildAddGroupButtonList(std::function<void()> onTap);

  // The options menu of a group; completes when it (and the delete
  // question it may lead to) has closed.
  static Task<void> showGroupOptionsMenu(ui::PageContext context, DeviceGroupPtr group, DeviceList members,
                                         MenuRename onRename, std::function<void()> onManageDevices,
                                         std::function<void()> onDelete);
  static Task<void> _showDesktopGroupOptionsMenu(ui::PageContext context, DeviceGroupPtr group, DeviceList members,
                                                 MenuRename onRename, std::function<void()> onManageDevices,
                                                 std::function<void()> onDelete);
  static Task<void> _showDeleteGroupConfirmation(ui::PageContext context, std::string groupName,
                                                 std::function<void()> onDelete);
  // The menu's inset from each side of the window: a 4.5th of the width
  // when the window is taller than wide, else a third.
  static int menuInset(int windowWidth, int windowHeight);
};

}  // namespace sv
