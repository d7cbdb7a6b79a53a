/*
 * Lets the user start and stop a device's identify signal from one button and shows the time left.
 * A click marks the tile busy and runs the start or stop as a user action that can outlive the
 * tile. A successful start sets the end time and a periodic timer; a successful stop, or the end
 * of the time, clears both. What is drawn follows from the busy flag and the end time, so a change
 * to either is followed by a redraw.
 */
#include "widgets/identify_device_tile.hpp"

#include <algorithm>

#include "platform/ui/labels.hpp"
#include "platform/ui/user_action.hpp"
#include "services/identify_service.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/dialog_card.hpp"
#include "widgets/templates/snack_bar_shower.hpp"

namespace sv {
namespace {

constexpr std::int64_t kTickMs = 500;
constexpr const char* kIconIdle = "display-brightness-symbolic";
constexpr const char* kIconActive = "media-playback-stop-symbolic";
constexpr const char* kActiveClass = "sv-dash-identify-active";

}  // namespace

IdentifyDeviceTile::IdentifyDeviceTile(std::string macAddress, std::string deviceType, std::string label,
                                       ui::PageContext context)
    : _macAddress(std::move(macAddress)),
      _deviceType(std::move(deviceType)),
      _label(std::move(label)),
      _context(std::move(context)) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("sv-dash-device-entry");
  _spinner.set_size_request(20, 20);
  _icon.set_pixel_size(20);
  _icon.get_style_context()->add_class("sv-dash-identify-icon");
  _title.set_use_markup(false);
  _title.set_xalign(0);
  _title.get_style_context()->add_class("sv-dash-identify-title");
  _bar.set_size_request(-1, 4);
  _bar.get_style_context()->add_class("sv-dash-identify-bar");
  _row.pack_start(_icon, Gtk::PACK_SHRINK);
  _row.pack_start(_spinner, Gtk::PACK_SHRINK);
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  _texts.pack_start(_bar, Gtk::PACK_SHRINK);
  _row.pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
  add(_row);
  // Shown or hidden by state, not by the menu's show_all.
  _spinner.set_no_show_all(true);
  _bar.set_no_show_all(true);
  signal_clicked().connect([this] { _toggle(); });
  // Draws the idle look at once; the stored end time arrives later and may turn it into a
  // countdown.
  _redraw();
  spawn(_resume(), "identify resume");
}

IdentifyDeviceTile::~IdentifyDeviceTile() = default;

// Rounds up, so the count reaches 0 only when the time is over: 41001 ms left gives 42, and 1 ms
// still gives 1.
int IdentifyDeviceTile::remainingSeconds() const {
  if (!_endTime) return 0;
  const std::int64_t left = *_endTime - clock().nowMs();
  if (left <= 0) return 0;
  return static_cast<int>((left + 999) / 1000);
}

// Built on whole seconds, so the bar moves in the same steps as the number in the title. With a
// window of 60000 ms, 42 seconds left give 0.7.
double IdentifyDeviceTile::progress() const {
  return std::clamp(remainingSeconds() / (IdentifyService::kWindowMs / 1000.0), 0.0, 1.0);
}

std::string IdentifyDeviceTile::title() const {
  if (!_endTime) return _label;
  return AppTranslations::tOr("General.cancel", "Cancel") + " (" + std::to_string(remainingSeconds()) + "s)";
}

void IdentifyDeviceTile::_redraw() {
  const std::string text = title();
  _title.set_text(text);
  // The accessible name is set by hand because the button holds a box of widgets, not a label of
  // its own; it follows the countdown too.
  if (auto acc = get_accessible()) acc->set_name(text);
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&_title), static_cast<Gtk::Widget*>(&_icon)})
    ui::switchClass(*w, _endTime.has_value(), kActiveClass);
  if (_busy) {
    _icon.hide();
    _spinner.show();
    _spinner.start();
  } else {
    _spinner.stop();
    _spinner.hide();
    _icon.set_from_icon_name(_endTime ? kIconActive : kIconIdle, Gtk::ICON_SIZE_BUTTON);
    _icon.set_pixel_size(20);
    _icon.show();
  }
  _bar.set_fraction(progress());
  _bar.set_visible(_endTime.has_value());
}

void IdentifyDeviceTile::_toggle() {
  if (_busy) return;
  // Set before the task is started, because the task clears the flag itself when it ends. If the
  // action is not accepted, the flag is taken back below.
  _busy = true;
  _redraw();
  // The user's action, not the tile's: a start or stop already sent
  // completes (and stores its end time) when the menu closes meanwhile, and
  // the menu opened again cannot send a second one before it has.
  if (!ui::runUserAction(actionKey(_macAddress), _runToggle())) {
    _busy = false;
    _redraw();
  }
}

std::string IdentifyDeviceTile::actionKey(const std::string& macAddress) { return "identify " + macAddress; }

Task<void> IdentifyDeviceTile::_runToggle() {
  // Copied before the first wait: the tile may be destroyed during any of them, and from then on
  // only these locals may be used. Each wait is followed by a check of the token before a member
  // is touched.
  const AliveToken alive = _liveness.token();
  const std::string mac = _macAddress, type = _deviceType;
  const ui::PageContext context = _context;
  // Decided by the tap: a menu closed while the token is read still gets
  // what was asked.
  const bool starting = !_endTime;
  std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
  // Without a token nothing is sent, and the tile returns to the state it had before the click.
  if (!token) {
    if (!isAlive(alive)) co_return;
    _busy = false;
    _redraw();
    co_return;
  }
  IdentifyService& service = IdentifyService::instance();
  if (starting) {
    const bool started = co_await service.startIdentify(mac, type, *token);
    // Told on whatever page is shown by now: the menu may have gone.
    if (!started) SnackBarShower::show(ui::shownPage(context), AppTranslations::t("DeviceInfo.identifyFailed"));
    if (!isAlive(alive)) co_return;
    if (started) {
      // Counted from the moment the start has succeeded, so the wait for the answer does not
      // shorten the countdown.
      _endTime = clock().nowMs() + IdentifyService::kWindowMs;
      _startTick();
    }
  } else {
    const bool stopped = co_await service.stopIdentify(mac, type, *token);
    // The device goes on signalling: the countdown stays, and so does the
    // way to try again.
    if (!stopped) SnackBarShower::show(ui::shownPage(context), AppTranslations::t("DeviceInfo.identifyStopFailed"));
    if (!isAlive(alive)) co_return;
    if (stopped) {
      _timer.cancel();
      _endTime.reset();
    }
  }
  _busy = false;
  _redraw();
}

Task<void> IdentifyDeviceTile::_resume() {
  const AliveToken alive = _liveness.token();
  const std::string mac = _macAddress;
  nlohmann::json timers = co_await IdentifyService::storedEndTimes();
  // The token is tested first, since the other two read members of the tile. A click made during
  // the read wins over the stored time.
  if (!isAlive(alive) || _endTime || _busy) co_return;
  auto entry = timers.find(mac);
  if (entry == timers.end()) co_return;
  const std::int64_t end = entry->get<std::int64_t>();
  // An end time already past leaves the tile idle.
  if (end <= clock().nowMs()) co_return;
  _endTime = end;
  _redraw();
  _startTick();
}

void IdentifyDeviceTile::_startTick() {
  _timer = Timer::periodic(kTickMs, [this] { _tick(); });
}

// Running out needs no stop request: the tile just returns to idle. The end time is compared with
// the clock at each tick, so late ticks do not stretch the countdown.
void IdentifyDeviceTile::_tick() {
  if (_endTime && *_endTime > clock().nowMs()) {
    _redraw();
    return;
  }
  _timer.cancel();
  _endTime.reset();
  _redraw();
}

}  // namespace sv
