// The fake backend as a process of its own, so that the figures of a
// benchmark are the program's alone, and signing in to it.
#pragma once

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async.hpp"
#include "platform/http.hpp"

namespace bench {

// Started with `args` after the program's name and "--port 0"; `url` stays
// empty when it did not start.
struct BackendProcess {
  GPid pid = 0;
  std::string url;
  BackendProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<gchar*> argv{const_cast<gchar*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(const_cast<gchar*>("--port"));
    argv.push_back(const_cast<gchar*>("0"));
    argv.push_back(nullptr);
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr, &out,
                                  nullptr, &error)) {
      std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), error->message);
      g_error_free(error);
      return;
    }
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0) url = line.substr(prefix.size());
  }
  ~BackendProcess() {
    if (pid) {
      kill(pid, SIGTERM);
      g_spawn_close_pid(pid);
    }
  }
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;
};

inline std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// A new session of the bench account: the token set the backend answers.
inline nlohmann::json signIn(const std::string& url) {
  auto login = sv::runSync(sv::HttpClient::post(
      url + "/login/user/linux", {{"Authorization", "Bearer " + base64("demo@sonvera.test:Demo-pass-2026")}}));
  return nlohmann::json::parse(login.body());
}

}  // namespace bench
