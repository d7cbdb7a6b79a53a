// How every paying page shows payment providers: a one-line provider label,
// a provider chooser, the notice for when no payment can be taken, and the
// checkout terms box whose consent depends on the provider. The controls
// keep no choice of their own: the page hands in what to show and the
// callbacks, and builds them anew when its state changes. Each relabels
// itself as soon as the language changes, without the page rebuilding.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "services/payment_providers.hpp"
#include "translations/translation.hpp"

namespace sv {

// The provider's name in the current language.
std::string paymentProviderName(PaymentProviderId id);

// A box that fills itself again after every language load.
class TranslatedControl : public Gtk::Box {
 public:
  TranslatedControl(const TranslatedControl&) = delete;
  TranslatedControl& operator=(const TranslatedControl&) = delete;

 protected:
  explicit TranslatedControl(Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL, int spacing = 0);
  // Builds the content; the derived constructor calls relabel() once.
  virtual void fill() = 0;
  void relabel();
  // True while the old content is taken down, when its buttons may still
  // report toggles that nobody made.
  bool relabelling() const { return _relabelling; }

 private:
  ListenerSubscription _translations;
  bool _relabelling = false;
};

class PaymentProviderLabel : public TranslatedControl {
 public:
  // `onColour`: shown on a coloured card, in white.
  explicit PaymentProviderLabel(PaymentProvider provider, bool onColour = false);

  const PaymentProvider provider;
  const bool onColour;

 private:
  void fill() override;
};

class PaymentAvailabilityNotice : public TranslatedControl {
 public:
  // `retired`: the order's provider no longer takes payments, so there is
  // nothing to retry.
  PaymentAvailabilityNotice(bool retired, std::function<void()> onRetry);

  const bool retired;
  const std::function<void()> onRetry;

 private:
  void fill() override;
};

class PaymentProviderSelector : public TranslatedControl {
 public:
  PaymentProviderSelector(PaymentProviders providers, std::optional<PaymentProviderId> selected,
                          std::function<void(PaymentProviderId)> onChanged, std::function<void()> onRetry,
                          bool loading);

  const PaymentProviders providers;
  const std::optional<PaymentProviderId> selected;
  // Without it the choices are shown disabled.
  const std::function<void(PaymentProviderId)> onChanged;
  const std::function<void()> onRetry;
  const bool loading;

 private:
  void fill() override;
};

class PaymentProviderTerms : public TranslatedControl {
 public:
  PaymentProviderTerms(PaymentProviderId provider, bool accepted, std::function<void(bool)> onChanged,
                       std::function<void()> onOpenTerms);

  // Shows another provider's terms or the tick as the page now has it. A
  // new tick keeps the check box (and the focus on it) as it is, so a
  // reader hears only its new state, not the whole sentence again.
  void update(PaymentProviderId provider, bool accepted);

  PaymentProviderId provider() const { return _provider; }
  bool accepted() const { return _accepted; }
  const std::function<void(bool)> onChanged;
  const std::function<void()> onOpenTerms;

  // The box's reader name: the whole consent sentence.
  std::string consentText() const;

 private:
  void fill() override;
  PaymentProviderId _provider;
  bool _accepted;
  Gtk::CheckButton* _check = nullptr;
};

}  // namespace sv
