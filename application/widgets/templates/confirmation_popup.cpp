/*
 * Turns the description of a question into a card on the dialog layer and runs the callback of the
 * chosen answer. A preset fills a ConfirmationPopupConfig, show() moves it into the content
 * factory of a DialogSpec, and the factory builds the ConfirmationPopup once it is called with the
 * dialog's handle. The card derives its emphasis rules from the config, applies them to title and
 * subtitle alike, and then adds the buttons. Buttons, close cross and Escape get their actions
 * from the handle's closeThen(), the last two sharing the cancel callback. The streamer-launch
 * dialog skips the config and only shares the route through showDialogOn().
 */
#include "widgets/templates/confirmation_popup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "translations/translation.hpp"
#include "widgets/templates/streamer_launch_dialog.hpp"

namespace sv {

namespace {

// In pixels. With a factor of 0.5 the cap is reached at a window width of 919, since 459.5 rounds
// up to 460.
constexpr int kMaxCardWidth = 460;

// Takes one 8-bit channel out of an ARGB value and widens it to the 16 bits Pango expects.
// Multiplying by 257 repeats the byte, so both ends of the range map exactly: 0 stays 0 and 0xFF
// becomes 0xFFFF, where a shift by 8 would stop at 0xFF00.
guint16 channel16(std::uint32_t argb, int shift) { return static_cast<guint16>(((argb >> shift) & 0xFF) * 257); }

}  // namespace

// ---- presets ----

ConfirmationPopupConfig ConfirmationPopupConfig::delete_(ui::Tone tone, std::string subtitle, std::string title,
                                                         std::optional<std::string> highlightText,
                                                         std::function<void()> onConfirm, double widthFactor) {
  // onCancel stays unset here, so showsCancel() is false and the card has the confirm button
  // alone; declining is left to the close cross, Escape or a click beside the card.
  ConfirmationPopupConfig c;
  c.title = std::move(title);
  c.subtitle = std::move(subtitle);
  c.confirmText = AppTranslations::tOr("ConfirmationPopup.deleteButton", "Delete");
  c.cancelText = "";
  c.icon = kIconDeleteOutline;
  // The tone colours the button and the highlighted name; the border keeps its own tone.
  c.confirmButtonTone = tone;
  c.cancelButtonTone = ui::Tone::brand;
  c.borderTone = ui::Tone::success;
  c.onConfirm = std::move(onConfirm);
  c.highlightText = std::move(highlightText);
  c.highlightTone = tone;
  c.barrierDismissible = true;
  c.showCloseX = true;
  c.widthFactor = widthFactor;
  c.compactButtons = false;
  // As there is no cancel button, the constructor gives the initial focus to the close cross, so
  // this preset relies on showCloseX being true.
  c.destructive = true;
  return c;
}

ConfirmationPopupConfig ConfirmationPopupConfig::removeFromGroup(std::string groupName, std::string itemName,
                                                                 std::function<void()> onConfirm) {
  ConfirmationPopupConfig c;
  // The translated pieces carry their own spaces: item "Lamp" and group "Hall" give "Are you sure
  // you want to remove Lamp from Hall?" with the fallback texts. Both names are copied into the
  // title, which lets emphasisRuns() find them again by searching for them.
  c.title = AppTranslations::tOr("ConfirmationPopup.removeFromGroupPrefix", "Are you sure you want to remove ") +
            itemName + AppTranslations::tOr("ConfirmationPopup.removeFromGroupMiddle", " from ") + groupName +
            AppTranslations::tOr("ConfirmationPopup.removeFromGroupSuffix", "?");
  c.subtitle = AppTranslations::tOr("ConfirmationPopup.removeFromGroupSubtitle",
                                    "The device will be removed from the group but will remain in your account.");
  c.confirmText = AppTranslations::tOr("ConfirmationPopup.removeFromGroupButton", "Remove from group");
  c.cancelText = "";
  c.icon = kIconDeleteOutline;
  c.confirmButtonTone = ui::Tone::success;
  c.cancelButtonTone = ui::Tone::brand;
  c.borderTone = ui::Tone::success;
  c.onConfirm = std::move(onConfirm);
  // Moved only after the title has been built from it; the same holds for groupName below. An
  // earlier move would leave the title without the names.
  c.highlightText = std::move(itemName);
  c.highlightTone = ui::Tone::success;
  c.groupName = std::move(groupName);
  c.groupNameTone = ui::Tone::brand;
  c.barrierDismissible = true;
  c.showCloseX = true;
  c.widthFactor = 0.4;
  c.compactButtons = false;
  return c;
}

ConfirmationPopupConfig ConfirmationPopupConfig::timezoneMissing(std::string zoneName, std::function<void()> onCancel,
                                                                 std::function<void()> onConfirm) {
  ConfirmationPopupConfig c;
  c.title = AppTranslations::tOr("Timezone.missingTitle", "Timezone Not Set");
  c.subtitle =
      AppTranslations::tOr("Timezone.missingSubtitle",
                           "This device does not have a timezone configured. The playback schedule might not work "
                           "correctly. Would you like to set it now?");
  c.confirmText = AppTranslations::tOr("Timezone.setNow", "Set Timezone");
  // Names the zone that applies when the user declines, for example "Use Auto (Europe/Paris)" with
  // the fallback text.
  c.cancelText = AppTranslations::tOr("Timezone.useDefault", "Use Auto") + " (" + zoneName + ")";
  c.icon = kIconMap;
  c.confirmButtonTone = ui::Tone::success;
  c.cancelButtonTone = ui::Tone::brand;
  c.borderTone = ui::Tone::success;
  c.onConfirm = std::move(onConfirm);
  // Needed for the cancel button to appear at all. The close cross and Escape are given this
  // callback too, so they count as choosing the default zone.
  c.onCancel = std::move(onCancel);
  c.barrierDismissible = true;
  c.showCloseX = true;
  c.widthFactor = 0.5;
  c.compactButtons = true;
  return c;
}

ConfirmationPopupConfig ConfirmationPopupConfig::custom(std::string icon, std::string confirmText,
                                                        std::function<void()> onConfirm, std::string subtitle,
                                                        std::string title, CustomConfirmationOptions options) {
  ConfirmationPopupConfig c;
  c.title = std::move(title);
  c.subtitle = std::move(subtitle);
  c.confirmText = std::move(confirmText);
  // A missing key shows up as "[General.cancel]" here, unlike the presets.
  c.cancelText = options.cancelText ? *options.cancelText : AppTranslations::t("General.cancel");
  c.icon = std::move(icon);
  c.cancelIcon = std::move(options.cancelIcon);
  c.confirmButtonTone = options.confirmButtonTone;
  c.cancelButtonTone = ui::Tone::brand;
  c.borderTone = options.borderTone;
  c.onConfirm = std::move(onConfirm);
  // Without this callback the cancel button is left out, even though cancelText always has a value
  // in this preset.
  c.onCancel = std::move(options.onCancel);
  c.highlightText = std::move(options.highlightText);
  c.highlightTone = options.highlightTone;
  c.barrierDismissible = options.barrierDismissible;
  c.showCloseX = options.showCloseX;
  c.widthFactor = options.widthFactor;
  c.compactButtons = false;
  c.destructive = options.destructive;
  return c;
}

// ---- emphasis ----

std::vector<EmphasisRule> ConfirmationPopup::emphasisRules(const ConfirmationPopupConfig& c) {
  std::vector<EmphasisRule> rules;
  // The fallback chain for colours: the highlight uses its own tone, else the border's; the group
  // name uses its own, else whatever the highlight resolved to, even when there is no highlight
  // text.
  const ui::Tone first = c.highlightTone.value_or(c.borderTone);
  if (c.highlightText && !c.highlightText->empty()) rules.push_back({*c.highlightText, ui::toneColour(first)});
  if (c.groupName && !c.groupName->empty())
    rules.push_back({*c.groupName, ui::toneColour(c.groupNameTone.value_or(first))});
  return rules;
}

// Sorts the rules by where their text first occurs, then walks the text once from left to right.
// The rules come by value because they are reordered here. The runs come out ascending and never
// overlap, since each search starts where the previous run ended.
std::vector<EmphasisRun> ConfirmationPopup::emphasisRuns(const std::string& text, std::vector<EmphasisRule> rules) {
  std::vector<EmphasisRun> runs;
  if (rules.empty()) return runs;
  // A text that does not occur ranks behind all others, and the walk below then skips it.
  auto firstAt = [&text](const EmphasisRule& r) {
    std::size_t p = text.find(r.text);
    return p == std::string::npos ? std::numeric_limits<std::size_t>::max() : p;
  };
  // Stable, so rules starting at the same place keep the caller's order. In "remove Hall Lamp from
  // Hall" the rules "Hall Lamp" and "Hall" both start at 7; the first takes 7 to 16, and "Hall" is
  // then found at 22 to 26. With the rules the other way round, "Hall" would take 7 to 11 and
  // "Hall Lamp" would get no run.
  std::stable_sort(rules.begin(), rules.end(),
                   [&](const EmphasisRule& a, const EmphasisRule& b) { return firstAt(a) < firstAt(b); });
  std::size_t rest = 0;  // start of the part not yet walked
  for (const EmphasisRule& r : rules) {
    // Searching for an empty string succeeds at once and would add a run of zero length.
    if (r.text.empty()) continue;
    std::size_t at = text.find(r.text, rest);
    if (at == std::string::npos) continue;
    runs.push_back({at, at + r.text.size(), r.color});
    // Past the whole match, so a second rule with the same text marks the next occurrence, or
    // nothing if there is none.
    rest = at + r.text.size();
  }
  return runs;
}

Gtk::Label* ConfirmationPopup::_buildRichText(const std::string& text, const std::vector<EmphasisRule>& rules,
                                              const char* cssClass) {
  auto* label = Gtk::manage(new Gtk::Label());
  // The text is shown literally, so a name containing "&" or "<" needs no escaping and cannot
  // break the label.
  label->set_use_markup(false);
  label->set_text(text);
  label->set_line_wrap(true);
  // Breaks inside a word when it does not fit on a line, so that one long name does not force the
  // card wider than its rule.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_xalign(0.5);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->get_style_context()->add_class(cssClass);

  Pango::AttrList attrs;
  for (const EmphasisRun& run : emphasisRuns(text, rules)) {
    // Pango attribute indices are byte offsets into the UTF-8 text, the same unit as EmphasisRun,
    // so names with multi-byte characters need no conversion.
    auto fg = Pango::Attribute::create_attr_foreground(channel16(run.color, 16), channel16(run.color, 8),
                                                       channel16(run.color, 0));
    fg.set_start_index(static_cast<unsigned>(run.start));
    fg.set_end_index(static_cast<unsigned>(run.end));
    attrs.insert(fg);
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    weight.set_start_index(static_cast<unsigned>(run.start));
    weight.set_end_index(static_cast<unsigned>(run.end));
    attrs.insert(weight);
    // The foreground attribute has no alpha, so a translucent colour needs a second attribute over
    // the same bytes; an opaque one is skipped because that is the default.
    const auto alpha = (run.color >> 24) & 0xFF;
    if (alpha != 0xFF) {
      PangoAttribute* a = pango_attr_foreground_alpha_new(static_cast<guint16>(alpha * 257));
      a->start_index = static_cast<guint>(run.start);
      a->end_index = static_cast<guint>(run.end);
      // The list takes ownership of the attribute, so it must not be freed here.
      pango_attr_list_insert(attrs.gobj(), a);
    }
  }
  label->set_attributes(attrs);
  return label;
}

// ---- the card ----

int ConfirmationPopup::cardWidthFor(int windowWidth, double widthFactor) {
  // A window 1000 wide with factor 0.4 gives 400; one 1200 wide with factor 0.5 gives 600, cut to
  // 460. An unknown window width arrives as 0 and gives 0, which DialogCard raises to what the
  // content needs.
  return std::min(static_cast<int>(std::lround(windowWidth * widthFactor)), kMaxCardWidth);
}

// Both parts are required: a text without a callback, or a callback without a text, shows no
// button.
bool ConfirmationPopup::showsCancel(const ConfirmationPopupConfig& c) {
  return static_cast<bool>(c.onCancel) && !c.cancelText.empty();
}

// The base class is initialised first, so it can still read config before config_ takes it by
// move. The width rule copies the factor because config_ does not exist yet at that point. The
// handle is kept weakly, so the card does not prolong its life.
ConfirmationPopup::ConfirmationPopup(ConfirmationPopupConfig config, std::shared_ptr<ui::DialogHandle> handle)
    : DialogCard(config.borderTone, [factor = config.widthFactor](int w) { return cardWidthFor(w, factor); }),
      config_(std::move(config)),
      handle_(handle) {
  Gtk::Box& content = body();
  content.set_valign(Gtk::ALIGN_CENTER);
  // The cross floats over the content and takes no room in the layout; the larger margin keeps the
  // title below it.
  content.set_margin_top(config_.showCloseX ? 36 : 24);
  content.set_margin_bottom(24);
  content.set_margin_start(24);
  content.set_margin_end(24);

  const auto rules = emphasisRules(config_);
  title_ = _buildRichText(config_.title, rules, "sv-dialog-question-title");
  content.pack_start(*title_, Gtk::PACK_SHRINK);
  if (!config_.subtitle.empty()) {
    subtitle_ = _buildRichText(config_.subtitle, rules, "sv-dialog-question-subtitle");
    subtitle_->set_margin_top(12);
    content.pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  // Has to run before the focus is chosen below, because building the cancel button is what sets
  // cancel_.
  Gtk::Widget* buttons = _buildButtons();
  buttons->set_margin_top(subtitle_ ? 24 : 12);
  content.pack_start(*buttons, Gtk::PACK_SHRINK);

  Gtk::Button* cross = nullptr;
  // Cancelling by the cross has the same effect as the cancel button. Passing the handle on as
  // well binds Escape to that action. Without a handle there is nothing to close, so no cross is
  // added.
  if (config_.showCloseX && handle) cross = &addCloseCross(handle->closeThen(config_.onCancel), handle);
  // cancel_ is null when showsCancel() was false, and the cross then takes the focus.
  if (config_.destructive && handle) handle->setInitialFocus(cancel_ ? static_cast<Gtk::Widget*>(cancel_) : cross);
}

DialogButton* ConfirmationPopup::_buildButton(bool confirm) {
  const auto& c = config_;
  auto* b = Gtk::manage(new DialogButton(confirm ? c.icon : c.cancelIcon.value_or(kIconClose),
                                         confirm ? c.confirmText : c.cancelText,
                                         confirm ? c.confirmButtonTone : c.cancelButtonTone));
  // The handle is locked only while connecting. If it is null or already gone, the button is still
  // built but a click does nothing.
  if (auto h = handle_.lock()) b->signal_clicked().connect(h->closeThen(confirm ? c.onConfirm : c.onCancel));
  // Remembered for the constructor's choice of initial focus.
  if (!confirm) cancel_ = b;
  return b;
}

Gtk::Widget* ConfirmationPopup::_buildButtons() {
  return config_.compactButtons ? _buildCompactButtons() : _buildTraditionalButtons();
}

// Stacks the buttons over the full width of the content, confirm on top.
Gtk::Widget* ConfirmationPopup::_buildTraditionalButtons() {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  column->pack_start(*_buildButton(true), Gtk::PACK_SHRINK);
  if (showsCancel(config_)) column->pack_start(*_buildButton(false), Gtk::PACK_SHRINK);
  return column;
}

// Places the two buttons side by side while the card is wide enough and one below the other when
// it is not; the limits of one and two children per line produce this.
Gtk::Widget* ConfirmationPopup::_buildCompactButtons() {
  auto* row = Gtk::manage(new Gtk::FlowBox());
  // A flow box normally treats its children as selectable items; here they are only buttons.
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_halign(Gtk::ALIGN_FILL);
  row->set_homogeneous(false);
  row->set_min_children_per_line(1);
  row->set_column_spacing(12);
  row->set_row_spacing(10);
  row->set_max_children_per_line(2);
  // The limits keep a short label from making a tiny button and a long one, such as a cancel text
  // with a zone name, from claiming the whole row; beyond 280 the label is drawn scaled down. The
  // cell exists only after add(), which wraps the button in a FlowBoxChild, so its settings must
  // come last.
  auto addButton = [row](DialogButton* b) {
    b->setWidthLimits(80, 280);
    row->add(*b);
    // The button takes the focus, not the cell around it.
    if (auto* cell = dynamic_cast<Gtk::FlowBoxChild*>(b->get_parent())) {
      cell->set_can_focus(false);
      cell->set_halign(Gtk::ALIGN_CENTER);
    }
  };
  addButton(_buildButton(true));
  if (showsCancel(config_)) addButton(_buildButton(false));
  return row;
}

// ---- operations ----

Task<void> ConfirmationPopupUtils::show(ui::PageContext context, ConfirmationPopupConfig config) {
  ui::DialogSpec spec;
  spec.barrierDismissible = config.barrierDismissible;
  // Copied before config is moved into the factory on the next statement; the order matters.
  spec.accessibleName = config.title;
  // The factory keeps the config and hands the card a copy, so calling it does not use up the
  // callbacks or texts.
  spec.content = [config = std::move(config)](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    return Gtk::manage(new ConfirmationPopup(config, handle));
  };
  // Nothing is awaited here: the task of showDialogOn() is returned as it is, and both arguments
  // are moved into it, so no reference to this function's locals remains.
  return showDialogOn(std::move(context), std::move(spec));
}

Task<void> ConfirmationPopupUtils::showDeleteConfirmation(ui::PageContext context, ui::Tone tone, std::string subtitle,
                                                          std::string title, std::optional<std::string> highlightText,
                                                          std::function<void()> onConfirm, double widthFactor) {
  return show(std::move(context),
              ConfirmationPopupConfig::delete_(tone, std::move(subtitle), std::move(title), std::move(highlightText),
                                               std::move(onConfirm), widthFactor));
}

Task<void> ConfirmationPopupUtils::showRemoveFromGroupConfirmation(ui::PageContext context, std::string groupName,
                                                                   std::string itemName,
                                                                   std::function<void()> onConfirm) {
  return show(std::move(context), ConfirmationPopupConfig::removeFromGroup(std::move(groupName), std::move(itemName),
                                                                           std::move(onConfirm)));
}

Task<void> ConfirmationPopupUtils::showTimezoneMissingConfirmation(ui::PageContext context, std::string zoneName,
                                                                   std::function<void()> onCancel,
                                                                   std::function<void()> onConfirm) {
  return show(std::move(context),
              ConfirmationPopupConfig::timezoneMissing(std::move(zoneName), std::move(onCancel), std::move(onConfirm)));
}

Task<void> ConfirmationPopupUtils::showCustomConfirmation(ui::PageContext context, std::string icon,
                                                          std::string confirmText, std::function<void()> onConfirm,
                                                          std::string subtitle, std::string title,
                                                          CustomConfirmationOptions options) {
  return show(std::move(context),
              ConfirmationPopupConfig::custom(std::move(icon), std::move(confirmText), std::move(onConfirm),
                                              std::move(subtitle), std::move(title), std::move(options)));
}

Task<void> ConfirmationPopupUtils::showStreamerLaunchConfirmation(ui::PageContext context,
                                                                  std::function<void()> onConfirm,
                                                                  std::string launchAddress) {
  ui::DialogSpec spec;
  // The user has to answer through the dialog itself.
  spec.barrierDismissible = false;
  spec.accessibleName = StreamerLaunchDialog::titleText();
  // The context is captured by copy because the dialog needs one of its own, and the original is
  // moved into showDialogOn() below.
  spec.content = [context, onConfirm = std::move(onConfirm), launchAddress = std::move(launchAddress)](
                     const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    return Gtk::manage(new StreamerLaunchDialog(launchAddress, onConfirm, handle, context));
  };
  return showDialogOn(std::move(context), std::move(spec));
}

}  // namespace sv
