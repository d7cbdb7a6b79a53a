// The form dialog for renaming a device or a group: a title, one labelled
// single-line input per field, cancel and save. It only collects the texts;
// the caller saves them and refuses unusable values.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

inline constexpr const char* kIconPlayCircle = "media-playback-start-symbolic";
inline constexpr const char* kIconMusicNote = "emblem-music-symbolic";
inline constexpr const char* kIconCheck = "object-select-symbolic";

struct EditDialogField {
  std::string key;  // key of this input's text in the result
  std::string label;
  std::string initialValue;
  bool enabled = true;
  bool autofocus = false;
  std::optional<std::string> icon;  // icon-theme name, at the input's start
};

struct EditDialogConfig {
  std::string title;
  std::vector<EditDialogField> fields;
  std::string confirmText;
  std::string cancelText;
  ui::Tone confirmButtonTone = ui::Tone::success;
  ui::Tone cancelButtonTone = ui::Tone::brand;
  ui::Tone borderTone = ui::Tone::success;
  // Receives every field's text, trimmed, disabled fields included.
  std::function<void(std::map<std::string, std::string>)> onConfirm;
  std::function<void()> onCancel;
  double widthFactor = 0.4;

  static EditDialogConfig editDevice(std::string deviceName, std::string deviceTypeText, std::function<void()> onCancel,
                                     std::function<void(std::map<std::string, std::string>)> onConfirm,
                                     double widthFactor);
  static EditDialogConfig editGroup(std::string groupName, std::function<void()> onCancel,
                                    std::function<void(std::map<std::string, std::string>)> onConfirm);
};

class EditDialog : public DialogCard {
 public:
  EditDialog(EditDialogConfig config, std::shared_ptr<ui::DialogHandle> handle);
  ~EditDialog() override;

  const EditDialogConfig& config() const { return config_; }
  Gtk::Label& titleLabel() { return title_; }
  // The input of a field key.
  Gtk::Entry* input(const std::string& key) const;
  // The text of every field, trimmed.
  std::map<std::string, std::string> currentValues() const;

  // Window width × factor, no limits.
  static int cardWidthFor(int windowWidth, double widthFactor);

  void _handleConfirm();
  void _handleCancel();

 protected:
  void onWindowSizeChanged(int width, int height) override;

 private:
  Gtk::Widget* buildInput(const EditDialogField& field);
  void fitToWindow(int width, int height);

  EditDialogConfig config_;
  std::weak_ptr<ui::DialogHandle> handle_;
  // The text of each field, by key; a later field with the same key shares
  // the later one.
  std::map<std::string, Glib::RefPtr<Gtk::EntryBuffer>> _controllers;
  // The input that takes the keyboard focus for each key.
  std::map<std::string, Gtk::Entry*> _focusNodes;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label title_;
  std::vector<sigc::connection> focusConns_;
};

class EditDialogUtils {
 public:
  // A click beside the dialog does not close it. Completes once it has closed.
  static Task<void> show(ui::PageContext context, EditDialogConfig config);
  static Task<void> showEditDevice(ui::PageContext context, std::string deviceName, std::string deviceTypeText,
                                   std::function<void()> onCancel,
                                   std::function<void(std::map<std::string, std::string>)> onConfirm,
                                   double widthFactor);
  static Task<void> showEditGroup(ui::PageContext context, std::string groupName, std::function<void()> onCancel,
                                  std::function<void(std::map<std::string, std::string>)> onConfirm);
};

}  // namespace sv
