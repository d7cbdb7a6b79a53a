/*
 * Builds a fold-out section around one drop-down and keeps it in step with values the owner hands
 * in. The constructor arranges the widgets, and texts and rows arrive with the first update().
 * That call refills the drop-down and keeps two things for later: entries_, which maps a row
 * number back to a quality, and shown_, the quality the owner last set. When the user picks a row,
 * onComboChanged() looks it up in entries_ and reports it if it differs from shown_.
 */
#include "widgets/stream_quality_settings.hpp"

#include <algorithm>

#include "platform/ui/accessible_geometry.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {

std::string localizedStreamQuality(StreamQuality quality) {
  switch (quality) {
    case StreamQuality::auto_:
      return TranslationKey("ConfigPage.qualityAuto").tr();
    case StreamQuality::low:
      return TranslationKey("ConfigPage.qualityLow").tr();
    case StreamQuality::mid:
      return TranslationKey("ConfigPage.qualityMid").tr();
    case StreamQuality::high:
      return TranslationKey("ConfigPage.qualityHigh").tr();
  }
  // Reached by a value outside the four cases; its empty name would give a blank row.
  return {};
}

StreamQualitySettings::StreamQualitySettings() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  title_.pack_start(*ui::themeIcon("preferences-system-symbolic", 18, "sv-device-quality-icon"), Gtk::PACK_SHRINK);
  title_.pack_start(titleText_, Gtk::PACK_SHRINK);
  expander_.set_label_widget(title_);
  expander_.set_expanded(false);
  for (Gtk::Label* l : {&hint_, &notice_, &effective_}) {
    l->set_line_wrap(true);
    l->set_xalign(0);
  }
  // These two lines are kept out of show_all(), which runs each time the section unfolds, so
  // update() alone decides whether they show.
  notice_.set_no_show_all(true);
  effective_.set_no_show_all(true);
  row_.pack_start(comboLabel_, Gtk::PACK_SHRINK);
  row_.pack_start(combo_, Gtk::PACK_EXPAND_WIDGET);
  body_.set_margin_start(8);
  body_.set_margin_end(8);
  body_.set_margin_bottom(8);
  body_.pack_start(row_, Gtk::PACK_SHRINK);
  body_.pack_start(hint_, Gtk::PACK_SHRINK);
  body_.pack_start(notice_, Gtk::PACK_SHRINK);
  body_.pack_start(effective_, Gtk::PACK_SHRINK);
  expander_.add(body_);
  // Closed, nothing inside takes a Tab stop or shows to a screen reader.
  body_.set_no_show_all(true);
  expander_.connect_property_changed("expanded", [this] {
    if (expander_.get_expanded()) {
      // show_all() passes over a widget that is kept from it.
      for (Gtk::Widget* part : body_.get_children()) part->show_all();
      body_.show();
    } else
      body_.hide();
  });
  pack_start(expander_, Gtk::PACK_SHRINK);
  // The connection is kept so that update() can block it while it refills the rows.
  comboChanged_ = combo_.signal_changed().connect(sigc::mem_fun(*this, &StreamQualitySettings::onComboChanged));
  show_all();
}

void StreamQualitySettings::update(StreamQuality selected, const std::vector<StreamQuality>& available,
                                   std::optional<std::string> effectiveQuality, std::optional<bool> supportsAutoQuality,
                                   bool groupMode, Changed onChanged) {
  onChanged_ = std::move(onChanged);
  titleText_.set_text(TranslationKey("ConfigPage.advancedPlaybackSettings").tr());
  // Its label is a picture and a text: the fold is named by the text.
  expander_.get_accessible()->set_name(titleText_.get_text());
  comboLabel_.set_text(TranslationKey("ConfigPage.quality").tr());
  combo_.get_accessible()->set_name(comboLabel_.get_text());

  // `selected` is added when `available` lacks it, so there is a row to make active even for an
  // empty list. With {high, low, high} and mid selected, the result is low, mid and high once
  // each, in the order of the enum's values.
  std::vector<StreamQuality> entries = available;
  if (std::find(entries.begin(), entries.end(), selected) == entries.end()) entries.push_back(selected);
  std::sort(entries.begin(), entries.end());
  // unique() drops only neighbouring duplicates, hence the sort before it.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

  {
    // What the owner sets is shown, never reported back as a choice.
    sigc::connection& c = comboChanged_;
    // Unblocked, remove_all() and set_active() would run onComboChanged() while entries_ and
    // shown_ still hold the previous values.
    c.block();
    combo_.remove_all();
    for (StreamQuality q : entries) combo_.append(localizedStreamQuality(q));
    const auto at = std::find(entries.begin(), entries.end(), selected) - entries.begin();
    combo_.set_active(static_cast<int>(at));
    c.unblock();
  }
  ui::speakAsDropDown(combo_, comboLabel_.get_text());
  entries_ = std::move(entries);
  shown_ = selected;
  combo_.set_sensitive(static_cast<bool>(onChanged_));

  hint_.set_text(TranslationKey("ConfigPage.qualityAutoHint").tr());

  const char* notice = nullptr;
  // A group gets its own notice whatever the quality. Otherwise only the automatic quality can
  // have one: `supportsAutoQuality` false gives "unsupported", no value gives "unconfirmed", true
  // gives none.
  if (groupMode)
    notice = "ConfigPage.qualityAutoGroupHint";
  else if (selected == StreamQuality::auto_ && supportsAutoQuality != true)
    notice = supportsAutoQuality == false ? "ConfigPage.qualityAutoUnsupported" : "ConfigPage.qualityAutoUnconfirmed";
  if (notice) {
    notice_.set_text(TranslationKey(notice).tr());
    notice_.show();
  } else {
    notice_.hide();
  }

  // The line names a concrete quality or is hidden: a group, no parsed quality and the automatic
  // one all hide it.
  const auto effective = groupMode ? std::nullopt : parseStreamQuality(effectiveQuality);
  if (effective && *effective != StreamQuality::auto_) {
    effective_.set_text(ConfigPageText::effectiveQuality(localizedStreamQuality(*effective)).tr());
    effective_.show();
  } else {
    effective_.hide();
  }
}

void StreamQualitySettings::onComboChanged() {
  // The row number is -1 when no row is active.
  const int at = combo_.get_active_row_number();
  if (at < 0 || at >= static_cast<int>(entries_.size()) || !onChanged_) return;
  ui::speakAsDropDown(combo_, comboLabel_.get_text());
  const StreamQuality chosen = entries_[static_cast<std::size_t>(at)];
  if (chosen == shown_) return;
  // Called last: the owner may update (and so rebuild) this section.
  auto report = onChanged_;
  // The local copy keeps the callable alive if an update() made from inside it replaces
  // onChanged_.
  report(chosen);
}

}  // namespace sv
