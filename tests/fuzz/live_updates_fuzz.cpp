// Live-update messages: the readers of a message's refresh targets, order
// announcement and echo never fail, and over the open channel from the
// backend a frame reaches a listening page exactly when it is a change
// message from another session, as it was sent, without the channel
// closing.
//
// Input: one frame's text.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/loopback.hpp"
#include "services/live_updates.hpp"
#include "services/storage.hpp"
#include "services/websocket.hpp"
#include "utils/text.hpp"

namespace {

using nlohmann::json;
using sv::WebSocketService;
using sv::fuzz::Loopback;
using sv::fuzz::require;

// The largest frame sent: the channel's own limit on what it takes in is
// larger, so every frame sent here reaches the reader.
constexpr std::size_t kLargestFrame = 100'000;

// A page listening the way the dashboard does (its own echo left out),
// which counts what it hears instead of keeping it: a copy of a deeply
// nested message would overflow the stack of this check, not the program.
struct Page {
  std::shared_ptr<char> alive = std::make_shared<char>();
  sv::Subscription subscription;
  std::string ownSession;
  const json* sent = nullptr;  // the frame's message, to compare with
  std::size_t heard = 0;
  std::size_t heardAsSent = 0;
  long long marks = 0;     // marks sent
  long long lastMark = 0;  // the last mark heard

  void hear(const json& message) {
    if (message.is_object() && message.size() == 2 && message.value("event", json()) == "FUZZ_MARK" &&
        message.contains("mark") && message["mark"].is_number_integer()) {
      lastMark = message["mark"].get<long long>();
      return;
    }
    ++heard;
    if (sent && sv::fuzz::sameTree(*sent, message)) ++heardAsSent;
  }
};

Page& page() {
  static Page* page = [] {
    auto* p = new Page();
    Loopback& loopback = Loopback::instance();
    p->ownSession = loopback.run("reading the session", sv::Storage::getFromStorage("Session"))->value_or("");
    std::function<void(const json&)> onMessage = [p](const json& message) { p->hear(message); };
    loopback.run("listening",
                 sv::listenToLiveUpdates(p->alive, &p->subscription, std::move(onMessage), {.ignoreOwnEcho = true}));
    require(WebSocketService::_instance().hasConnection(), "the live-update channel did not connect");
    return p;
  }();
  return *page;
}

void readMessage(const json& message, const std::string& ownSession) {
  const sv::RefreshTargets targets = WebSocketService::getRefreshTargets(message);
  for (const auto& target : targets)
    require(!target.empty() && sv::trimWhitespace(target) == target, "a refresh target \"" + target + "\"");
  WebSocketService::announcesOrderUpdate(message);
  sv::isOwnEcho(message, ownSession);
  sv::isOwnEcho(message, std::nullopt);
}

void checkShortId(const std::string& text) {
  const std::string cut = WebSocketService::shortId(text);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return;
  require(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr), "a short id cuts a character");
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) <= 8)
    require(cut == text, "a short id of a short text is not the text");
  else
    require(cut.size() > 3 && cut.compare(cut.size() - 3, 3, "…") == 0 &&
                g_utf8_strlen(cut.data(), static_cast<gssize>(cut.size())) == 9,
            "a short id is not 8 characters and \"…\"");
}

bool isChange(const json& message, const std::string& ownSession) {
  if (!message.is_object()) return false;
  const auto type = message.find("type");
  if (type != message.end() && (*type == "ping" || *type == "pong")) return false;
  return !sv::isOwnEcho(message, ownSession);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  page();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = sv::fuzz::textOf(data, size);
  Page& listening = page();
  checkShortId(text);
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_discarded()) {
    readMessage(message, listening.ownSession);
    if (message.is_object())
      if (const auto source = message.find("source"); source != message.end() && source->is_string())
        checkShortId(source->get<std::string>());
  }

  // A text frame holds UTF-8 text; the backend sends no other.
  if (size > kLargestFrame || text.find('\0') != std::string::npos ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return 0;
  Loopback& loopback = Loopback::instance();
  loopback.forgetHistory();
  listening.sent = message.is_discarded() ? nullptr : &message;
  listening.heard = listening.heardAsSent = 0;
  const long long mark = ++listening.marks;
  loopback.backend().pushToAll(text);
  // Frames arrive in order: once the mark is heard, the frame before it
  // has been read.
  loopback.backend().pushToAll(json{{"event", "FUZZ_MARK"}, {"mark", mark}});
  const bool marked = sv::test::runLoopUntil([&] { return listening.lastMark == mark; }, Loopback::kLimitMs);
  listening.sent = nullptr;
  require(marked, "the frame after the input never arrived");
  require(WebSocketService::_instance().hasConnection(), "the channel closed on a frame");
  const bool change = !message.is_discarded() && isChange(message, listening.ownSession);
  // The channel may drop a message nested past what a reader may refuse.
  const bool refusable = sv::fuzz::nestingOf(text) > sv::fuzz::kRefusableNesting;
  require(listening.heard == (change ? 1u : 0u) || (refusable && listening.heard == 0),
          "a frame heard " + std::to_string(listening.heard) + " times" + (change ? ", a change message" : ""));
  require(listening.heardAsSent == listening.heard, "a message heard otherwise than it was sent");
  return 0;
}
