#include "pages/dashboard_page.hpp"

#include "pages/customer_help_page_content.hpp"
#include "pages/user_page_content.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/custom_app_bar.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/sidebar.hpp"

namespace sv {
namespace {

std::string pageTitle(int page) {
  switch (page) {
    case 0: return AppTranslations::t("Dashboard.devices");
    case 1: return AppTranslations::t("Dashboard.groups");
    case 4: return AppTranslations::t("UserPage.title");
    case 5: return AppTranslations::t("FAQ.help");
    default: return AppTranslations::t("Dashboard.dashboard");
  }
}

std::string textOf(const DeviceRecord& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Gtk::Label* line(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_halign(Gtk::ALIGN_START);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  return label;
}

class DashboardPageState : public ui::StateOf<DashboardPage> {
 public:
  void initState() override {
    _currentThing = widget().startThing;
    _appBar.mount(_makeAppBar(), context());
    _mountContent();
  }

  Gtk::Widget* build() override {
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    root->set_name("dashboard-page");
    root->pack_start(reuse(_appBar.widget()), Gtk::PACK_SHRINK);

    auto* middle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    root->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    middle->pack_start(*Gtk::manage(new Sidebar(
                           context(), _sidebarExpanded, [this] { setState([this] { _sidebarExpanded = !_sidebarExpanded; }); },
                           _currentThing, "user",
                           [this](const ui::PageContext&, const std::string&, int page) { _navigateToPage(page); })),
                       Gtk::PACK_SHRINK);

    auto* main = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    main->set_margin_start(16);
    main->set_margin_end(16);
    main->set_margin_top(8);
    middle->pack_start(*main, Gtk::PACK_EXPAND_WIDGET);
    auto* title = Gtk::manage(new Gtk::Label(pageTitle(_currentThing)));
    title->set_halign(Gtk::ALIGN_START);
    ui::setWidgetCss(*title, "font-size: 25px; font-weight: bold; color: black;");
    main->pack_start(*title, Gtk::PACK_SHRINK);

    if (_content) {
      main->pack_start(reuse(_content->widget()), Gtk::PACK_EXPAND_WIDGET);
    } else {
      main->pack_start(*_buildSummary(), Gtk::PACK_EXPAND_WIDGET);
    }

    root->pack_start(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);
    return root;
  }

 private:
  std::unique_ptr<CustomAppBar> _makeAppBar() {
    const int page = _currentThing;
    return std::make_unique<CustomAppBar>(
        page == 0 || page == 1, page == 4, page == 5, [this] { _reload(5); }, [this] { _reload(4); });
  }

  // Pages 4 and 5 are views of their own; the others are summarised here.
  void _mountContent() {
    if (_content) ui::PageHost::destroyLater(std::move(_content));
    std::unique_ptr<ui::Page> view;
    if (_currentThing == 4) view = std::make_unique<UserPageContent>();
    if (_currentThing == 5) view = std::make_unique<CustomerHelpPageContent>();
    if (!view) return;
    _content = std::make_unique<ui::PageHost>();
    _content->mount(std::move(view), context());
  }

  Gtk::Widget* _buildSummary() {
    const auto& page = widget();
    auto& scroller = scrollArea(_currentThing == 1 ? "groups" : "devices");
    auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    scroller.setContent(*list);
    if (_currentThing == 1) {
      const std::size_t count = page.groups ? page.groups->groups.size() : 0;
      list->pack_start(*line(std::to_string(count) + " groups"), Gtk::PACK_SHRINK);
      if (page.groups) {
        for (const auto& [id, group] : page.groups->groups)
          list->pack_start(*line(group->name + " (" + std::to_string(group->devices.size()) + " devices)"),
                           Gtk::PACK_SHRINK);
      }
    } else {
      list->pack_start(*line(std::to_string(page.devices.size()) + " devices"), Gtk::PACK_SHRINK);
      for (const auto& record : page.devices) {
        if (!record) continue;
        list->pack_start(*line(textOf(*record, "name") + " · " + textOf(*record, "macAddress") + " · " +
                               textOf(*record, "deviceType")),
                         Gtk::PACK_SHRINK);
      }
    }
    return &scroller;
  }

  void _navigateToPage(int page) {
    if (page == _currentThing) return;
    setState([&] {
      _currentThing = page;
      _mountContent();
    });
    _appBar.update(_makeAppBar());
  }

  // A new dashboard on another page, with the same data.
  void _reload(int page) {
    if (page == _currentThing) return;
    const auto& p = widget();
    if (auto* nav = navigator())
      nav->replace(context(), std::make_unique<DashboardPage>(p.devices, p.streams, p.groups, p.userType, page,
                                                              p.deviceLimits));
  }

  int _currentThing = 0;
  bool _sidebarExpanded = false;
  ui::PageHost _appBar;
  std::unique_ptr<ui::PageHost> _content;
};

}  // namespace

std::unique_ptr<ui::State> DashboardPage::createState() { return std::make_unique<DashboardPageState>(); }

}  // namespace sv
