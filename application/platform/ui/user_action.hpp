// The one way a user's action runs.
//
// An action the user started that changes something on the backend (a
// rename, a deletion, a join or leave, a cancel, a payment, a save, a
// message sent) runs through runUserAction, never in a page's scope:
//
//  - It runs in the application's scope: leaving the view or the page that
//    started it cancels neither its request nor what follows the reply.
//  - It finishes its bookkeeping whatever page is shown: the shared lists
//    and records, its flags, a sign-out. What belongs to the view that
//    started it (a busy flag, a dialog's text) it touches only while that
//    view is alive, checked through an AliveToken taken before the first
//    wait; such an action is a free function or takes its view's pointer by
//    value together with the token.
//  - It tells its outcome on the page shown when it ends, found through
//    shownPage(), not on the page that started it, which may be covered or
//    gone by then; but not once the session it was started in has ended.
//  - It refuses a second start while it runs: a start under the key of an
//    action still running (the action and the item it acts on, e.g.
//    "group delete g1") runs nothing and returns false.
#pragma once

#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"

namespace sv::ui {

// Starts `action` under `key` in the application's scope; false (and
// `action` is dropped unstarted) while an action of that key runs.
bool runUserAction(std::string key, Task<void> action);

// An action of `key` has started and not ended.
bool userActionRunning(const std::string& key);

// The context of the page on top of the navigator `from` belongs to, where
// an outcome is told; an empty context (every query false or nullptr) once
// that navigator is gone, or once the signed-in session `from` was opened
// in has ended.
PageContext shownPage(const PageContext& from);

// The signed-in session has ended (a refused renewal signed the user out):
// what the actions of its pages still tell would land on the sign-in page,
// where a failure reads as the sign-in's own and a success as nonsense, so
// it is told nowhere. Pages opened from now on belong to the next session.
void endSessionOutcomes();

}  // namespace sv::ui
