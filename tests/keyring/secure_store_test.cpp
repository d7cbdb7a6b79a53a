// The secure store client against the real Secret Service (gnome-keyring in
// a private D-Bus session), through the secure-storage plug-in registered
// in-process the way the program registers it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "keyring/keyring_parts.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/launcher.hpp"
#include "platform/secure_store.hpp"
#include "sonvera/embedding.h"
#include "sonvera/secure_storage_plugin.h"
#include "sonvera/url_launcher_plugin.h"
#include "support/prerequisites.hpp"

namespace sv {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using Values = std::vector<std::optional<std::string>>;

// Exercises the secure store, secret by secret, against a live keyring, then its limits against
// handlers that hang, are missing or lead to a dead bus, and finally a URL launcher client over
// the same kind of messenger. The keyring tests write through SecureStore and make changes
// "elsewhere" by calling libsecret directly, so the client gets no notice of them. Both fixture
// hooks clear items, because the keyring is shared state that outlives a test. The tests without
// the fixture install a global messenger, and one of them a global clock, and must set these back
// to null before the objects behind them go away.
constexpr const char* kOtherApplication = "pl.example.other_app";

using test::clearOwnItems;
using test::secureStorageSchema;
using PluginSetup = test::SecureStoragePlugin;

const SecretSchema* schema() { return secureStorageSchema(); }

// Takes its argument by value, so the caller's list keeps its order. Pairs compare by key first,
// then by value.
Items sorted(Items v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test gets a fresh fixture object, so the plug-in is registered before SetUp runs and stays
// until after TearDown, which still needs the keyring but not the plug-in.
class SecureStoreKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    SV_NEEDS(g_getenv("DBUS_SESSION_BUS_ADDRESS"), "a D-Bus session with gnome-keyring");
    // Clearing here as well as in TearDown covers items left behind by a run that ended before its
    // own clean-up.
    clearOwnItems();
  }
  void TearDown() override {
    // With only the application attribute given, this matches the neighbour's items under whatever
    // key they were stored. They need their own call, since they carry a different application
    // name from the store's items.
    secret_password_clear_sync(schema(), nullptr, nullptr, "application", kOtherApplication, nullptr);
    clearOwnItems();
  }
  PluginSetup plugins;
};

TEST_F(SecureStoreKeyring, WritesReadsOverwritesAndDeletes) {
  // The empty string has to come back as a present but empty value, distinct from nullopt. The
  // third value mixes multi-byte characters, quotes, a backslash and a newline, which must survive
  // any encoding on the way.
  const std::vector<std::string> values = {
      "plain",
      "",
      "zażółć gęślą jaźń 🎵 \"quoted\" \\ back\nsecond line",
      std::string(4096, 'x'),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.substr(0, 20));
    runSync(SecureStore::write("access_token", value));
    EXPECT_EQ(runSync(SecureStore::read("access_token")), value);
    // The missing key is asked for first, so a result that dropped it instead of holding its place
    // with nullopt would put the value at index 0 and fail.
    EXPECT_EQ(runSync(SecureStore::readMany({"never_written", "access_token"})), (Values{std::nullopt, value}));
  }
  // The last write replaced the earlier ones: one item for the key.
  EXPECT_EQ(runSync(SecureStore::readAll()), (Items{{"access_token", std::string(4096, 'x')}}));

  runSync(SecureStore::remove("access_token"));
  EXPECT_EQ(runSync(SecureStore::read("access_token")), std::nullopt);
  EXPECT_NO_THROW(runSync(SecureStore::remove("access_token")));  // already gone

  runSync(SecureStore::write("username", std::string("anna")));
  // Writing nullopt acts as a removal: the next read gives nullopt, not an empty string.
  runSync(SecureStore::write("username", std::nullopt));
  EXPECT_EQ(runSync(SecureStore::read("username")), std::nullopt);
  EXPECT_EQ(runSync(SecureStore::read("never_written")), std::nullopt);
}

// Another instance of the program rewrites, removes or recreates the items
// between two reads here: the second read gives what is stored now, each
// value under its own key, wherever the items went.
TEST_F(SecureStoreKeyring, AReadFollowsItemsChangedByAnotherInstance) {
  using Step = std::pair<const char*, std::optional<std::string>>;  // a write, or a removal
  // The steps run in order through libsecret, and a null value means a removal. The expected
  // values are listed in the order the keys are asked: Session, then access_token.
  struct Case {
    const char* name;
    std::vector<Step> elsewhere;
    Values expected;
  } cases[] = {
      {"rewritten in place", {{"Session", "s2"}, {"access_token", "a2"}}, {"s2", "a2"}},
      {"removed", {{"Session", std::nullopt}, {"access_token", std::nullopt}}, {std::nullopt, std::nullopt}},
      {"one removed", {{"access_token", std::nullopt}}, {"s1", std::nullopt}},
      {"recreated the other way round",
       {{"Session", std::nullopt}, {"access_token", std::nullopt}, {"access_token", "a3"}, {"Session", "s3"}},
       {"s3", "a3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one keyring, so each has to start with no items, or the recreated ones of
    // the case before would be found.
    clearOwnItems();
    runSync(SecureStore::write("Session", std::string("s1")));
    runSync(SecureStore::write("access_token", std::string("a1")));
    // This read is part of the scenario: it makes the client meet the items before they change.
    // Without it the later read would be a first read, and stale knowledge of the items could not
    // show.
    ASSERT_EQ(runSync(SecureStore::readMany({"Session", "access_token"})), (Values{"s1", "a1"}));
    // In the last case both items go and come back with access_token first. A client that relied
    // on where it had found an item earlier could then return a3 for Session and s3 for
    // access_token; the expected result is s3, a3.
    for (const auto& [key, value] : c.elsewhere) {
      GError* error = nullptr;
      if (value)
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "elsewhere", value->c_str(), nullptr, &error,
                                   "application", SV_SECURE_STORAGE_APPLICATION, "key", key, nullptr);
      else
        secret_password_clear_sync(schema(), nullptr, &error, "application", SV_SECURE_STORAGE_APPLICATION, "key", key,
                                   nullptr);
      ASSERT_EQ(error, nullptr) << error->message;
    }
    EXPECT_EQ(runSync(SecureStore::readMany({"Session", "access_token"})), c.expected);
    // Index 1 is access_token's place in the pair asked for above, so the single-key read must
    // agree with the read of both.
    EXPECT_EQ(runSync(SecureStore::read("access_token")), c.expected[1]);
  }
}

// Items this store never wrote may carry the same key attribute: another
// application's under the same schema, this application's name under
// another schema, or one written without a schema name. None is ever read,
// on the first read that finds them or on a later one.
TEST_F(SecureStoreKeyring, ItemsOfAnotherApplicationOrSchemaAreNeverRead) {
  struct Case {
    const char* name;
    const char* schemaName;  // none: the item has no schema attribute
    const char* application;
  } cases[] = {
      {"another application, same schema", SV_SECURE_STORAGE_SCHEMA, kOtherApplication},
      {"this application, another schema", "pl.example.other_app.Storage", SV_SECURE_STORAGE_APPLICATION},
      {"this application, no schema name", nullptr, SV_SECURE_STORAGE_APPLICATION},
  };
  // The neighbour's attributes, with its key when one is given.
  auto attributesOf = [](const Case& c, const char* key) {
    // The table is made without destroy functions, so it only borrows its strings. That works
    // because they are literals or pointers held by the case, which outlive the table; a temporary
    // string passed here would dangle.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    if (c.schemaName) g_hash_table_insert(attrs, (gpointer) "xdg:schema", (gpointer)c.schemaName);
    g_hash_table_insert(attrs, (gpointer) "application", (gpointer)c.application);
    if (key) g_hash_table_insert(attrs, (gpointer) "key", (gpointer)key);
    return attrs;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearOwnItems();
    // A length of -1 tells libsecret that the text ends at its NUL. One value serves both stores
    // below, and this function's reference is dropped after the loop.
    SecretValue* theirs = secret_value_new("theirs", -1, "text/plain");
    for (const char* key : {"Session", "access_token"}) {
      GError* error = nullptr;
      GHashTable* attrs = attributesOf(c, key);
      secret_service_store_sync(nullptr, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "neighbour", theirs, nullptr,
                                &error);
      g_hash_table_unref(attrs);
      ASSERT_EQ(error, nullptr) << error->message;
    }
    secret_value_unref(theirs);
    // Only the neighbour's items exist at this point, so both keys must come back as missing even
    // though items with those key attributes are in the keyring.
    EXPECT_EQ(runSync(SecureStore::readMany({"Session", "access_token"})), (Values{std::nullopt, std::nullopt}));
    EXPECT_EQ(runSync(SecureStore::read("Session")), std::nullopt);
    runSync(SecureStore::write("Session", std::string("ours")));
    // Now an item of each kind carries the key "Session". Reading twice covers both the first
    // meeting with our new item and a read after the client has seen it, and access_token must
    // stay missing although the neighbour has one.
    for (int read = 0; read < 2; ++read)
      EXPECT_EQ(runSync(SecureStore::readMany({"access_token", "Session"})), (Values{std::nullopt, "ours"}));
    EXPECT_EQ(runSync(SecureStore::readAll()), (Items{{"Session", "ours"}}));
    clearOwnItems();
    // Without a key the attributes match both of the neighbour's items at once. This has to happen
    // inside the loop, or they would still be there for the next case.
    GHashTable* all = attributesOf(c, nullptr);
    secret_service_clear_sync(nullptr, nullptr, all, nullptr, nullptr);
    g_hash_table_unref(all);
  }
}

// A call for many keys gives each its own value, in the order asked, also
// after another instance rewrote, removed and recreated some of them.
TEST_F(SecureStoreKeyring, ManyKeysInOneCallEachGetTheirOwnValue) {
  constexpr int kKeys = 12;
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back("key-" + std::to_string(i));
    runSync(SecureStore::write(keys.back(), "value-" + std::to_string(i)));
  }
  // The keys are asked from key-11 down to key-0, with a missing one at index 3 and key-4 a second
  // time at the end: 14 places for 12 stored keys. A result in stored order, or with duplicates
  // merged, would not match.
  std::vector<std::string> asked(keys.rbegin(), keys.rend());
  asked.insert(asked.begin() + 3, "never_written");
  asked.push_back("key-4");
  // Builds the expected answer place by place from `asked`. An empty text in `changed` means the
  // key was removed and gives nullopt; an unchanged key gets its original value, where substr(4)
  // cuts off "key-", so "key-11" gives "value-11".
  auto expected = [&](const std::map<std::string, std::string>& changed) {
    Values out;
    for (const auto& key : asked) {
      auto it = changed.find(key);
      if (it != changed.end())
        out.push_back(it->second.empty() ? std::nullopt : std::optional<std::string>(it->second));
      else if (key == "never_written")
        out.push_back(std::nullopt);
      else
        out.push_back("value-" + key.substr(4));
    }
    return out;
  };
  EXPECT_EQ(runSync(SecureStore::readMany(asked)), expected({}));

  auto elsewhere = [](const char* key, const char* value) {
    GError* error = nullptr;
    if (value)
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "elsewhere", value, nullptr, &error,
                                 "application", SV_SECURE_STORAGE_APPLICATION, "key", key, nullptr);
    else
      secret_password_clear_sync(schema(), nullptr, &error, "application", SV_SECURE_STORAGE_APPLICATION, "key", key,
                                 nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
  };
  // One key is rewritten, key-5 is removed for good, and key-7 and key-4 are removed and then
  // recreated, 7 before 4. The recreated items therefore appear in an order that follows neither
  // the original writes nor the numbering.
  elsewhere("key-3", "rewritten");
  elsewhere("key-5", nullptr);
  elsewhere("key-7", nullptr);
  elsewhere("key-4", nullptr);
  elsewhere("key-7", "recreated");
  elsewhere("key-4", "recreated too");
  EXPECT_EQ(runSync(SecureStore::readMany(asked)),
            expected({{"key-3", "rewritten"}, {"key-5", ""}, {"key-7", "recreated"}, {"key-4", "recreated too"}}));
}

// Watches the session bus the way dbus-monitor does, for the calls this
// process sends to the Secret Service.
class SecretServiceCalls {
 public:
  SecretServiceCalls() {
    GError* error = nullptr;
    // g_bus_get_sync gives the session connection shared by the whole process, so its unique name
    // identifies the calls made over it. The reference taken here is released in the destructor.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!own) throw std::runtime_error(error->message);
    sender_ = g_dbus_connection_get_unique_name(own);
    own_ = own;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) throw std::runtime_error(error->message);
    // The monitor needs a connection of its own, because after BecomeMonitor a connection can no
    // longer be used to send messages, while the shared one must go on carrying the store's calls.
    monitor_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_free(address);
    if (!monitor_) throw std::runtime_error(error->message);
    // A monitor must not answer: the filter takes every call it sees.
    g_dbus_connection_add_filter(monitor_, onMessage, this, nullptr);
    // Matching on the sender keeps out the calls of other programs on the bus and the replies, so
    // the lists compared in the tests hold this process's requests alone.
    const std::string rule = "type='method_call',sender='" + sender_ + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    // The filter is added before this call, so it is in place when the first watched message
    // arrives. The "^as" format takes a null-terminated array of strings, which is why `rules`
    // ends with nullptr.
    GVariant* reply = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) throw std::runtime_error(error->message);
    g_variant_unref(reply);
  }
  // Only the private monitor connection is closed. The other one is shared with the rest of the
  // process, so this object merely gives back its reference.
  ~SecretServiceCalls() {
    g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
    g_object_unref(monitor_);
    g_object_unref(own_);
  }

  // The members of the calls sent to the Secret Service since the last
  // take, in order: all of them, as a call made after them marks their end.
  std::vector<std::string> take() {
    // The bus handles messages from one connection in the order they were sent, so when the
    // monitor sees this GetId it has already seen each earlier call. The reply itself is of no
    // interest.
    GVariant* id =
        g_dbus_connection_call_sync(own_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id) g_variant_unref(id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex_);
    // GetId's reply can arrive before the monitor's thread has handled its copy of the call, hence
    // the wait. The lock is released during each 2 ms sleep so that onMessage can record, and
    // after 10 s the wait ends with a test failure instead of a hang.
    while (!marked_ && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.lock();
    }
    EXPECT_TRUE(marked_) << "the monitor never saw the end mark";
    // Resetting the mark and emptying the list together under the lock lets the next take() start
    // from nothing and wait for its own GetId.
    marked_ = false;
    return std::exchange(calls_, {});
  }

 private:
  // Runs on the bus connection's own thread.
  static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<SecretServiceCalls*>(data);
    // Replies pass (the one to BecomeMonitor among them); a watched call
    // is taken, or the connection would answer it.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* path = g_dbus_message_get_path(message);
    const char* member = g_dbus_message_get_member(message);
    // take() reads these fields on the test's thread while this runs on GLib's worker thread, so
    // both go through the mutex.
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (g_strcmp0(member, "GetId") == 0 && g_strcmp0(path, "/org/freedesktop/DBus") == 0)
      self->marked_ = true;
    else if (path && g_str_has_prefix(path, "/org/freedesktop/secrets"))
      self->calls_.push_back(member ? member : "");
    // A filter that returns null has consumed the message and must drop the reference it was
    // given. Calls that are neither the mark nor under the secrets path are consumed as well,
    // without being recorded.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* own_ = nullptr;
  GDBusConnection* monitor_ = nullptr;
  std::string sender_;
  // Guards calls_ and marked_.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  bool marked_ = false;
};

// A read of items already read once costs two requests to the Secret
// Service whatever the number of keys: one search for the application's
// items and one fetch of their secrets, sent together. Items new to this
// process are asked for their attributes first.
TEST_F(SecureStoreKeyring, AReadAsksTheSecretServiceOnceForItemsAndOnceForSecrets) {
  const std::vector<std::string> two{"Session", "access_token"};
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back("key-" + std::to_string(i));
  for (const auto& key : two) runSync(SecureStore::write(key, "v-" + key));
  for (const auto& key : many) runSync(SecureStore::write(key, "v-" + key));
  SecretServiceCalls calls;
  // Warms up before counting: the items were just written, and meeting them for the first time
  // costs extra calls. take() then throws away what was recorded. The reads of `two` that follow
  // already cost only the two requests, although those keys were not asked for here.
  runSync(SecureStore::readMany(many));
  calls.take();

  const std::vector<std::string> searchAndFetch{"SearchItems", "GetSecrets"};
  EXPECT_EQ(runSync(SecureStore::readMany(two)), (Values{"v-Session", "v-access_token"}));
  EXPECT_EQ(calls.take(), searchAndFetch);
  EXPECT_EQ(runSync(SecureStore::readMany(many)).back(), "v-key-9");
  EXPECT_EQ(calls.take(), searchAndFetch);
  EXPECT_EQ(runSync(SecureStore::read("access_token")), "v-access_token");
  EXPECT_EQ(calls.take(), searchAndFetch);

  // Rewritten elsewhere in a new item: its attributes, then its secret.
  GError* error = nullptr;
  // Removing before storing makes the service create a new item; storing alone would replace the
  // existing one that has the same attributes.
  secret_password_clear_sync(schema(), nullptr, &error, "application", SV_SECURE_STORAGE_APPLICATION, "key",
                             "access_token", nullptr);
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "elsewhere", "renewed", nullptr, &error,
                             "application", SV_SECURE_STORAGE_APPLICATION, "key", "access_token", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  // Drops the calls made by the clear and store above, which travel over the same connection and
  // would otherwise be counted with the next read.
  calls.take();
  EXPECT_EQ(runSync(SecureStore::readMany(two)), (Values{"v-Session", "renewed"}));
  // The first GetSecrets goes out together with the search, for the items already known. The
  // search then turns up an unknown item, so Get fetches its attributes and a second GetSecrets
  // its secret. The following read is back to two calls.
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"SearchItems", "GetSecrets", "Get", "GetSecrets"}));
  EXPECT_EQ(runSync(SecureStore::readMany(two)), (Values{"v-Session", "renewed"}));
  EXPECT_EQ(calls.take(), searchAndFetch);
}

// The neighbour holds secrets under the same schema and the same key names, so only the
// application attribute tells its items from ours while listing, reading and clearing.
TEST_F(SecureStoreKeyring, ListingAndClearingLeaveAnotherApplicationsSecret) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "other app", "their-token", nullptr,
                                         &error, "application", kOtherApplication, "key", "Session", nullptr))
      << (error ? error->message : "");

  runSync(SecureStore::write("Session", std::string("ours")));
  runSync(SecureStore::write("language", std::string("pl")));
  EXPECT_EQ(sorted(runSync(SecureStore::readAll())), (Items{{"Session", "ours"}, {"language", "pl"}}));
  // Unlike Session, access_token exists only for the neighbour, so a lookup by key alone would
  // return "their-access" where nullopt is expected.
  ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "other app", "their-access", nullptr,
                                         &error, "application", kOtherApplication, "key", "access_token", nullptr))
      << (error ? error->message : "");
  EXPECT_EQ(runSync(SecureStore::readMany({"Session", "access_token", "Session"})),
            (Values{"ours", std::nullopt, "ours"}));

  // Clearing all but "language", the way the store wrapper does it.
  for (auto& [key, value] : runSync(SecureStore::readAll())) {
    // The loop runs over a list that was fetched completely beforehand, so removing items does not
    // disturb it.
    if (key != "language") runSync(SecureStore::remove(key));
  }
  EXPECT_EQ(runSync(SecureStore::readAll()), (Items{{"language", "pl"}}));
  EXPECT_EQ(runSync(SecureStore::read("Session")), std::nullopt);

  // Asks libsecret directly, because the store's own reads are limited to this application's items
  // and could not show whether the neighbour's secret survived.
  gchar* theirs = secret_password_lookup_sync(schema(), nullptr, &error, "application", kOtherApplication, "key",
                                              "Session", nullptr);
  ASSERT_NE(theirs, nullptr) << (error ? error->message : "the other application's secret is gone");
  EXPECT_STREQ(theirs, "their-token");
  secret_password_free(theirs);
}

// A handler that keeps every call and never answers: a Secret Service that
// hangs (a locked keyring waiting for a prompt).
struct SilentHandler {
  // Holds a reference to each call, which keeps it pending and lets the test inspect its
  // cancellable after the client has given up. The destructor releases them.
  std::vector<SvMethodCall*> calls;
  ~SilentHandler() {
    for (auto* c : calls) g_object_unref(c);
  }
  static void handle(SvMessenger*, SvMethodCall* call, gpointer self) {
    static_cast<SilentHandler*>(self)->calls.push_back(SV_METHOD_CALL(g_object_ref(call)));
  }
};

TEST(SecureStoreLimits, UnansweredCallFailsAfterFiveSecondsAndCancelsTheRequest) {
  FakeClock fake;
  setClock(&fake);
  SvMessenger* messenger = sv_messenger_new();
  SilentHandler silent;
  sv_messenger_set_method_handler(messenger, SV_SECURE_STORAGE_CHANNEL, SilentHandler::handle, &silent, nullptr);
  setMessenger(messenger);

  std::string failure;
  bool done = false;
  Scope scope;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a named
  // local; a temporary would be gone when the suspended task resumes.
  auto body = [&]() -> Task<void> {
    try {
      co_await SecureStore::read("Session");
    } catch (const SecureStoreException& e) {
      failure = e.what();
    }
    done = true;
  };
  scope.spawn(body());
  // Lets the spawned task run until its request has reached the handler. The clock stands still
  // meanwhile, so the full limit is still ahead.
  pumpMainContext();
  ASSERT_EQ(silent.calls.size(), 1u);
  // Checks the limit from both sides: at 4999 ms the task must still be waiting, and one more
  // millisecond makes 5000 and ends it.
  fake.advance(4999);
  EXPECT_FALSE(done);
  fake.advance(1);
  EXPECT_TRUE(done);
  EXPECT_NE(failure.find("did not answer \"read\" within 5 s"), std::string::npos) << failure;
  EXPECT_TRUE(g_cancellable_is_cancelled(sv_method_call_get_cancellable(silent.calls[0])));

  // The clock is a local and the messenger is about to be released, so the global pointers are
  // reset first; later tests would otherwise inherit them.
  setMessenger(nullptr);
  setClock(nullptr);
  g_object_unref(messenger);
}

// With no handler on the channel the error is the answer, so the read ends without a clock being
// moved. The message is checked to tell this failure from a timeout, which raises the same
// exception type.
TEST(SecureStoreLimits, WithoutThePluginCallsFailAtOnce) {
  SvMessenger* messenger = sv_messenger_new();
  setMessenger(messenger);
  try {
    runSync(SecureStore::read("Session"));
    ADD_FAILURE() << "no failure";
  } catch (const SecureStoreException& e) {
    EXPECT_NE(std::string(e.what()).find("No handler is registered"), std::string::npos) << e.what();
  }
  setMessenger(nullptr);
  g_object_unref(messenger);
}

// Runs in a child process whose session bus address leads nowhere, so
// nothing cached in this process (the bus connection) hides the failure.
TEST(SecureStoreUnavailable, EveryCallFailsPromptlyWithAClearMessage) {
  // The same test body plays two roles. The parent finds the variable unset, starts this
  // executable again with it set and judges the outcome; the child skips this block and makes the
  // calls.
  if (!g_getenv("SV_SECURE_STORE_CHILD")) {
    gchar** env = g_get_environ();
    // g_environ_setenv takes over the array passed in and may return a different one, so the
    // result has to replace `env` each time.
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonvera-test-bus", TRUE);
    env = g_environ_setenv(env, "SV_SECURE_STORE_CHILD", "1", TRUE);
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    gchar* argv[] = {exe, const_cast<gchar*>("--gtest_filter=SecureStoreUnavailable.*"), nullptr};
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error))
        << error->message;
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out << err;
    // A filter that matched no test would also exit with success, so the exit status alone does
    // not prove that the checks ran.
    EXPECT_NE(std::string(out).find("[  PASSED  ] 1 test"), std::string::npos) << out;  // it did run
    // The child makes five calls, each allowed 3 s, which gives 15 s in total.
    EXPECT_LT(seconds, 15.0);
    g_free(out);
    g_free(err);
    g_free(exe);
    g_strfreev(env);
    return;
  }

  PluginSetup plugins;
  // Runs one operation and requires both the right message and a quick end. The 3 s bound lies
  // below the store's 5 s limit, so a call that merely ran into its timeout would fail here.
  auto expectPromptFailure = [](const char* what, auto run) {
    SCOPED_TRACE(what);
    auto started = std::chrono::steady_clock::now();
    try {
      run();
      ADD_FAILURE() << "no failure";
    } catch (const SecureStoreException& e) {
      EXPECT_NE(std::string(e.what()).find("The Secret Service is not available"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
  };
  expectPromptFailure("read", [] { runSync(SecureStore::read("Session")); });
  expectPromptFailure("write", [] { runSync(SecureStore::write("Session", std::string("x"))); });
  expectPromptFailure("remove", [] { runSync(SecureStore::remove("Session")); });
  expectPromptFailure("readAll", [] { runSync(SecureStore::readAll()); });
  expectPromptFailure("readMany", [] { runSync(SecureStore::readMany({"Session", "access_token"})); });
}

// The launcher client over the same channel: what it sends and how it maps
// the plug-in's answers.
struct RecordingLauncher {
  // The two lists grow together: index i in each describes the same call.
  std::vector<std::string> methods, args;
  std::string errorCode;  // answer with this error when set
  static void handle(SvMessenger*, SvMethodCall* call, gpointer data) {
    auto* self = static_cast<RecordingLauncher*>(data);
    self->methods.push_back(sv_method_call_get_name(call));
    self->args.push_back(sv_method_call_get_args(call));
    if (!self->errorCode.empty()) {
      sv_method_call_respond_error(call, self->errorCode.c_str(), "refused by the test");
    } else {
      // Launch gets true and anything else false, so the test can tell that the client passes on
      // the actual answer instead of a fixed result.
      sv_method_call_respond_success(call, self->methods.back() == "launch" ? "true" : "false");
    }
  }
};

TEST(LauncherClient, SendsTheModeAndMapsAnswersAndErrors) {
  SvMessenger* messenger = sv_messenger_new();
  RecordingLauncher rec;
  sv_messenger_set_method_handler(messenger, SV_URL_LAUNCHER_CHANNEL, RecordingLauncher::handle, &rec, nullptr);
  setMessenger(messenger);

  EXPECT_FALSE(runSync(Launcher::canLaunch("mailto:a@b.pl")));
  EXPECT_TRUE(runSync(Launcher::launch("https://example.org/a?b=1", LaunchMode::externalApplication)));
  EXPECT_TRUE(runSync(Launcher::launch("tel:+48123", LaunchMode::platformDefault)));
  ASSERT_EQ(rec.methods, (std::vector<std::string>{"canLaunch", "launch", "launch"}));
  // Comparing parsed JSON makes the order of the fields irrelevant. Whole objects are compared, so
  // this also shows that canLaunch sends no mode.
  EXPECT_EQ(nlohmann::json::parse(rec.args[0]), (nlohmann::json{{"url", "mailto:a@b.pl"}}));
  EXPECT_EQ(nlohmann::json::parse(rec.args[1]),
            (nlohmann::json{{"url", "https://example.org/a?b=1"}, {"mode", "externalApplication"}}));
  EXPECT_EQ(nlohmann::json::parse(rec.args[2])["mode"], "platformDefault");

  // From here on the handler refuses each call, and the client must turn that answer into an
  // exception, not into a false result.
  rec.errorCode = "invalid_argument";
  EXPECT_THROW(runSync(Launcher::launch("x", LaunchMode::platformDefault)), LauncherException);

  setMessenger(nullptr);
  g_object_unref(messenger);
}

}  // namespace
}  // namespace sv
