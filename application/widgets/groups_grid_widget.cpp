#include "widgets/groups_grid_widget.hpp"

namespace sv {
namespace {

// Temporary face until the tiles land: one line per group id.
class GroupsGridWidgetState : public ui::StateOf<GroupsGridWidget> {
 public:
  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    for (const auto& [id, group] : widget().groups->groups)
      box->pack_start(*Gtk::manage(new Gtk::Label(id)), Gtk::PACK_SHRINK);
    return box;
  }
};

}  // namespace

std::unique_ptr<ui::State> GroupsGridWidget::createState() { return std::make_unique<GroupsGridWidgetState>(); }

}  // namespace sv
