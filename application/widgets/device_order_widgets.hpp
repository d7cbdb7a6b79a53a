// The amount rows and the pay button of the device order confirmation.
// Both relabel themselves when the language changes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <limits>

#include "models/device_order_model.hpp"
#include "widgets/payment_provider_controls.hpp"

namespace sv {

// Holds one child at a chosen width (a share of the page), centred, or at
// the room there is when that is less. It asks its parent for no more than
// the child's own minimum, so the window can still be made narrower than
// the width chosen for the last one.
class PreferredWidthBin : public Gtk::Bin {
 public:
  PreferredWidthBin(Gtk::Widget& child, int width);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int childWidth(int room) const;
  int _width;
};

// Net amount, VAT and the total, label left and amount right.
class DeviceOrderAmountSummary : public TranslatedControl {
 public:
  explicit DeviceOrderAmountSummary(DeviceOrderTotals totals);

  const DeviceOrderTotals totals;

 private:
  void fill() override;
};

// The green "pay now" button with the amount. Without an action it cannot
// be pressed.
class DeviceOrderPaymentButton : public TranslatedControl {
 public:
  // An infinite width fills the parent.
  static constexpr double kFullWidth = std::numeric_limits<double>::infinity();
  // The focus key of the button: what hands the keyboard back to it names it.
  static constexpr const char* kFocusKey = "device-order-pay";

  DeviceOrderPaymentButton(Grosze amount, double width, std::function<void()> onPressed);

  const Grosze amount;
  const double width;
  const std::function<void()> onPressed;

  // The button's text, also its accessible name.
  std::string caption() const;

 private:
  void fill() override;
};

}  // namespace sv
