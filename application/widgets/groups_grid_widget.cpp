/*
 * Turns the group collection into tiles and keeps them in step with the widget's inputs. A build
 * walks the group ids in order, reuses the tile that has the same id and form or makes a new one,
 * and puts the add tile last. The tile map and the layout live across builds, so an unchanged
 * group keeps its widget. Taps return through the actions given to each tile, while the add tile
 * opens its dialog from here.
 */
#include "widgets/groups_grid_widget.hpp"

#include <unordered_map>

#include "services/device_assignment.hpp"
#include "widgets/group_dialogs.hpp"
#include "widgets/group_tiles.hpp"
#include "widgets/tile_view.hpp"

namespace sv {
namespace {

class GroupsGridWidgetState : public ui::StateOf<GroupsGridWidget> {
 public:
  Gtk::Widget* build() override {
    const GroupsGridWidget& w = widget();
    const bool list = w.displayMode == 1;
    if (list)
      _layout.setList();
    else
      _layout.setGrid(w.columnCount, 1.1);

    std::unordered_map<std::string, GroupTile*> kept;
    std::vector<TileView*> order;
    if (w.groups) {
      for (const std::string& id : w.groups->getGroupIds()) {
        DeviceGroupPtr group = w.groups->getGroupById(id);
        // An id without a group gets no tile, and a repeated id keeps just its first one.
        if (!group || kept.count(id)) continue;
        GroupTileActions actions;
        actions.onOpenGroup = w.onOpenGroup;
        actions.onRename = w.onRename;
        // Reads the widget's callback at the time of the tap, but the group is the one this build
        // saw; a reused tile gets new actions with update().
        actions.onManageDevices = [this, id, group] {
          if (widget().onManageDevices) widget().onManageDevices(context(), id, group);
        };
        actions.onDelete = [this, id] {
          if (widget().onDelete) widget().onDelete(context(), id);
        };
        actions.spawn = [this](Task<void> task) { spawn(std::move(task), "group options"); };
        GroupTile* tile = nullptr;
        if (auto it = _tiles.find(id); it != _tiles.end() && it->second->listForm() == list) {
          tile = it->second;
          // update() takes the members already picked out, whereas the builders below take the
          // whole device list.
          tile->update(context(), id, group, groupMembers(*group, w.devices), std::move(actions));
        } else {
          tile = list ? GroupTileBuilders::buildGroupListTile(context(), id, group, w.devices, std::move(actions))
                      : GroupTileBuilders::buildGroupGridTile(context(), id, group, w.devices, std::move(actions));
        }
        kept.emplace(id, tile);
        order.push_back(tile);
      }
    }
    if (!_addTile || _addTile->listForm() != list)
      _addTile = list ? GroupTileBuilders::buildAddGroupButtonList([this] { _showAddGroupDialog(); })
                      : GroupTileBuilders::buildAddGroupButton([this] { _showAddGroupDialog(); });
    _addTile->refresh();
    order.push_back(_addTile);

    // From here on, ids that this pass did not meet can no longer be found for reuse.
    _tiles = std::move(kept);
    _layout.setTiles(order);
    // The same layout every time, changed in place.
    return &_layout;
  }

 private:
  // Reads groups and devices at the tap, because the add tile keeps its first callback through
  // later builds.
  void _showAddGroupDialog() {
    if (!mounted() || !context().isShown()) return;
    const GroupsGridWidget& w = widget();
    DeviceAssignmentHelper helper(w.groups, w.devices);
    spawn(GroupDialogs::showAddGroupDialog(context(), helper.getUnassignedDevices(),
                                           helper.getDeviceAssignmentSummary(), w.groups, w.onGroupsUpdated),
          "add group");
  }

  TileLayout _layout;
  std::unordered_map<std::string, GroupTile*> _tiles;
  AddGroupTile* _addTile = nullptr;
};

}  // namespace

std::unique_ptr<ui::State> GroupsGridWidget::createState() { return std::make_unique<GroupsGridWidgetState>(); }

}  // namespace sv
