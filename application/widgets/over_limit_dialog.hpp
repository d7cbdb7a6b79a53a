// The dialog the device list opens when the account holds more devices of
// one kind than its plan allows: the excess, a way to the plan settings and
// the devices of that kind, each with a delete button. It shows the list's
// live devices: the list redraws it after each deletion made from it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/dialog_host.hpp"
#include "services/devices.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

class OverLimitDialog : public DialogCard {
 public:
  struct Inputs {
    long long limit = 0;
    std::string kindLabel;  // "streamers", "Sonvera devices", translated
    // The list's devices of the dialog's kind, in list order, now.
    std::function<DeviceList()> devicesOfKind;
    // Runs after the upgrade button closed the dialog.
    std::function<void()> onUpgrade;
    // A row's delete button: the question and the deletion are the list's.
    std::function<void(DeviceRecordPtr device)> onDelete;
  };

  OverLimitDialog(Inputs inputs, std::shared_ptr<ui::DialogHandle> handle);

  // Recomputes the counts, the texts and the rows.
  void refresh();
  // Count minus limit when above it, else 0, as last drawn.
  int remaining() const { return remaining_; }

  // At most 600 wide, 24 from each window edge.
  static int cardWidthFor(int windowWidth);

 private:
  Gtk::Widget* buildRow(const DeviceRecordPtr& device);

  Inputs inputs_;
  std::weak_ptr<ui::DialogHandle> handle_;
  int remaining_ = 0;
  Gtk::Label explanation_;
  Gtk::Label removeTitle_;
  Gtk::ScrolledWindow rowsScroller_;
  Gtk::Box* rows_ = nullptr;
  Gtk::Box doneSlot_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace sv
