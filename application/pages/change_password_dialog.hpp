// The account page's password change: the dialog with the three fields and
// the strength bar, its confirmation, the change itself and the way to a
// new password by e-mail instead.
//
// The account page's state owns one for its whole life; the dialog it shows
// lives while it is open.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"

namespace sv {

class ChangePasswordDialog {
 public:
  static constexpr std::int64_t kChangeDelayMs = 2000;
  static constexpr int kWidth = 450;

  // `page`: the owning page state, which outlives this object. `setBusy`
  // lays the page's busy cover (with its text's key) over it or takes it
  // away; it is called only while the page is mounted.
  ChangePasswordDialog(ui::State& page, std::function<void(bool busy, const std::string& textKey)> setBusy);
  ChangePasswordDialog(const ChangePasswordDialog&) = delete;
  ChangePasswordDialog& operator=(const ChangePasswordDialog&) = delete;

  // Shows the dialog (nothing while it is open) until it closes; when the
  // user chose the e-mail way, the reset page follows.
  Task<void> show();
  void close();

  bool isOpen() const { return _open.has_value(); }
  bool changeRunning() const { return _changeRunning; }

 private:
  struct Widgets {
    std::shared_ptr<ui::DialogHandle> handle;
    Gtk::Entry* current = nullptr;
    Gtk::Entry* fresh = nullptr;
    Gtk::Entry* repeat = nullptr;
    Gtk::Box* messages = nullptr;
    Gtk::Box* strength = nullptr;
    Gtk::Box* progress = nullptr;
    Gtk::Button* ok = nullptr;
    Gtk::Button* link = nullptr;
    Gtk::Button* cross = nullptr;
  };

  Gtk::Widget* _build(const std::shared_ptr<ui::DialogHandle>& handle, std::shared_ptr<bool> viaEmail);
  void _rebuild();
  void _closed();
  void _validatePasswords();
  std::string _passwordErrorMessage() const;
  bool _canConfirm() const;
  Task<void> _confirm();
  // The change as the user's action; the dialog settles if still open.
  Task<void> _changeToEnd(std::shared_ptr<ui::DialogHandle> handle);
  Task<void> _change();

  ui::State& _page;
  std::function<void(bool, const std::string&)> _setBusy;
  std::optional<Widgets> _open;
  bool _changeRunning = false;
  bool _newPasswordValid = false;
  std::optional<std::string> _error, _success;
};

}  // namespace sv
