/*
 * Provides the payment controls: a provider label, a notice with a retry button, a provider choice
 * and a terms checkbox with its sentence. They share TranslatedControl, which empties the box and
 * calls the control's fill() again whenever the translations change. As fill() rebuilds the
 * children, lasting state belongs in the control's members and not in its widgets. User input goes
 * out through callbacks, and the signal handlers ignore what happens during a rebuild.
 */
#include "widgets/payment_provider_controls.hpp"

#include <utility>
#include <vector>

#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "widgets/auth_form_parts.hpp"

namespace sv {
namespace {

void readerName(Gtk::Widget& w, const std::string& name) {
  if (auto acc = w.get_accessible()) acc->set_name(name);
}

// The controls' texts: left-aligned, wrapping.
constexpr ui::LabelLayout kText{.xalign = 0, .wrap = true};

// A piece of text that reacts to a primary click.
Gtk::EventBox* clickable(Gtk::Widget& content, std::function<void()> onClick) {
  // The event box gives the content a window of its own that receives button presses.
  auto* area = Gtk::manage(new Gtk::EventBox());
  area->add(content);
  area->signal_button_press_event().connect([onClick = std::move(onClick)](GdkEventButton* event) {
    // GTK sends an extra event for a double click besides the two presses; checking the type keeps
    // it from counting as a third. Returning false passes other events on.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
    onClick();
    return true;
  });
  return area;
}

}  // namespace

// Ids other than stripe get the second name, so a further provider needs its own case here.
std::string paymentProviderName(PaymentProviderId id) {
  return AppTranslations::t(id == PaymentProviderId::stripe ? "payments.stripe" : "payments.p24");
}

// Only registers the listener. The derived part does not exist yet at this point, so its fill()
// cannot run from here; each derived constructor calls relabel() itself once its members are set.
TranslatedControl::TranslatedControl(Gtk::Orientation orientation, int spacing) : Gtk::Box(orientation, spacing) {
  _translations = AppTranslations::addListener([this] { relabel(); });
}

// Drops all children and builds them anew, so a pointer to a child from an earlier fill() must not
// be used afterwards. The flag stays set through both steps, so toggles caused by the rebuild are
// not reported as choices of the user. The new children start hidden and are shown at the end.
void TranslatedControl::relabel() {
  _relabelling = true;
  ui::dropChildren(*this);
  fill();
  _relabelling = false;
  show_all_children();
}

// ---------------------------------------------------------------------------

PaymentProviderLabel::PaymentProviderLabel(PaymentProvider provider, bool onColour)
    : provider(provider), onColour(onColour) {
  relabel();
}

void PaymentProviderLabel::fill() {
  std::string line = AppTranslations::t(PaymentsText::providerLabel(paymentProviderName(provider.id)));
  if (provider.sandbox) line += " • " + AppTranslations::t("payments.testMode");
  auto* label = ui::makeLabel(
      line, onColour ? "sv-order-provider-label sv-order-provider-label-on-colour" : "sv-order-provider-label", kText);
  label->set_name("payment-provider-label");
  pack_start(*label, Gtk::PACK_SHRINK);
}

// ---------------------------------------------------------------------------

PaymentAvailabilityNotice::PaymentAvailabilityNotice(bool retired, std::function<void()> onRetry)
    : TranslatedControl(Gtk::ORIENTATION_VERTICAL, 4), retired(retired), onRetry(std::move(onRetry)) {
  relabel();
}

void PaymentAvailabilityNotice::fill() {
  auto* message = ui::makeLabel(AppTranslations::t(retired ? "payments.providerRetired" : "payments.unavailable"),
                                "sv-order-muted", kText);
  message->set_name("payment-availability-notice");
  pack_start(*message, Gtk::PACK_SHRINK);
  // A retired provider gets the message alone. Past this line onRetry is known to be set, so the
  // click handler calls it without a test.
  if (retired || !onRetry) return;
  auto* retry = Gtk::manage(new Gtk::Button(AppTranslations::t("payments.retry")));
  retry->set_halign(Gtk::ALIGN_START);
  retry->get_style_context()->add_class(ui::kClassTextButton);
  retry->signal_clicked().connect([this] { onRetry(); });
  pack_start(*retry, Gtk::PACK_SHRINK);
}

// ---------------------------------------------------------------------------

PaymentProviderSelector::PaymentProviderSelector(PaymentProviders providers, std::optional<PaymentProviderId> selected,
                                                 std::function<void(PaymentProviderId)> onChanged,
                                                 std::function<void()> onRetry, bool loading)
    : TranslatedControl(Gtk::ORIENTATION_VERTICAL, 12),
      providers(std::move(providers)),
      selected(selected),
      onChanged(std::move(onChanged)),
      onRetry(std::move(onRetry)),
      loading(loading) {
  set_name("payment-provider-selector");
  get_style_context()->add_class("sv-order-provider-selector");
  relabel();
}

// Shows one of three bodies below the heading: the loading line, the notice, or the choices.
// Loading is tested first, so providers that are not available yet do not bring up the notice in
// the meantime.
void PaymentProviderSelector::fill() {
  pack_start(*ui::makeLabel(AppTranslations::t("payments.chooseProvider"), "sv-order-provider-heading", kText),
             Gtk::PACK_SHRINK);
  if (loading) {
    pack_start(*ui::makeLabel(AppTranslations::t("payments.loadingProviders"), "sv-order-provider-loading", kText),
               Gtk::PACK_SHRINK);
    return;
  }
  if (!providers.isAvailable()) {
    pack_start(*Gtk::manage(new PaymentAvailabilityNotice(false, onRetry)), Gtk::PACK_SHRINK);
    return;
  }
  Gtk::RadioButton::Group group;
  // A radio group always has one button on; with nothing chosen a hidden one
  // holds the group so that no row looks chosen.
  auto* none = Gtk::manage(new Gtk::RadioButton(group));
  // Needed because relabel() ends by showing all children, which would otherwise make this button
  // visible.
  none->set_no_show_all(true);
  none->set_active(true);
  pack_start(*none, Gtk::PACK_SHRINK);
  for (const PaymentProvider& provider : providers.providers) {
    const std::string title = paymentProviderName(provider.id);
    auto* row = Gtk::manage(new Gtk::RadioButton(group));
    auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    lines->pack_start(*ui::makeLabel(title, "sv-order-provider-name", kText), Gtk::PACK_SHRINK);
    if (provider.sandbox)
      lines->pack_start(*ui::makeLabel(AppTranslations::t("payments.sandboxNotice"), "sv-order-detail", kText),
                        Gtk::PACK_SHRINK);
    row->add(*lines);
    readerName(*row, title);
    row->get_style_context()->add_class("sv-order-provider-choice");
    // Turning this row on turns the hidden button off. It is done before the handler below is
    // connected, so the initial choice is not reported back.
    if (selected && *selected == provider.id) row->set_active(true);
    // Without a callback the rows serve as a display: the choice is visible but cannot be changed.
    row->set_sensitive(static_cast<bool>(onChanged));
    const PaymentProviderId id = provider.id;
    // Moving from one row to another emits the signal twice, once for the row going off and once
    // for the one going on. Testing get_active() leaves a single call, with the new id.
    row->signal_toggled().connect([this, row, id] {
      if (!relabelling() && row->get_active() && onChanged) onChanged(id);
    });
    pack_start(*row, Gtk::PACK_SHRINK);
  }
}

// ---------------------------------------------------------------------------

PaymentProviderTerms::PaymentProviderTerms(PaymentProviderId provider, bool accepted,
                                           std::function<void(bool)> onChanged, std::function<void()> onOpenTerms)
    : TranslatedControl(Gtk::ORIENTATION_HORIZONTAL, 12),
      onChanged(std::move(onChanged)),
      onOpenTerms(std::move(onOpenTerms)),
      _provider(provider),
      _accepted(accepted) {
  set_name("payment-provider-terms");
  ui::addClasses(*this, "sv-order-provider-terms");
  ui::switchClass(*this, accepted, "sv-order-provider-terms-accepted");
  relabel();
}

// Brings the control in line with the page's state. Another provider needs a rebuild because the
// sentence differs; otherwise just the tick changes, which keeps the checkbox and its keyboard
// focus. _accepted must be stored before set_active(), since the toggle handler compares against
// it and would otherwise report the page's own change.
void PaymentProviderTerms::update(PaymentProviderId provider, bool accepted) {
  ui::switchClass(*this, accepted, "sv-order-provider-terms-accepted");
  const bool otherTerms = provider != _provider;
  _provider = provider;
  _accepted = accepted;
  if (otherTerms)
    relabel();
  else if (_check && _check->get_active() != accepted)
    _check->set_active(accepted);  // reports nothing: it now agrees with the page
}

namespace {

// The three runs of the terms sentence: before the link, the link, after it.
struct TermsRuns {
  std::string prefix, terms, consent;
};

// Both the spoken and the drawn sentence are put together from these runs, so a change of wording
// here reaches both. Only the last run depends on the provider.
TermsRuns termsRuns(PaymentProviderId provider) {
  return {AppTranslations::t("PricingPage.checkoutTermsPrefix"), AppTranslations::t("CreateAccount.termsAndConditions"),
          AppTranslations::t(provider == PaymentProviderId::stripe ? "payments.stripeConsent"
                                                                   : "PricingPage.checkoutTermsP24Consent")};
}

}  // namespace

std::string PaymentProviderTerms::consentText() const {
  const TermsRuns runs = termsRuns(_provider);
  return runs.prefix + runs.terms + runs.consent;
}

// Builds the checkbox and the sentence beside it. A click on the box flips it at once and reports
// the new state; a press on the text only asks for the opposite of _accepted, and the tick follows
// when update() is called.
void PaymentProviderTerms::fill() {
  auto* check = Gtk::manage(new Gtk::CheckButton());
  // Refreshed on each fill(), since relabel() has dropped the earlier checkbox and update() works
  // through this pointer.
  _check = check;
  // Set before the handler is connected, so showing the stored state reports nothing.
  check->set_active(_accepted);
  check->set_size_request(24, 24);
  check->set_valign(Gtk::ALIGN_START);
  readerName(*check, consentText());
  if (auto acc = check->get_accessible()) acc->set_description(AppTranslations::t("payments.termsLinkHint"));
  check->get_style_context()->add_class("sv-check");
  // _accepted is left as it is until update() brings the answer. If it is false, a click reports
  // true; should the page answer false, update() unticks the box, and that toggle is silent
  // because it matches _accepted again.
  check->signal_toggled().connect([this, check] {
    if (!relabelling() && check->get_active() != _accepted) onChanged(check->get_active());
  });
  pack_start(*check, Gtk::PACK_SHRINK);

  // One text that wraps as a sentence does, the terms a link inside it. The
  // three runs follow each other without added spaces (the translations
  // carry their own); each is escaped, only the link is markup.
  const TermsRuns runs = termsRuns(_provider);
  auto* sentence = Gtk::manage(new Gtk::Label());
  sentence->set_name("terms-sentence");
  sentence->set_xalign(0);
  sentence->set_line_wrap(true);
  sentence->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Without escaping, a "&" or "<" in a translation would be read as markup; "A & B" becomes "A
  // &amp; B". The link's target is just a placeholder, as the handler below decides what opens.
  ui::setLinkMarkup(*sentence, Glib::Markup::escape_text(runs.prefix) + "<a href=\"terms\"><b>" +
                                   Glib::Markup::escape_text(runs.terms) + "</b></a>" +
                                   Glib::Markup::escape_text(runs.consent));
  ui::addClasses(*sentence, "sv-terms sv-order-provider-terms-text");
  readerName(*sentence, runs.prefix + runs.terms + runs.consent);
  // The box and its sentence are one Tab stop, the box, named by the
  // sentence; the label is what labels it, not a second stop, and its link
  // is no stop of its own (a link inside a label has no place on screen a
  // reader could show). Enter on the box follows the link, Space ticks.
  sentence->set_can_focus(false);
  sentence->set_mnemonic_widget(*check);
  // The trailing false connects this ahead of the default handler, and returning true ends the
  // handling there, so Enter does nothing besides opening the terms. Other keys return false and
  // keep their usual effect, such as Space ticking the box.
  check->signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        const guint key = event->keyval;
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) return false;
        onOpenTerms();
        return true;
      },
      false);
  // Also runs ahead of the default handler, which would try to open "terms" as an address;
  // returning true prevents that.
  sentence->signal_activate_link().connect(
      [this](const Glib::ustring&) {
        onOpenTerms();
        return true;
      },
      false);
  // A press on the text beside the link ticks the box, as on the box.
  auto* area = clickable(*sentence, [this] { onChanged(!_accepted); });
  area->set_name("terms-text");
  area->set_valign(Gtk::ALIGN_CENTER);
  // Takes the remaining width, so the sentence wraps in the space beside the checkbox.
  pack_start(*area, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace sv
