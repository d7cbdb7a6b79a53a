// In-window dialogs: each one a layer on the window's overlay, a scrim over
// everything beneath and the dialog's content centred on it. Dialogs stack;
// the newest is on top and is the one Escape and the scrim act on.
//
// The top dialog is modal for the keyboard too: the focus moves into it when
// it opens, Tab and Shift+Tab cycle among its own controls, and the focus
// goes back to where it was when it closes.
//
// A dialog's own buttons close it first and run their action second:
//   button->signal_clicked().connect(handle.closeThen([=] { onConfirm(); }));
// Awaiting showDialog completes once the dialog has closed, after the
// handler that closed it has returned.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/focus.hpp"

namespace sv::ui {

class DialogHost;

class DialogHandle : public std::enable_shared_from_this<DialogHandle> {
 public:
  DialogHandle();
  ~DialogHandle();
  DialogHandle(const DialogHandle&) = delete;
  DialogHandle& operator=(const DialogHandle&) = delete;

  // Removes the dialog from view at once; its widgets are destroyed on idle
  // and the awaiting task resumes on idle. A second call does nothing.
  void close();
  bool isOpen() const { return open_; }
  // A callable that closes this dialog, then runs `action` (exceptions from
  // it are logged, never thrown into GTK).
  std::function<void()> closeThen(std::function<void()> action);
  // Whether a click on the scrim closes the dialog from now on (a dialog
  // that must stay while its work runs).
  void setDismissible(bool on) { dismissible_ = on; }
  Gtk::Widget* content() const { return content_; }

  // What Escape does while this dialog is on top, in place of what a click
  // on the scrim does: a dialog with a close cross hands the cross's action.
  void setEscapeAction(std::function<void()> action) { escape_ = std::move(action); }
  // The control that takes the keyboard focus when the dialog opens, in
  // place of its first one; nullptr leaves every control unfocused (the
  // dialog itself holds the focus until Tab moves it). Called while the
  // content is built.
  void setInitialFocus(Gtk::Widget* control) {
    initialFocus_ = control;
    hasInitialFocus_ = true;
  }

 private:
  friend class DialogHost;
  DialogHost* host_ = nullptr;
  AliveToken hostAlive_;
  bool open_ = true;
  bool dismissible_ = true;
  Gtk::Widget* content_ = nullptr;
  Gtk::EventBox* layer_ = nullptr;
  Gtk::EventBox* card_ = nullptr;
  std::function<void()> escape_;
  Gtk::Widget* initialFocus_ = nullptr;
  bool hasInitialFocus_ = false;
  // The widget that had the focus before the dialog took it; weak, since
  // the page beneath may replace it meanwhile.
  GWeakRef focusBefore_;
  // Where the focus stood before, for when a rebuild replaced that widget
  // while the dialog was open: its counterpart gets the focus back.
  std::unique_ptr<FocusMemo> focusMemo_;
  std::vector<std::function<void()>> onClosed_;
};

struct DialogSpec {
  // Builds the dialog's content (Gtk::manage'd); it may keep the handle.
  std::function<Gtk::Widget*(const std::shared_ptr<DialogHandle>&)> content;
  // A click on the scrim closes the dialog; so does Escape when the dialog
  // sets no Escape action of its own.
  bool barrierDismissible = true;
  // The name a screen reader announces for the dialog.
  std::string accessibleName;
  // A menu's scrim is clear: the page stays as it is behind it.
  bool clearScrim = false;
  // Where the content sits on the scrim (a menu under the bar that opened
  // it, rather than a centred card).
  Gtk::Align halign = Gtk::ALIGN_CENTER;
  Gtk::Align valign = Gtk::ALIGN_CENTER;
};

class DialogHost {
 public:
  explicit DialogHost(Gtk::Overlay& overlay);
  ~DialogHost();
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  // Opens when awaited; completes once the dialog has closed. Destroying the
  // awaiting task closes the dialog.
  Task<void> showDialog(DialogSpec spec);
  // Opens at once, for callers that do not wait.
  std::shared_ptr<DialogHandle> open(DialogSpec spec);

  std::size_t openCount() const { return open_.size(); }
  std::shared_ptr<DialogHandle> top() const { return open_.empty() ? nullptr : open_.back(); }
  // What a click on the scrim of the top dialog does: closes it when it is
  // dismissible. True when it closed.
  bool dismissTop();
  void closeAll();

  // The layer of the top dialog (for tests that click its scrim).
  Gtk::EventBox* topScrim() const;

  // Run each time a dialog layer has been added to the overlay, so that
  // what must stay above every dialog (the message bars) can raise itself.
  void setAfterLayerAdded(std::function<void()> hook) { afterLayerAdded_ = std::move(hook); }

 private:
  friend class DialogHandle;
  void closeHandle(DialogHandle& h);
  bool onKey(GdkEventKey* ev);
  bool onFocus(Gtk::DirectionType direction);
  Gtk::Window* window() const;
  Gtk::Overlay& overlay_;
  std::vector<std::shared_ptr<DialogHandle>> open_;
  std::function<void()> afterLayerAdded_;
  sigc::connection keyConn_;
  sigc::connection focusConn_;
  Liveness liveness_;
};

}  // namespace sv::ui
