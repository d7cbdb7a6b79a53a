// The desktop program under a display: the application object, the window
// and its title bar, the hand-over of the arguments and the engine start.
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <gdk/gdkx.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "my_application.h"
#include "plugin_registrant.h"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "sonvera/url_launcher_plugin.h"
#include "support/prerequisites.hpp"

namespace {

using Strings = std::vector<std::string>;

// Runs the application object in this process and inspects its window from inside the main loop. A
// timer started when the window is added waits for the launcher reply left on the engine view,
// calls the test's inspection and destroys the window, which ends the run. The entry's other
// findings are read from the same view by their data keys. Focus order, the header bar rule and
// plug-in registration are tested without a run, the last with a registry that keeps its records
// in globals.
Strings toStrings(gchar** v) {
  Strings out;
  for (; v && *v; ++v) out.emplace_back(*v);
  return out;
}

std::string exeDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* dir = g_path_get_dirname(exe);
  // Copied before both GLib strings are freed.
  std::string d(dir);
  g_free(exe);
  g_free(dir);
  return d;
}

// Gives nullptr while the window has no child or a child of another type, which the polling below
// takes as not started yet.
SvEngineView* viewOf(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && SV_IS_ENGINE_VIEW(child) ? SV_ENGINE_VIEW(child) : nullptr;
}

// Runs the program's application object on `argv` until the engine has
// started in its window (the probe's launcher call was answered), hands the
// window to `inspect`, then closes it. Returns the run's exit status.
struct RunContext {
  std::function<void(GtkWindow*)> inspect;
  // Stays null until a window is added, which is how runProgram notices that none was opened.
  GtkWindow* window = nullptr;
  // Taken when the context is built, before the application runs, so the time limit covers the
  // start-up too.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

gboolean pollStarted(gpointer data) {
  auto* c = static_cast<RunContext*>(data);
  SvEngineView* view = viewOf(c->window);
  bool answered = view && g_object_get_data(G_OBJECT(view), "probe-launcher-reply");
  // After 10 seconds the inspection runs anyway: the missing data then fails the test's own
  // checks, and the window is still closed, so the run does not hang.
  if (!answered && std::chrono::steady_clock::now() - c->started < std::chrono::seconds(10)) {
    return G_SOURCE_CONTINUE;
  }
  c->inspect(c->window);
  // With its last window gone the application has nothing to keep it running, and
  // g_application_run returns. The source must be removed as well, since the window pointer is no
  // longer valid.
  gtk_widget_destroy(GTK_WIDGET(c->window));
  return G_SOURCE_REMOVE;
}

void windowAdded(GtkApplication*, GtkWindow* window, gpointer data) {
  auto* c = static_cast<RunContext*>(data);
  c->window = window;
  // Polls every 10 ms instead of inspecting now, because the reply can only come once the main
  // loop goes on.
  g_timeout_add(10, pollStarted, c);
}

int runProgram(const Strings& argv, std::function<void(GtkWindow*)> inspect) {
  // The signal handler and the timer hold a pointer to this local, which stays valid because the
  // run below blocks until the window is closed.
  RunContext ctx{std::move(inspect)};
  MyApplication* app = my_application_new();
  g_signal_connect(app, "window-added", G_CALLBACK(windowAdded), &ctx);
  // The array borrows the characters of argv and ends with a NULL that argc leaves out: for the
  // program name alone it has two entries and argc is 1.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app), static_cast<int>(argv.size()), args.data());
  g_object_unref(app);
  EXPECT_NE(ctx.window, nullptr) << "no window was opened";
  return status;
}

TEST(Program, ApplicationObjectIsANonUniqueMyApplication) {
  MyApplication* app = my_application_new();
  EXPECT_STREQ(g_type_name(G_OBJECT_TYPE(app)), "MyApplication");
  EXPECT_STREQ(g_application_get_application_id(G_APPLICATION(app)), "pl.corvel_works.sonvera_user_app");
  // Tests just this bit, so further flags would not fail it. With it set, each process opens its
  // own window instead of handing its activation to a running one.
  EXPECT_TRUE(g_application_get_flags(G_APPLICATION(app)) & G_APPLICATION_NON_UNIQUE);
  g_object_unref(app);
}

TEST(Program, ArgumentsAfterTheProgramNameReachTheEntryInOrder) {
  // The program name is dropped and the rest kept as it is: five strings give four. The repeated
  // "--dev", the space and the non-ASCII letters would reveal merging, splitting or re-encoding.
  const struct {
    Strings argv, expected;
  } cases[] = {
      {{"sonvera_user_app"}, {}},
      {{"sonvera_user_app", "--dev", "two words", "zażółć", "--dev"}, {"--dev", "two words", "zażółć", "--dev"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.size());
    int status = runProgram(c.argv, [&](GtkWindow* window) {
      SvEngineView* view = viewOf(window);
      // A failed ASSERT leaves just this lambda, so the window is still destroyed and the run
      // still ends.
      ASSERT_NE(view, nullptr);
      // The arguments are compared twice, as the project stores them and as the entry received
      // them, to tell which step lost something.
      EXPECT_EQ(toStrings(sv_engine_project_get_entrypoint_arguments(sv_engine_view_get_project(view))), c.expected);
      auto* handed = static_cast<gchar**>(g_object_get_data(G_OBJECT(view), "probe-arguments"));
      ASSERT_NE(handed, nullptr) << "the entry did not run";
      EXPECT_EQ(toStrings(handed), c.expected);
      EXPECT_EQ(static_cast<const char*>(g_object_get_data(G_OBJECT(view), "probe-data-dir")), exeDir() + "/data");
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(Program, WindowIs1280By720WithTheFocusedViewAndTheEngineStartedAfterThePlugins) {
  runProgram({"sonvera_user_app"}, [](GtkWindow* window) {
    gint w = 0, h = 0;
    // The default size is the one the program asked for; the window manager may give the window
    // another.
    gtk_window_get_default_size(window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    SvEngineView* view = viewOf(window);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(view));
    EXPECT_TRUE(sv_engine_view_is_started(view));
    // The window is on the display before the application library loads,
    // not once it has.
    auto* atEntry = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "probe-window-at-entry"));
    ASSERT_NE(atEntry, nullptr);
    // Without X11 the probe cannot ask the display, so the check is left out. Its other answers,
    // such as "no-display" or "unknown", do fail.
    if (g_strcmp0(atEntry, "not-x11") != 0) {
      EXPECT_STREQ(atEntry, "viewable");
    }
    // Answered by the launcher plug-in, not "error:no_handler": the entry
    // ran after registration.
    auto* reply = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "probe-launcher-reply"));
    ASSERT_NE(reply, nullptr);
    // Both "result:true" and "result:false" pass, since the answer depends on whether the desktop
    // has a browser.
    EXPECT_TRUE(g_str_has_prefix(reply, "result:")) << reply;
    GtkWidget* root = gtk_bin_get_child(GTK_BIN(view));
    ASSERT_TRUE(root && GTK_IS_LABEL(root));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(root)), "probe");
  });
}

// The view holds the focus until the application has controls; from then on
// Tab and Shift+Tab go through the controls in order, wrap around, and never
// stop on the view again (a focusable container would otherwise keep it).
TEST(Program, FocusPassesFromTheViewThroughTheApplicationsControls) {
  // No application object runs here to initialise GTK, so it has to be done before the first
  // widget is made.
  SV_NEEDS(gtk_init_check(nullptr, nullptr), "a display");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  SvEngineProject* project = sv_engine_project_new();
  SvEngineView* view = sv_engine_view_new(project);
  g_object_unref(project);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Active, as the window manager would make it; buttons in an inactive
  // window keep the focus they already have.
  GdkEvent* focusIn = gdk_event_new(GDK_FOCUS_CHANGE);
  focusIn->focus_change.in = TRUE;
  gtk_widget_send_focus_change(window, focusIn);
  gdk_event_free(focusIn);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  // The steps below count from this starting point.
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* email = gtk_entry_new();
  GtkWidget* label = gtk_label_new("between");
  GtkWidget* password = gtk_entry_new();
  GtkWidget* button = gtk_button_new_with_label("Sign in");
  for (GtkWidget* w : {email, label, password, button}) gtk_box_pack_start(GTK_BOX(column), w, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(view), column);
  gtk_widget_show_all(column);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view)) << "adding controls moves no focus";

  // Emits the signal on the window and reads back where the focus landed, so each call starts from
  // where the last one ended.
  auto focusAfter = [&](GtkDirectionType direction) {
    // What a Tab key press does in a window.
    g_signal_emit_by_name(window, "move-focus", direction);
    return gtk_window_get_focus(GTK_WINDOW(window));
  };
  // The order of the rows matters. Forward goes e-mail, password, button and back to e-mail,
  // passing over the label, which takes no focus; backward from e-mail wraps to the button, then
  // the password.
  const struct {
    GtkDirectionType direction;
    GtkWidget* expected;
    const char* name;
  } steps[] = {
      {GTK_DIR_TAB_FORWARD, email, "e-mail"},         {GTK_DIR_TAB_FORWARD, password, "password"},
      {GTK_DIR_TAB_FORWARD, button, "button"},        {GTK_DIR_TAB_FORWARD, email, "wrapped"},
      {GTK_DIR_TAB_BACKWARD, button, "wrapped back"}, {GTK_DIR_TAB_BACKWARD, password, "password"},
  };
  for (const auto& step : steps) EXPECT_EQ(focusAfter(step.direction), step.expected) << step.name;
  gtk_widget_destroy(window);
}

// The query hook is a plain function without user data, so the name for the current case has to be
// a global.
const gchar* fakeWmName;
const gchar* queryFakeWm(GdkScreen*) { return fakeWmName; }

TEST(Program, TitleBarFollowsTheWindowManagerUnderX11) {
  // The name must match as a whole: "GNOME Shell 2" starts like the accepted one and still gets no
  // header bar, and neither does a missing name.
  const struct {
    const char* wm;
    bool headerBar;
  } cases[] = {
      {"GNOME Shell", true},
      {"Openbox", false},
      {"GNOME Shell 2", false},
      {nullptr, false},
  };
  auto original = my_application_wm_name_query;
  my_application_wm_name_query = queryFakeWm;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wm ? c.wm : "(no name)");
    // Set before the run, because the window and its title bar are made during it.
    fakeWmName = c.wm;
    runProgram({"sonvera_user_app"}, [&](GtkWindow* window) {
      SV_NEEDS(GDK_IS_X11_SCREEN(gtk_window_get_screen(window)), "an X11 display");
      GtkWidget* bar = gtk_window_get_titlebar(window);
      if (c.headerBar) {
        ASSERT_TRUE(bar && GTK_IS_HEADER_BAR(bar));
        EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "Sonvera");
        EXPECT_TRUE(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)));
        EXPECT_TRUE(gtk_widget_get_visible(bar));
      } else {
        // Without a header bar the title has to be on the window itself, for the window manager to
        // draw.
        EXPECT_EQ(bar, nullptr);
        EXPECT_STREQ(gtk_window_get_title(window), "Sonvera");
      }
    });
  }
  // The hook is global to the process, so later tests would otherwise see the fake name.
  my_application_wm_name_query = original;
}

TEST(Program, HeaderBarRuleOutsideAndInsideX11) {
  // Outside X11 the name is ignored, so even "Openbox" gets a header bar. Under X11 the match is
  // case-sensitive, and NULL counts as no match.
  const struct {
    gboolean x11;
    const char* wm;
    gboolean headerBar;
  } cases[] = {
      {FALSE, nullptr, TRUE},       {FALSE, "Openbox", TRUE}, {TRUE, "GNOME Shell", TRUE},
      {TRUE, "gnome shell", FALSE}, {TRUE, "Mutter", FALSE},  {TRUE, nullptr, FALSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(my_application_use_header_bar(c.x11, c.wm), c.headerBar) << c.x11 << " " << (c.wm ? c.wm : "-");
  }
}

// A registry that records what it is asked for.
struct _RecordingRegistry {
  // GObject requires the parent's structure to come first in the instance.
  GObject parent_instance;
};
G_DECLARE_FINAL_TYPE(RecordingRegistry, recording_registry, TEST, RECORDING_REGISTRY, GObject)
Strings requested;
// One slot for each registrar given out; a slot turns to nullptr when its registrar is destroyed.
std::vector<GObject*> handedOut;
SvMessenger* recordingMessenger;

// Stands in for the plug-in host's lookup: notes the name, then makes a registrar on the shared
// messenger, without a view. The returned reference belongs to the caller.
SvPluginRegistrar* recordingGetRegistrar(SvPluginRegistry*, const gchar* name) {
  requested.emplace_back(name);
  SvPluginRegistrar* r = sv_plugin_registrar_new(name, recordingMessenger, nullptr);
  handedOut.push_back(G_OBJECT(r));
  // GObject keeps the address of the slot itself and clears it at the registrar's end, so the slot
  // must be in the vector first and must not move afterwards.
  g_object_add_weak_pointer(G_OBJECT(r), reinterpret_cast<gpointer*>(&handedOut.back()));
  return r;
}
void recording_registry_iface_init(SvPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = recordingGetRegistrar;
}
// Defines recording_registry_get_type and ties the interface to the function above, so the object
// passes as an SvPluginRegistry.
G_DEFINE_TYPE_WITH_CODE(RecordingRegistry, recording_registry, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(SV_TYPE_PLUGIN_REGISTRY, recording_registry_iface_init))
void recording_registry_class_init(RecordingRegistryClass*) {}
// Nothing to set up, but the type macro expects both initialisers to exist.
void recording_registry_init(RecordingRegistry*) {}

TEST(Program, RegistersSecureStorageThenTheLauncherAndReleasesTheRegistrars) {
  recordingMessenger = sv_messenger_new();
  handedOut.reserve(8);  // the weak pointers point into the vector
  auto* registry = static_cast<RecordingRegistry*>(g_object_new(recording_registry_get_type(), nullptr));
  my_application_register_plugins(SV_PLUGIN_REGISTRY(registry));

  // Compares the whole sequence, so another order, a repeated request or an additional plug-in
  // fails.
  EXPECT_EQ(requested, (Strings{SV_SECURE_STORAGE_PLUGIN_NAME, SV_URL_LAUNCHER_PLUGIN_NAME}));
  // The handlers have to be in place although the registrars they were set through are already
  // gone.
  EXPECT_TRUE(sv_messenger_has_handler(recordingMessenger, SV_SECURE_STORAGE_CHANNEL));
  EXPECT_TRUE(sv_messenger_has_handler(recordingMessenger, SV_URL_LAUNCHER_CHANNEL));
  // A slot that still holds a pointer means that somebody kept a reference after registration.
  for (GObject* r : handedOut) EXPECT_EQ(r, nullptr) << "a registrar was not released";
  g_object_unref(registry);
  g_object_unref(recordingMessenger);
}

}  // namespace
