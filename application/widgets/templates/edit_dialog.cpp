/*
 * Turns a config into a card with one input per field and carries the typed texts back to the
 * caller. A preset fills the config, show wraps it in a dialog spec, and the spec's content
 * callback builds the dialog once a handle exists. The texts live in entry buffers found by field
 * key, so reading the values does not go through the widgets. Save, Enter, cancel and the close
 * cross all act through the handle, which is held weakly and must still be open for them to do
 * anything.
 */
#include "widgets/templates/edit_dialog.hpp"

#include <cmath>

#include "translations/translation.hpp"

namespace sv {

namespace {

// White space as Unicode knows it, at both ends.
std::string trimmed(const Glib::ustring& text) {
  // These iterators step over whole UTF-8 characters, so a multi-byte space such as U+3000 is
  // tested as one character and not cut in the middle.
  auto begin = text.begin();
  auto end = text.end();
  while (begin != end && g_unichar_isspace(*begin)) ++begin;
  // The end lies one past the last character, so a copy steps back to look at it first. Text of
  // nothing but spaces has already brought begin to end, which skips this loop and yields an empty
  // string; "  Hall 2 " yields "Hall 2".
  while (end != begin) {
    auto last = end;
    --last;
    if (!g_unichar_isspace(*last)) break;
    end = last;
  }
  return Glib::ustring(begin, end).raw();
}

}  // namespace

// ---- presets ----

EditDialogConfig EditDialogConfig::editDevice(std::string deviceName, std::string deviceTypeText,
                                              std::function<void()> onCancel,
                                              std::function<void(std::map<std::string, std::string>)> onConfirm,
                                              double widthFactor) {
  EditDialogConfig c;
  c.title = AppTranslations::tOr("userDashboard.editDevice", "Edit Device");
  // Must run before deviceTypeText is moved into its field below. The match is exact: "player" or
  // a translated word gets the music note.
  const std::string typeIcon = deviceTypeText == "Player" ? kIconPlayCircle : kIconMusicNote;
  // The type is there to be seen, not edited: it is disabled and takes no focus, yet its text
  // still reaches onConfirm under "type".
  c.fields = {
      EditDialogField{"name", AppTranslations::tOr("General.deviceName", "Device Name"), std::move(deviceName), true,
                      true, std::nullopt},
      EditDialogField{"type", AppTranslations::tOr("EditDialog.deviceType", "Device Type"), std::move(deviceTypeText),
                      false, false, typeIcon},
  };
  c.confirmText = AppTranslations::tOr("EditDialog.saveChanges", "Save Changes");
  c.cancelText = AppTranslations::tOr("General.cancel", "Cancel");
  c.onConfirm = std::move(onConfirm);
  c.onCancel = std::move(onCancel);
  c.widthFactor = widthFactor;
  return c;
}

EditDialogConfig EditDialogConfig::editGroup(std::string groupName, std::function<void()> onCancel,
                                             std::function<void(std::map<std::string, std::string>)> onConfirm) {
  EditDialogConfig c;
  c.title = AppTranslations::tOr("General.editGroup", "Edit Group");
  c.fields = {EditDialogField{"name", AppTranslations::tOr("General.groupName", "Group Name"), std::move(groupName),
                              true, true, std::nullopt}};
  c.confirmText = AppTranslations::tOr("EditDialog.saveChanges", "Save Changes");
  c.cancelText = AppTranslations::tOr("General.cancel", "Cancel");
  c.onConfirm = std::move(onConfirm);
  c.onCancel = std::move(onCancel);
  // Groups have a fixed share of the window, where the device preset lets its caller choose.
  c.widthFactor = 0.4;
  return c;
}

// ---- the dialog ----

int EditDialog::cardWidthFor(int windowWidth, double widthFactor) {
  // Rounds to the nearest pixel: 1366 at a factor of 0.4 is 546.4 and gives 546.
  return static_cast<int>(std::lround(windowWidth * widthFactor));
}

// The base class is initialised first, so the tone and the factor are read from config before it
// is moved into config_. The width callback holds its own copy of the factor and does not refer
// back to config.
EditDialog::EditDialog(EditDialogConfig config, std::shared_ptr<ui::DialogHandle> handle)
    : DialogCard(config.borderTone, [factor = config.widthFactor](int w) { return cardWidthFor(w, factor); }),
      config_(std::move(config)),
      handle_(handle) {
  // All buffers must exist before the first buildInput call, which looks them up by key. When two
  // fields share a key, the second buffer replaces the first and both inputs then show and edit
  // the same text.
  for (const EditDialogField& f : config_.fields) _controllers[f.key] = Gtk::EntryBuffer::create(f.initialValue);

  // No sideways scrolling. The card asks for the height of its content until the limit set in
  // fitToWindow is reached, and scrolls beyond that.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_shadow_type(Gtk::SHADOW_NONE);
  column_.set_margin_top(24);
  column_.set_margin_bottom(24);
  column_.set_margin_start(24);
  column_.set_margin_end(24);

  title_.set_text(config_.title);
  title_.set_use_markup(false);
  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title_.set_xalign(0);
  title_.set_margin_end(36);  // the close cross
  title_.get_style_context()->add_class("sv-dialog-title");
  column_.pack_start(title_, Gtk::PACK_SHRINK);

  for (const EditDialogField& f : config_.fields) column_.pack_start(*buildInput(f), Gtk::PACK_SHRINK);

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  buttons->set_homogeneous(true);
  buttons->set_margin_top(8);
  auto* cancel = Gtk::manage(new DialogButton(kIconClose, config_.cancelText, config_.cancelButtonTone));
  auto* save = Gtk::manage(new DialogButton(kIconCheck, config_.confirmText, config_.confirmButtonTone));
  cancel->signal_clicked().connect([this] { _handleCancel(); });
  save->signal_clicked().connect([this] { _handleConfirm(); });
  buttons->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
  buttons->pack_start(*save, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(*buttons, Gtk::PACK_SHRINK);

  scroller_.add(column_);
  body().pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  addCloseCross([this] { _handleCancel(); }, handle);
}

EditDialog::~EditDialog() {
  // The map handlers capture this, so they are cut before the members they use are gone.
  for (auto& c : focusConns_) c.disconnect();
}

Gtk::Widget* EditDialog::buildInput(const EditDialogField& field) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* label = Gtk::manage(new Gtk::Label(field.label));
  label->set_xalign(0);
  label->set_margin_start(12);
  label->get_style_context()->add_class("sv-input-label");
  box->pack_start(*label, Gtk::PACK_SHRINK);

  // The entry edits the shared buffer directly, so currentValues sees each change without any
  // copying back.
  auto* entry = Gtk::manage(new Gtk::Entry(_controllers[field.key]));
  entry->get_style_context()->add_class(ui::kClassInput);
  entry->set_width_chars(1);  // the card decides the width
  // Enter is handled by the activate signal below; it should not press a default button as well.
  entry->set_activates_default(false);
  if (field.icon) {
    entry->set_icon_from_icon_name(*field.icon, Gtk::ENTRY_ICON_PRIMARY);
    ui::quietEntryIcons(*entry);
  }
  if (auto acc = entry->get_accessible()) acc->set_name(field.label);
  entry->get_style_context()->add_class("sv-dialog-edit-field");
  entry->set_sensitive(field.enabled);
  entry->set_can_focus(field.enabled);
  // Enter in a field saves, as the save button does.
  if (field.enabled) entry->signal_activate().connect([this] { _handleConfirm(); });
  // A plain pointer, since the container owns the managed entry. With a repeated key the last
  // entry built is the one kept.
  _focusNodes[field.key] = entry;
  box->pack_start(*entry, Gtk::PACK_SHRINK);

  if (field.autofocus && field.enabled) {
    // Once shown, after the dialog layer has placed its own first focus.
    std::string key = field.key;
    // Mapping only queues the focus change; the idle callback does it in a later turn of the main
    // loop. Tracking the dialog drops the callback if the dialog is destroyed first, and the
    // mapped check covers one hidden in between. If several fields ask for focus, the last
    // callback to run wins.
    focusConns_.push_back(entry->signal_map().connect([this, key] {
      Glib::signal_idle().connect_once(sigc::track_obj(
          [this, key] {
            auto it = _focusNodes.find(key);
            if (it != _focusNodes.end() && it->second->get_mapped()) it->second->grab_focus();
          },
          *this));
    }));
  }
  return box;
}

Gtk::Entry* EditDialog::input(const std::string& key) const {
  // Gives nullptr for a key that no field has, so callers must check.
  auto it = _focusNodes.find(key);
  return it == _focusNodes.end() ? nullptr : it->second;
}

std::map<std::string, std::string> EditDialog::currentValues() const {
  std::map<std::string, std::string> values;
  // Follows the configured fields, so the result has an entry for each key even when its text is
  // empty.
  for (const EditDialogField& f : config_.fields) {
    auto it = _controllers.find(f.key);
    values[f.key] = it == _controllers.end() ? std::string() : trimmed(it->second->get_text());
  }
  return values;
}

void EditDialog::_handleConfirm() {
  auto handle = handle_.lock();
  // A second Enter or click after the dialog has closed ends here, so the callback is not started
  // again.
  if (!handle || !handle->isOpen()) return;
  // Read before closing: the inputs go with the dialog.
  auto values = currentValues();
  auto onConfirm = config_.onConfirm;
  // The callback and the values are captured as copies, without this, so they remain usable after
  // the dialog is destroyed. closeThen returns a callable, which the trailing parentheses run at
  // once.
  handle->closeThen([onConfirm, values = std::move(values)] {
    if (onConfirm) onConfirm(values);
  })();
}

void EditDialog::_handleCancel() {
  auto handle = handle_.lock();
  if (!handle || !handle->isOpen()) return;
  handle->closeThen(config_.onCancel)();
}

void EditDialog::onWindowSizeChanged(int width, int height) { fitToWindow(width, height); }

void EditDialog::fitToWindow(int width, int height) {
  // Widths 1 to 599 cap the title at four lines with an ellipsis; from 600, or with no width known
  // yet, -1 lifts the cap. The height limit further down is the window less 52 pixels but at least
  // 120: 800 gives 748, 150 gives 120, and zero leaves the old limit alone.
  if (width > 0 && width < 600) {
    title_.set_lines(4);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
  } else {
    title_.set_lines(-1);
    title_.set_ellipsize(Pango::ELLIPSIZE_NONE);
  }
  // Taller content scrolls inside the card.
  if (height > 0) scroller_.set_max_content_height(std::max(120, height - 48 - 4));
}

// ---- operations ----

Task<void> EditDialogUtils::show(ui::PageContext context, EditDialogConfig config) {
  ui::DialogSpec spec;
  spec.barrierDismissible = false;
  // Copied before the next statement moves config into the callback.
  spec.accessibleName = config.title;
  // The callback owns the config and copies it into each dialog it builds. The dialog is managed,
  // so the container it is put in takes over its lifetime.
  spec.content = [config = std::move(config)](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    return Gtk::manage(new EditDialog(config, handle));
  };
  return showDialogOn(std::move(context), std::move(spec));
}

Task<void> EditDialogUtils::showEditDevice(ui::PageContext context, std::string deviceName, std::string deviceTypeText,
                                           std::function<void()> onCancel,
                                           std::function<void(std::map<std::string, std::string>)> onConfirm,
                                           double widthFactor) {
  return show(std::move(context), EditDialogConfig::editDevice(std::move(deviceName), std::move(deviceTypeText),
                                                               std::move(onCancel), std::move(onConfirm), widthFactor));
}

Task<void> EditDialogUtils::showEditGroup(ui::PageContext context, std::string groupName,
                                          std::function<void()> onCancel,
                                          std::function<void(std::map<std::string, std::string>)> onConfirm) {
  return show(std::move(context),
              EditDialogConfig::editGroup(std::move(groupName), std::move(onCancel), std::move(onConfirm)));
}

}  // namespace sv
