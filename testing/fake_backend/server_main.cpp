// The fake backend as a program, for the demo run:
//   fake_backend_server [--port N] [--demo | --bench [--devices N] [--groups N]] [--google]
// The bench account has 500 devices in 50 groups unless told otherwise.
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections
// and runs until SIGTERM or SIGINT. With --google it offers the sign-in
// with Google and first prints the completion code it accepts. Each e-mail
// it would send (an activation code, a password-reset link) is a line of
// its own, "e-mail to ADDRESS: TEXT", printed as it goes.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "fake_backend/fake_backend.hpp"

namespace {

void usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--port N] [--demo | --bench [--devices N] [--groups N]] [--google]\n", self);
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// A whole number from `low` to `high`; -1 when the text is not one.
long numberArg(const char* text, long low, long high) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!end || end == text || *end != '\0' || value < low || value > high) return -1;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned port = 0;
  bool demo = false;
  bool bench = false;
  bool google = false;
  int devices = 500, groups = 50;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) {
      demo = true;
    } else if (std::strcmp(argv[i], "--bench") == 0) {
      bench = true;
    } else if (std::strcmp(argv[i], "--google") == 0) {
      google = true;
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      long value = numberArg(argv[++i], 0, 65535);
      if (value < 0) {
        usage(argv[0]);
        return 2;
      }
      port = static_cast<unsigned>(value);
    } else if ((std::strcmp(argv[i], "--devices") == 0 || std::strcmp(argv[i], "--groups") == 0) && i + 1 < argc) {
      int& target = argv[i][2] == 'd' ? devices : groups;
      long value = numberArg(argv[++i], 0, 65535);
      if (value < 0) {
        usage(argv[0]);
        return 2;
      }
      target = static_cast<int>(value);
    } else {
      usage(argv[0]);
      return 2;
    }
  }

  try {
    sv::fake::FakeBackend backend(port);
    if (demo) sv::fake::loadDemoState(backend.state());
    if (bench) sv::fake::loadBenchState(backend.state(), devices, groups);
    sv::fake::installCatalogueRoutes(backend);
    sv::fake::installSessionRoutes(backend);
    sv::fake::installAccountRoutes(backend);
    sv::fake::installPaymentRoutes(backend);
    sv::fake::installSubscriptionRoutes(backend);
    sv::fake::installProviderRoutes(backend);
    sv::fake::installDeviceConfigRoutes(backend);
    // Written at once: the demo script follows the output through a file.
    backend.state().onMail = [](const sv::fake::Mail& mail) {
      std::printf("%s\n", sv::fake::mailLine(mail).c_str());
      std::fflush(stdout);
    };
    if (google) {
      backend.state().provider.enabled.insert("google");
      std::printf("google sign-in completion code: %s\n", backend.state().provider.completionCode.c_str());
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    std::printf("listening on %s\n", backend.baseUrl().c_str());
    std::fflush(stdout);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake backend: %s\n", e.what());
    return 1;
  }
  return 0;
}
