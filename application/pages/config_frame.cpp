/*
 * Builds the frame's widgets and keeps them current from one page build to the next. A state first
 * calls assemble, which packs the fixed boxes; each build then goes through refreshSides and
 * placeHeader, which compare the language and the sidebar's state with what they stored last time
 * and remake a slot's content only on a difference. Because those widgets outlive a build, so do
 * the callbacks connected to them. The free functions beside Frame turn a Look and some callbacks
 * into bars, spinners and navigation.
 */
#include "pages/config_frame.hpp"

#include "app/navigation.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "translations/translation.hpp"
#include "widgets/custom_app_bar.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/hover_hint.hpp"
#include "widgets/templates/sidebar.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv::config_frame {

// A child already sitting in the slot is not packed again, since a GTK box refuses a widget that
// has a parent. A child from elsewhere must therefore come without one.
void fillSlot(Gtk::Box& slot, Gtk::Widget* child) {
  ui::dropChildren(slot, child);
  if (child && child->get_parent() != &slot) slot.pack_start(*child, Gtk::PACK_SHRINK);
  if (child) child->show_all();
}

void Frame::assemble(const char* name, const char* classes, Gtk::Widget& appBar, ui::ScrollArea& area) {
  frame.set_name(name);
  ui::addClasses(frame, classes);
  frame.pack_start(appBar, Gtk::PACK_SHRINK);
  // The middle takes the height left over, which keeps the footer at the lower edge when the
  // content is short.
  frame.pack_start(middle, Gtk::PACK_EXPAND_WIDGET);
  frame.pack_start(footerSlot, Gtk::PACK_SHRINK);
  middle.pack_start(sidebarSlot, Gtk::PACK_SHRINK);
  middle.pack_start(content, Gtk::PACK_EXPAND_WIDGET);
  content.pack_start(headerSlot, Gtk::PACK_SHRINK);
  // The page is laid out for the width it has: what it laid out for a wider
  // window must not hold the window there while it narrows.
  area.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  content.pack_start(area, Gtk::PACK_EXPAND_WIDGET);
  area.setContent(body);
  body.set_margin_start(16);
  body.set_margin_end(16);
  body.pack_start(spinnerSlot, Gtk::PACK_SHRINK);
}

void Frame::refreshSides(const ui::PageContext& context, bool sidebarExpanded, std::function<void()> onToggle,
                         int selectedView, std::function<void(int view)> onSelect) {
  // With the locale "en" an open sidebar has the key "en|1"; folding it gives "en|0" and so a new
  // sidebar. selectedView is not part of the key: another selection alone remakes nothing.
  const std::string language = AppTranslations::currentLocale().value_or("");
  const std::string key = language + '|' + std::to_string(sidebarExpanded);
  if (key != sidebarKey || sidebarSlot.get_children().empty()) {
    sidebarKey = key;
    auto* sidebar =
        Gtk::manage(new Sidebar(context, sidebarExpanded, std::move(onToggle), selectedView, "user",
                                [onSelect](const ui::PageContext&, const std::string&, int view) { onSelect(view); }));
    // fillSlot packs without expansion, and the packing can only be changed once the sidebar is a
    // child of the slot, so this call comes first.
    fillSlot(sidebarSlot, sidebar);
    // The column runs from the top of the content to the footer.
    gtk_box_set_child_packing(sidebarSlot.gobj(), GTK_WIDGET(sidebar->gobj()), TRUE, TRUE, 0, GTK_PACK_START);
    sidebar->set_valign(Gtk::ALIGN_FILL);
    sidebarSlot.set_vexpand(true);
  }
  // Without a locale the language is empty and equals the initial footerKey; the test for an empty
  // slot is then what gets the first footer made.
  if (language != footerKey || footerSlot.get_children().empty()) {
    footerKey = language;
    fillSlot(footerSlot, Gtk::manage(new FooterWidget(context)));
  }
}

void Frame::placeHeader(const Look& look, const std::string& title, bool portrait, std::function<void()> onBack,
                        std::function<void()> onRefresh) {
  // Its controls are named in the language of the day.
  const std::string language = AppTranslations::currentLocale().value_or("");
  // While the bar is kept, the onBack and onRefresh passed in are dropped and the buttons go on
  // calling the ones they were made with. Those must stay valid as long as the bar does.
  if (!headerTitle || language != headerLanguage) {
    headerLanguage = language;
    // The new bar is built before fillSlot runs, so headerTitle already points at the new label
    // when the old one is destroyed.
    fillSlot(headerSlot, bar(look, title, portrait, std::move(onBack), std::move(onRefresh), &headerTitle));
    return;
  }
  if (headerTitle->get_text() != title) headerTitle->set_text(title);
  ui::switchClass(*headerTitle, portrait, "sv-device-bar-title-upright");
}

Gtk::Box* headerBar(const std::string& title, bool portrait, std::function<void()> onBack,
                    std::function<void()> onRefresh, Gtk::Label** headingOut) {
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  bar->set_size_request(-1, 48);
  bar->set_margin_start(8);
  bar->set_margin_end(8);
  auto* back = Gtk::manage(new Gtk::Button());
  back->set_image(*ui::themeIcon("go-previous-symbolic", 20, "sv-device-bar-icon"));
  back->set_relief(Gtk::RELIEF_NONE);
  back->set_valign(Gtk::ALIGN_CENTER);
  const std::string backName = TranslationKey("ConfigPage.back").tr();
  ui::nameControl(*back, backName);
  ui::attachHoverHint(*back, backName);
  back->signal_clicked().connect(std::move(onBack));
  auto* heading =
      ui::makeLabel(title, portrait ? "sv-device-bar-title sv-device-bar-title-upright" : "sv-device-bar-title");
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  heading->set_lines(1);
  if (headingOut) *headingOut = heading;
  auto* refresh = Gtk::manage(new Gtk::Button());
  refresh->set_image(*ui::themeIcon("view-refresh-symbolic", 20, "sv-device-bar-icon"));
  refresh->set_relief(Gtk::RELIEF_NONE);
  refresh->set_valign(Gtk::ALIGN_CENTER);
  const std::string refreshName = TranslationKey("ConfigPage.refresh").tr();
  ui::nameControl(*refresh, refreshName);
  ui::attachHoverHint(*refresh, refreshName);
  refresh->signal_clicked().connect(std::move(onRefresh));
  bar->pack_start(*back, Gtk::PACK_SHRINK);
  bar->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  bar->pack_end(*refresh, Gtk::PACK_SHRINK);
  return bar;
}

sigc::connection followOrientation(Gtk::Widget& area, AliveToken alive, std::function<bool()> portrait,
                                   std::function<void(bool)> changed, std::function<int()> landscapeMinWidth) {
  // An allocation of 800 by 600 counts as landscape, but as portrait when landscapeMinWidth
  // returns 900; a square one is landscape. portrait() is called here without asking the token, so
  // the connection must be cut before the state goes.
  return area.signal_size_allocate().connect(
      [alive, portrait, changed, landscapeMinWidth](Gtk::Allocation& allocation) {
        const bool now = allocation.get_width() < allocation.get_height() ||
                         (landscapeMinWidth && allocation.get_width() < landscapeMinWidth());
        if (now == portrait()) return;
        Glib::signal_idle().connect_once([alive, portrait, changed, now] {
          // Several allocations can queue several idles before the first one runs; asking
          // portrait() again lets the others do nothing once the change is made.
          if (isAlive(alive) && now != portrait()) changed(now);
        });
      });
}

void popUnlessLoading(ui::State& state, bool loading) {
  if (loading) return;
  if (ui::Navigator* nav = state.navigator(); nav && state.mounted() && state.context().isShown()) nav->pop();
}

void toDashboard(const ui::PageContext& context, int view) {
  goToDashboard(context, DashboardRefresh::none, LoadingTarget{std::nullopt, view});
}

std::unique_ptr<ui::Page> appBar(AliveToken alive, std::function<void(int view)> reload) {
  return std::make_unique<CustomAppBar>(
      false, false, false,
      [alive, reload] {
        // The token is held by value, so a click that arrives after the state has ended does not
        // reach reload, which in FrameState works on a bare pointer to the state.
        if (isAlive(alive)) reload(5);
      },
      [alive, reload] {
        if (isAlive(alive)) reload(4);
      });
}

std::string banner(const Look& look) { return TranslationKey(look.bannerKey).tr(); }

void namePage(Gtk::Widget& frame, const std::string& subject, const std::string& banner) {
  auto acc = frame.get_accessible();
  if (!acc) return;
  acc->set_role(Atk::ROLE_PANEL);
  // An empty subject leaves the banner alone, without a leading comma.
  const std::string name = subject.empty() ? banner : subject + ", " + banner;
  if (acc->get_name() != name) acc->set_name(name);
}

Gtk::Widget* bar(const Look& look, const std::string& title, bool portrait, std::function<void()> onBack,
                 std::function<void()> onRefresh, Gtk::Label** heading) {
  Gtk::Box* header = headerBar(title, portrait, std::move(onBack), std::move(onRefresh), heading);
  if (!look.barClasses) return header;
  auto* box = Gtk::manage(new Gtk::EventBox());
  ui::addClasses(*box, look.barClasses);
  box->set_margin_bottom(2);
  box->add(*header);
  return box;
}

// Both forms keep the 500 px even when the controller is null, so the content does not collapse
// while there is no spinner to show.
Gtk::Widget* spinnerArea(const Look& look, RotationController* controller, int width, bool portrait) {
  const LayoutConstraints constraints{width, 500};
  auto* area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  if (look.spinnerOverArea) {
    area->set_size_request(-1, 500);
    if (controller) area->pack_start(*spinerAnimation(*controller, constraints, portrait), Gtk::PACK_EXPAND_WIDGET);
    return area;
  }
  if (controller) area->pack_start(*spinerAnimation(*controller, constraints, portrait), Gtk::PACK_SHRINK);
  auto* space = Gtk::manage(new Gtk::Box());
  space->set_size_request(-1, 500);
  area->pack_start(*space, Gtk::PACK_SHRINK);
  return area;
}

}  // namespace sv::config_frame
