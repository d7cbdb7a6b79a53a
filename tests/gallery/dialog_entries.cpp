// Gallery entries of the dialog templates: the question dialog in its
// presets, the edit dialog in both forms and the streamer-launch dialog.
// Each opens its dialog over a plain page once shown; "Open again" brings
// it back after it closed.
#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gallery.hpp"
#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/edit_dialog.hpp"
#include "widgets/templates/streamer_launch_dialog.hpp"

namespace sv::gallery {
namespace {

using Opener = std::function<Task<void>(ui::PageContext context, std::function<void(std::string)> report)>;

// Carries only the opener; the state reaches it through widget() each time the dialog is opened.
class DialogSamplePage : public ui::Page {
 public:
  explicit DialogSamplePage(Opener opener) : opener(std::move(opener)) {}
  std::unique_ptr<ui::State> createState() override;
  Opener opener;
};

// Control runs in a circle: openDialog hands the opener a report callback, the dialog calls it
// with what was chosen, and setState puts that text into the label.
class DialogSamplePageState : public ui::StateOf<DialogSamplePage> {
 public:
  // The token is taken here, before the wait starts, so it stands for the page as it was when the
  // opening was planned.
  void initState() override { spawn(openSoon(aliveToken())); }

  // Each run makes new widgets; only _last carries over from one build to the next.
  Gtk::Widget* build() override {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_margin_top(24);
    column->set_margin_start(24);
    auto* heading = Gtk::manage(new Gtk::Label("A page beneath the dialog"));
    heading->set_xalign(0);
    ui::restyleWidget(*heading, "font-size: 20px; font-weight: 700;");
    column->pack_start(*heading, Gtk::PACK_SHRINK);
    auto* again = Gtk::manage(new Gtk::Button("Open again"));
    again->set_halign(Gtk::ALIGN_START);
    again->get_style_context()->add_class(ui::kClassFilledButton);
    again->signal_clicked().connect([this] { openDialog(); });
    column->pack_start(*again, Gtk::PACK_SHRINK);
    auto* last = Gtk::manage(new Gtk::Label(_last));
    last->set_xalign(0);
    column->pack_start(*last, Gtk::PACK_SHRINK);
    return column;
  }

 private:
  // Once the page is in its window, so the card knows the window's width.
  Task<void> openSoon(AliveToken alive) {
    co_await delay(50);
    // The page may be closed during the 50 ms, so the check has to follow the wait, not precede
    // it.
    if (isAlive(alive)) openDialog();
  }
  // Shared by the first opening and the button. Each opening takes its own token.
  void openDialog() {
    AliveToken alive = aliveToken();
    // The dialog may answer after the page has gone. The token is captured by value beside the
    // bare this, and a late report is dropped before any member is touched.
    auto report = [this, alive](std::string what) {
      if (isAlive(alive)) setState([this, what] { _last = "Last action: " + what; });
    };
    // Spawned and not awaited: a button's click handler cannot wait, and the dialog's task runs on
    // after it returns.
    spawn(widget().opener(context(), report));
  }
  std::string _last = "Last action: none";
};

// Defined here and not in the class, because make_unique needs the complete state type, which is
// declared after the page.
std::unique_ptr<ui::State> DialogSamplePage::createState() { return std::make_unique<DialogSamplePageState>(); }

// The factory keeps the opener and gives each page a copy, so one entry can be shown many times.
void add(const std::string& name, Opener opener) {
  registerGalleryPage(name, [opener] { return std::make_unique<DialogSamplePage>(opener); });
}

// A map iterates in key order, so equal values always give equal text: a = 1 and b = 2 become save
// (a = "1", b = "2"), and an empty map gives save ().
std::string describe(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) out += (out.empty() ? "" : ", ") + k + " = \"" + v + "\"";
  return "save (" + out + ")";
}

// The bool exists for its initialiser, which registers the entries during static initialisation
// without anyone calling it.
const bool registered = [] {
  // The openers are plain functions that return a task still to run, so their parameters are gone
  // by the time a button is pressed. Every callback therefore copies report; a reference would
  // dangle.
  add("confirmation-delete", [](ui::PageContext context, std::function<void(std::string)> report) {
    return ConfirmationPopupUtils::showDeleteConfirmation(
        std::move(context), ui::Tone::error, "The device and its settings will be removed from your account.",
        "Are you sure you want to delete Kitchen Speaker?", std::string("Kitchen Speaker"),
        [report] { report("delete"); }, 0.5);
  });
  add("confirmation-remove-from-group", [](ui::PageContext context, std::function<void(std::string)> report) {
    return ConfirmationPopupUtils::showRemoveFromGroupConfirmation(std::move(context), "Ground floor",
                                                                   "Kitchen Speaker", [report] { report("remove"); });
  });
  // Both buttons lead to an action here, so each reports its own text and the label tells which
  // was pressed.
  add("confirmation-timezone-missing", [](ui::PageContext context, std::function<void(std::string)> report) {
    return ConfirmationPopupUtils::showTimezoneMissingConfirmation(
        std::move(context), "Europe/Warsaw", [report] { report("use auto"); }, [report] { report("set timezone"); });
  });
  // The highlighted "3" has to occur in the message further down; change the two together. Unlike
  // the delete preset, this one also reports a cancel, through the options.
  add("confirmation-custom", [](ui::PageContext context, std::function<void(std::string)> report) {
    CustomConfirmationOptions o;
    o.cancelIcon = kIconClose;
    o.confirmButtonTone = ui::Tone::error;
    o.onCancel = [report] { report("cancel"); };
    o.highlightText = "3";
    o.highlightTone = ui::Tone::brand;
    return ConfirmationPopupUtils::showCustomConfirmation(
        std::move(context), "object-rotate-right-symbolic", "Hard reload", [report] { report("hard reload"); },
        "Your plan allows 3 streamers. You will be signed out and the application will start again.", "Hard reload?",
        o);
  });
  // The edited values come back as a map, which describe turns into the label's text.
  add("edit-device", [](ui::PageContext context, std::function<void(std::string)> report) {
    return EditDialogUtils::showEditDevice(
        std::move(context), "Kitchen Speaker", "Player", [report] { report("cancel"); },
        [report](std::map<std::string, std::string> values) { report(describe(values)); }, 0.4);
  });
  add("edit-group", [](ui::PageContext context, std::function<void(std::string)> report) {
    return EditDialogUtils::showEditGroup(
        std::move(context), "Ground floor", [report] { report("cancel"); },
        [report](std::map<std::string, std::string> values) { report(describe(values)); });
  });
  // No cancel callback is passed, so closing the dialog that way leaves the last action as it was.
  add("streamer-launch", [](ui::PageContext context, std::function<void(std::string)> report) {
    return ConfirmationPopupUtils::showStreamerLaunchConfirmation(
        std::move(context), [report] { report("open in browser"); },
        "https://streamer.sonvera.example/5e55-10n-1d-0f-the-session/access-token-that-must-stay-hidden/"
        "amFuLmtvd2Fsc2tpQGV4YW1wbGUuY29t");
  });
  return true;
}();

}  // namespace
}  // namespace sv::gallery
