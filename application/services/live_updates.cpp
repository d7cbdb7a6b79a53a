/*
 * Subscribes a page to the live-update channel. The own session is read first when echoes are to
 * be left out, then the listener is built around it and put in the page's subscription, before or
 * after the connect. The page can go away during a wait, so `alive` is checked again before `into`
 * is written and for each message.
 */
#include "services/live_updates.hpp"

#include <utility>

#include "platform/log.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"

namespace sv {

bool isOwnEcho(const nlohmann::json& message, const std::optional<std::string>& ownSession) {
  if (!ownSession || !message.is_object()) return false;
  auto it = message.find("source");
  // The type test comes first because get_ref raises on a value that is not a string.
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == *ownSession;
}

Task<void> listenToLiveUpdates(AliveToken alive, Subscription* into,
                               std::function<void(const nlohmann::json&)> onMessage, LiveUpdateRules rules) {
  std::optional<std::string> ownSession;
  if (rules.ignoreOwnEcho) {
    Task<std::optional<std::string>> reading = Storage::getFromStorage("Session");
    ownSession = co_await reading;
    if (!isAlive(alive)) co_return;
  }
  auto listener = [alive, ownSession = std::move(ownSession), log = rules.logIgnoredEcho,
                   onMessage = std::move(onMessage)](const nlohmann::json& message) {
    if (!isAlive(alive)) return;
    if (isOwnEcho(message, ownSession)) {
      if (log) devLog("🛡️ [WS] Ignored echo from our own session.");
      return;
    }
    onMessage(message);
  };
  WebSocketService& channel = WebSocketService::_instance();
  if (rules.listenBeforeConnect) {
    *into = channel.messages().listen(std::move(listener));
    // `into` is not touched after this wait, so this path needs no second check of the page.
    Task<void> connecting = channel.connect();
    co_await connecting;
    co_return;
  }
  Task<void> connecting = channel.connect();
  co_await connecting;
  // A page gone while the channel connected listens to nothing.
  if (!isAlive(alive)) co_return;
  *into = channel.messages().listen(std::move(listener));
}

}  // namespace sv
