// The device order confirmation as it opens for an order of two boxes and
// a mini (no backend here, so payments show as unavailable).
#include <memory>

#include "gallery.hpp"
#include "pages/unified_order_confirmation_page.hpp"

namespace sv::gallery {
namespace {

const bool registered = [] {
  registerGalleryPage("order-confirmation", [] {
    DeviceOrderConfiguration order;
    order.devices = {{"sonvera_box", "Sonvera Box", 2, 10000, 20000},
                     {"sonvera_mini", "Sonvera Mini", 1, 10000, 10000}};
    order.totalGross = 36900;
    order.totalNet = 30000;
    return std::make_unique<UnifiedOrderConfirmationPage>(order, "MO-1000",
                                                          PaymentProvider{PaymentProviderId::stripe, true});
  });
  return true;
}();

}  // namespace
}  // namespace sv::gallery
