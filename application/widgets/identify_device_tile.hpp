// The identify entry of a device's options menu. Idle it shows a light bulb
// and its label; a click starts the signal for a minute, after which it
// counts down ("Cancel (42s)") over a shrinking bar, and a click cancels.
// While a start or stop is under way it shows a spinner and ignores clicks.
// Made again for the same device, it resumes from the stored end time.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"

namespace sv {

class IdentifyDeviceTile : public Gtk::Button {
 public:
  // `context` leads to the window whose shown page hears of a failed
  // start, also when the menu has closed or another page covers the one
  // that opened it.
  IdentifyDeviceTile(std::string macAddress, std::string deviceType, std::string label, ui::PageContext context);
  ~IdentifyDeviceTile() override;

  bool busy() const { return _busy; }
  bool active() const { return _endTime.has_value(); }
  // Whole seconds left, rounded up; 0 while idle.
  int remainingSeconds() const;
  double progress() const;
  std::string title() const;
  // The key a start or stop for the device runs under (ui::runUserAction).
  static std::string actionKey(const std::string& macAddress);

 private:
  void _redraw();
  void _toggle();
  Task<void> _resume();
  Task<void> _runToggle();
  void _startTick();
  void _tick();

  std::string _macAddress;
  std::string _deviceType;
  std::string _label;
  ui::PageContext _context;
  std::optional<std::int64_t> _endTime;
  Timer _timer;
  bool _busy = false;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 14};
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Image _icon;
  Gtk::Spinner _spinner;
  Gtk::Label _title;
  Gtk::ProgressBar _bar;
  Liveness _liveness;
};

}  // namespace sv
