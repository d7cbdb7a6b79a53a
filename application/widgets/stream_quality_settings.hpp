// The collapsible "advanced playback settings" under the stream choice of
// the device and group pages: the quality drop-down, what the automatic
// quality means, and the quality the device reports playing. The owner
// keeps one for the life of its page (so the section stays open across
// rebuilds) and hands it the current values with update(); setting them
// never reports a choice back.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/stream_selection.hpp"

namespace sv {

// The translated name of a quality.
std::string localizedStreamQuality(StreamQuality quality);

class StreamQualitySettings : public Gtk::Box {
 public:
  using Changed = std::function<void(StreamQuality)>;

  StreamQualitySettings();

  // `onChanged` empty: the drop-down shows the choice but is disabled.
  void update(StreamQuality selected, const std::vector<StreamQuality>& available,
              std::optional<std::string> effectiveQuality, std::optional<bool> supportsAutoQuality, bool groupMode,
              Changed onChanged);

  // The drop-down's entries, in order.
  const std::vector<StreamQuality>& entries() const { return entries_; }
  Gtk::ComboBoxText& dropDown() { return combo_; }
  Gtk::Expander& expander() { return expander_; }
  // The notice about the automatic quality and the effective-quality line;
  // "" when not shown.
  std::string notice() const { return notice_.get_visible() ? std::string(notice_.get_text()) : std::string(); }
  std::string effectiveLine() const {
    return effective_.get_visible() ? std::string(effective_.get_text()) : std::string();
  }

 private:
  void onComboChanged();
  Gtk::Expander expander_;
  Gtk::Box title_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label titleText_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label comboLabel_;
  Gtk::ComboBoxText combo_;
  Gtk::Label hint_, notice_, effective_;
  std::vector<StreamQuality> entries_;
  std::optional<StreamQuality> shown_;
  Changed onChanged_;
  sigc::connection comboChanged_;
};

}  // namespace sv
