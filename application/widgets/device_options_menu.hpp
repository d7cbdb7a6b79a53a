// The options menu of one device: edit, delete, identify and, by the
// device's group, leave group and go to group or join group. Every entry but
// identify closes the menu first and then runs its action; the identify
// entry stays and shows its own progress.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "platform/ui/dialog_host.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

struct DeviceMenuEntries {
  bool inGroup = false;  // leave and go-to entries instead of join
  std::function<void()> onEdit;
  std::function<void()> onDelete;
  std::function<void()> onLeaveGroup;
  std::function<void()> onGoToGroup;
  std::function<void()> onJoinGroup;
  // The identify entry (Gtk::manage'd), placed after delete.
  Gtk::Widget* identify = nullptr;
};

class DeviceOptionsMenu : public DialogCard {
 public:
  DeviceOptionsMenu(DeviceMenuEntries entries, std::shared_ptr<ui::DialogHandle> handle);

  // The window less a margin on each side: the window width divided by 4.5
  // in a tall window, by 3 in a wide one.
  static int cardWidthFor(int windowWidth, int windowHeight);

 private:
  void addEntry(Gtk::Widget& entry);
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace sv
