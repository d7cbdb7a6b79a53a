#include "pages/group_config_page.hpp"

#include "pages/config_placeholder.hpp"

namespace sv {
namespace {

using config_placeholder::textOf;

// Until the group screen is built: the group's name and its members, and
// the way back.
class GroupConfigPageState : public ui::StateOf<GroupConfigPage> {
 public:
  Gtk::Widget* build() override {
    const auto& page = widget();
    std::vector<std::string> members;
    for (const auto& device : page.devices) {
      if (!device) continue;
      const std::string name = textOf(*device, "name");
      members.push_back(name.empty() ? textOf(*device, "macAddress") : name);
    }
    return config_placeholder::build(*this, "group-config-page", page.groupName, members);
  }
};

}  // namespace

std::unique_ptr<ui::State> GroupConfigPage::createState() { return std::make_unique<GroupConfigPageState>(); }

}  // namespace sv
