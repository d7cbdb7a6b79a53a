// Opens addresses through GIO's default handlers. Nothing is ever passed to
// a shell: GIO hands the address to the handler as one argument.
#include "sonvera/url_launcher_plugin.h"

#include "sonvera/embedding.h"

#include <nlohmann/json.hpp>

#include <string>
#include "../plugin_args.hpp"

namespace {

using nlohmann::json;

using sv::plugin::stringArg;

// NULL when the text has no scheme; the caller frees it.
gchar* schemeOf(const std::string& url) { return g_uri_parse_scheme(url.c_str()); }

// Only the existence of a handler matters here, so the GAppInfo reference that GIO returns is
// dropped at once.
bool hasDefaultHandler(const gchar* scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme);
  if (info == nullptr) return false;
  g_object_unref(info);
  return true;
}

// Completes the launch begun in handle, from the main loop. The data pointer carries the reference
// taken there, and this function gives it up on its last line.
void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  SvMethodCall* call = SV_METHOD_CALL(data);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
  // A successful launch leaves error NULL, which g_error_matches accepts and reports as no match,
  // so success and ordinary failure share the other branch.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    sv_method_call_respond_error(call, "cancelled", "The launch was cancelled");
  } else {
    // A handler that cannot be found or started is an answer, not a fault.
    sv_method_call_respond_success(call, ok ? "true" : "false");
  }
  g_clear_error(&error);
  g_object_unref(call);
}

// Returns a new reference the caller must drop, or NULL when there is no default display, in which
// case the launch goes ahead without a context.
GAppLaunchContext* launchContext() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
}

// Answers both methods. The canLaunch answer is given before this returns, while a launch that
// passes the checks is answered later by onLaunched. Validation runs first, so GIO sees no address
// that failed it.
void handle(SvMessenger*, SvMethodCall* call, gpointer) {
  try {
    const std::string method = sv_method_call_get_name(call);
    // With exceptions turned off, malformed text gives a discarded JSON value instead of throwing.
    const json args = json::parse(sv_method_call_get_args(call), nullptr, false);
    std::string url, mode;
    if (method != "canLaunch" && method != "launch") {
      std::string text = "The URL launcher has no method \"" + method + "\"";
      sv_method_call_respond_error(call, "not_implemented", text.c_str());
      return;
    }
    if (!stringArg(args, "url", url)) {
      sv_method_call_respond_error(call, "invalid_argument", "A text \"url\" is required");
      return;
    }
    // GIO would read the address only up to a NUL and open that part.
    if (url.find('\0') != std::string::npos) {
      // For canLaunch such an address is simply one that cannot be opened, hence false; for launch
      // it is a bad argument.
      if (method == "canLaunch")
        sv_method_call_respond_success(call, "false");
      else
        sv_method_call_respond_error(call, "invalid_argument", "The address holds a NUL character");
      return;
    }
    // This function owns scheme from here on, so each later exit must free it unless it is NULL.
    // For example, "tel:123" gives "tel", while "readme" gives NULL.
    gchar* scheme = schemeOf(url);
    if (method == "canLaunch") {
      bool can = scheme != nullptr && hasDefaultHandler(scheme);
      g_free(scheme);
      sv_method_call_respond_success(call, can ? "true" : "false");
      return;
    }
    // Both accepted modes lead to the same launch call below.
    if (!stringArg(args, "mode", mode) || (mode != "platformDefault" && mode != "externalApplication")) {
      g_free(scheme);
      sv_method_call_respond_error(call, "invalid_argument",
                                   "\"mode\" must be \"platformDefault\" or \"externalApplication\"");
      return;
    }
    if (scheme == nullptr) {
      sv_method_call_respond_error(call, "invalid_argument", "The address has no scheme");
      return;
    }
    g_free(scheme);
    GAppLaunchContext* context = launchContext();
    // The messenger drops its own reference once this handler returns. Without the extra one the
    // call would be disposed straight away and answered with "no_response" before the launch
    // ended. Passing the call's cancellable lets the requester stop the launch, which onLaunched
    // reports as "cancelled".
    g_app_info_launch_default_for_uri_async(url.c_str(), context, sv_method_call_get_cancellable(call), onLaunched,
                                            g_object_ref(call));
    if (context) g_object_unref(context);
  } catch (...) {
    // The caller is C code, so no C++ exception may leave this function. If an answer was already
    // given, this one is refused and changes nothing.
    sv_method_call_respond_error(call, "failed", "The launch could not be started");
  }
}

}  // namespace

extern "C" void sv_url_launcher_plugin_register_with_registrar(SvPluginRegistrar* registrar) {
  g_return_if_fail(SV_IS_PLUGIN_REGISTRAR(registrar));
  // The handler needs no user data, so there is nothing to destroy when it is replaced or removed.
  sv_messenger_set_method_handler(sv_plugin_registrar_get_messenger(registrar), SV_URL_LAUNCHER_CHANNEL, handle,
                                  nullptr, nullptr);
}
