// The frame the device and group configuration pages share: the slots
// their per-build parts go into, the 48 px bar at the top of their content,
// following the content's orientation, and the state both pages build on
// for the top bar, the sidebar's choices, the way back and the spinner.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/page.hpp"
#include "widgets/templates/back_keys.hpp"
#include "widgets/templates/spinner.hpp"

namespace sv::config_frame {

// Puts `child` alone into `slot` (nothing when null). The widgets an earlier
// build made for the slot are destroyed: a managed widget taken out of its
// parent is not freed by GTK.
void fillSlot(Gtk::Box& slot, Gtk::Widget* child);

struct Look;

// The boxes of the frame: the top bar, the sidebar beside the content (the
// header above a scrolled body whose spinner slot comes first), the footer.
struct Frame {
  Gtk::Box frame{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box middle{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box sidebarSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box content{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box headerSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box body{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box spinnerSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box footerSlot{Gtk::ORIENTATION_VERTICAL, 0};
  std::string sidebarKey, footerKey;

  // Packs the boxes once, `appBar` on top and `area` scrolling the body;
  // `classes` give the frame its background.
  void assemble(const char* name, const char* classes, Gtk::Widget& appBar, ui::ScrollArea& area);
  // The bar above the content (`bar` below), made once and given its new
  // title and orientation in place: its back arrow and refresh button keep
  // the focus through the page's rebuilds, and no screen reader hears a
  // copy of them take it.
  void placeHeader(const Look& look, const std::string& title, bool portrait, std::function<void()> onBack,
                   std::function<void()> onRefresh);
  Gtk::Label* headerTitle = nullptr;
  std::string headerLanguage;
  // Makes the sidebar and the footer anew when the language or the
  // sidebar's state changed since the last build.
  void refreshSides(const ui::PageContext& context, bool sidebarExpanded, std::function<void()> onToggle,
                    int selectedView, std::function<void(int view)> onSelect);
};

// The bar above the content: a back arrow, the bold title (20 px portrait,
// 25 px landscape, one line with an ellipsis) and a refresh button, named
// for screen readers; `heading`, when given, gets the title's label.
Gtk::Box* headerBar(const std::string& title, bool portrait, std::function<void()> onBack,
                    std::function<void()> onRefresh, Gtk::Label** heading = nullptr);

// Portrait means the widget's own allocation is narrower than high. When an
// allocation of `area` disagrees with `portrait()`, `changed` gets the new
// orientation on the next idle while `alive` holds, never inside the
// allocation (a relayout there would start another one at once).
// A wide layout that cannot narrow to `landscapeMinWidth` (when given)
// stands one above the other as well, so the window can follow the user
// down to the width the upright layout needs.
sigc::connection followOrientation(Gtk::Widget& area, AliveToken alive, std::function<bool()> portrait,
                                   std::function<void(bool)> changed, std::function<int()> landscapeMinWidth = nullptr);

// How one page dresses the shared frame.
struct Look {
  const char* name;       // the frame's widget name
  const char* classes;    // the frame's background
  const char* scrollKey;  // the scroll area of the content
  const char* bannerKey;  // the translation key of the bar's title
  int sidebarView;        // the sidebar entry marked: 0 devices, 1 groups
  // The classes of a box around the bar (a line under it); none: the bar
  // stands alone.
  const char* barClasses = nullptr;
  // The spinner stands centred over a blank area 500 px high; otherwise
  // 500 px of space follow it.
  bool spinnerOverArea = false;
};

// What FrameState does that needs no page type, kept out of the header.
// Pops the state's page while it is shown, unless `loading`.
void popUnlessLoading(ui::State& state, bool loading);
// The dashboard beneath, on `view`.
void toDashboard(const ui::PageContext& context, int view);
// The top bar with its three flags false; help asks `reload` for view 5,
// the account for view 4, while `alive` holds.
std::unique_ptr<ui::Page> appBar(AliveToken alive, std::function<void(int view)> reload);
std::string banner(const Look& look);
// The page a reader enters is named for what it shows and what it is
// ("Kitchen, Device settings"), so that moving into it says so.
void namePage(Gtk::Widget& frame, const std::string& subject, const std::string& banner);
// headerBar, in the look's box when it names one.
Gtk::Widget* bar(const Look& look, const std::string& title, bool portrait, std::function<void()> onBack,
                 std::function<void()> onRefresh, Gtk::Label** heading = nullptr);
// The spinner as the look places it; no spinner without a controller.
Gtk::Widget* spinnerArea(const Look& look, RotationController* controller, int width, bool portrait);

// The state of a page in the frame: the navigation and the frame's parts,
// one implementation for the device and the group page. `P` carries the
// page's `userType`.
template <class P>
class FrameState : public ui::StateOf<P> {
 public:
  // Pops the page while it is shown, unless it is loading.
  void _backButton() { popUnlessLoading(*this, _loading); }
  // A view inside the page (a picker, the schedule, the members) that
  // Escape and Alt+Left close before they leave the page.
  virtual bool _innerViewOpen() const { return false; }
  // The sidebar's choice, and the top bar's help (5) and account (4): the
  // dashboard beneath on that view, the sidebar folded first. The
  // dashboard keeps its own user type.
  void _reload(int view, const std::string& /*userType*/) {
    if (_sidebarExpanded) this->setState([this] { _sidebarExpanded = false; });
    toDashboard(this->context(), view);
  }
  void _toggleOverlay() {
    this->setState([this] { _sidebarExpanded = !_sidebarExpanded; });
  }
  std::string getBanner() const { return banner(_look); }
  // The bar's refresh button.
  virtual Task<void> _refreshDeviceData() = 0;

  // A spinner stands in for the content; Back waits for it.
  bool _loading = false;
  bool _sidebarExpanded = false;
  bool _portrait = false;
  std::unique_ptr<RotationController> _rotationController;
  ui::PageHost _appBar;

 protected:
  explicit FrameState(const Look& look) : _look(look) {}

  std::unique_ptr<ui::Page> _makeAppBar() {
    return appBar(this->aliveToken(), [this](int view) { _reload(view, this->widget().userType); });
  }
  // Packs the frame once, following the orientation (`landscapeMinWidth` as
  // followOrientation takes it); the page packs its own parts after.
  void _assembleFrame(std::function<int()> landscapeMinWidth = nullptr) {
    _frameBuilt = true;
    _shell.assemble(_look.name, _look.classes, this->reuse(_appBar.widget()), this->scrollArea(_look.scrollKey));
    // A page opened starts on its own content once it has loaded, not on
    // the top bar above it.
    ui::setFocusKey(_shell.body, kContentKey);
    this->moveFocusTo(kContentKey);
    _relayout = followOrientation(
        _shell.content, this->aliveToken(), [this] { return _portrait; },
        [this](bool portrait) { this->setState([&] { _portrait = portrait; }); }, std::move(landscapeMinWidth));
  }
  // On every build: the sidebar, the footer and the bar above the content;
  // the page is named for `subject` (the device's or the group's name).
  void _buildFrameParts(const std::string& subject) {
    namePage(_shell.frame, subject, getBanner());
    _backKeys.follow(this->context(), [this] {
      if (_innerViewOpen()) return false;
      _backButton();
      return true;
    });
    _shell.refreshSides(
        this->context(), _sidebarExpanded, [this] { _toggleOverlay(); }, _look.sidebarView,
        [this](int view) { _reload(view, "user"); });
    auto back = [this] { _backButton(); };
    auto refresh = [this] { this->spawn(_refreshDeviceData(), "refresh"); };
    _shell.placeHeader(_look, getBanner(), _portrait, back, refresh);
  }
  // The frame with only the spinner in its content; `loaded`, the rest of
  // the content, hides.
  Gtk::Widget* _spinnerOnly(Gtk::Widget& loaded) {
    fillSlot(_shell.spinnerSlot,
             spinnerArea(_look, _rotationController.get(), _shell.content.get_allocated_width(), _portrait));
    _shell.frame.show_all();
    loaded.hide();
    return &_shell.frame;
  }

  static constexpr const char* kContentKey = "config-frame-content";
  bool _frameBuilt = false;
  Frame _shell;
  BackKeys _backKeys;
  sigc::connection _relayout;

 private:
  Look _look;
};

}  // namespace sv::config_frame
