// The account data client against the fake backend, with the credentials in
// the real keyring.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keyring_session.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "services/user_service.hpp"
#include "support/demo_account.hpp"
#include "support/fake_clock_run.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;
using nlohmann::json;

// Runs the real UserService against the fake backend, with credentials in the keyring that
// KeyringSession opens and request timing on a fake clock. SetUp() stores no credentials, so a
// test that expects its calls to go out must run signIn() first; MissingCredentialsSendNothing
// depends on that empty start.
class UserServiceTest : public test::KeyringSession {
 protected:
  void SetUp() override {
    KeyringSession::SetUp();
    // A skip raised in the base SetUp() only returns from the base, so without this check the
    // lines below would go on to use a backend that may not have been set up.
    if (IsSkipped()) return;
    fake::loadDemoState(backend->state());
    fake::installSessionRoutes(*backend);
    fake::installAccountRoutes(*backend);
    clock_ = &useFakeClock();
  }

  // The backend issues the pair, so its routes recognise it, and both parts go under the keys the
  // service reads. The reply's key is "session" but the stored key is "Session" with a capital.
  void signIn() {
    auto tokens = fake::issueTokens(*backend, test::kDemoEmail);
    put("access_token", tokens["access_token"].get<std::string>());
    put("Session", tokens["session"].get<std::string>());
  }
  // Sets one field and leaves the others unset. Unset fields are left out of the body, which is
  // why the PATCH body can be compared with exactly {"name":"Jan"}.
  UpdateUserRequest nameOnly(std::string name) {
    UpdateUserRequest r;
    r.name = std::move(name);
    return r;
  }

  UserService service_;
  FakeClock* clock_ = nullptr;
};

TEST_F(UserServiceTest, EveryRequestCarriesTheStoredCredentialsInOrder) {
  signIn();
  const std::string token = *stored("access_token"), session = *stored("Session");

  // Deletion comes last because it ends the session along with the account, and a read or update
  // after it would be refused.
  ASSERT_TRUE(go(service_.getUserData()));
  EXPECT_TRUE(go(service_.updateUserData(nameOnly("Jan"))));
  EXPECT_TRUE(go(service_.deleteUser()));

  const std::vector<std::pair<const char*, const char*>> sent = {
      {"GET", "/user"}, {"PATCH", "/user"}, {"DELETE", "/user-delete"}};
  for (const auto& [method, path] : sent) {
    SCOPED_TRACE(method);
    auto req = backend->last(method, path);
    ASSERT_TRUE(req);
    std::vector<std::string> ours;
    // Keeps only the three headers the service sets, since the HTTP library adds its own.
    // Comparing the whole list checks their order and also that none is sent twice.
    for (const auto& [name, value] : req->headers)
      if (name == "Authorization" || name == "Content-Type" || name == "Session") ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "Content-Type", "Session"}));
    EXPECT_EQ(req->header("Authorization"), token) << "no scheme word";
    EXPECT_EQ(req->header("Session"), session);
    EXPECT_EQ(req->header("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(backend->last("PATCH", "/user")->body, R"({"name":"Jan"})");
  EXPECT_TRUE(backend->last("DELETE", "/user-delete")->body.empty());
}

TEST_F(UserServiceTest, ReadsTheDemoAccountsDataAndLogsNoPersonalValue) {
  signIn();
  // Opened before both calls, so the scan at the end covers the lines of the read as well as those
  // of the refused update.
  LogCapture log;
  auto data = go(service_.getUserData());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->name(), "Demo");
  EXPECT_EQ(data->taxNumber(), "5260250995");
  ASSERT_TRUE(data->address());
  EXPECT_EQ(data->address()->postalCode, "00-950");
  // The response is logged by its top-level key names, never its values. The refused update below
  // shows the keys come out sorted: the reply is built as error, echo but logged as {echo, error}.
  EXPECT_TRUE(log.contains("Full API response: {success, user}"));
  EXPECT_TRUE(log.contains("Extracted userdata: {"));

  // A refused update with the values echoed back.
  answer("PATCH", "/user", Reply::json(json{{"error", "bad"}, {"echo", {{"name", "Kowalski-Secret"}}}}, 400));
  UpdateUserRequest r;
  r.lastName = std::string("Kowalski-Secret");
  r.taxNumber = std::string("9999999999");
  EXPECT_FALSE(go(service_.updateUserData(r)));
  EXPECT_TRUE(log.contains("Failed to update user data: 400"));
  EXPECT_TRUE(log.contains("Response body: {echo, error}"));

  // Checks every captured line against every value, so a leak from either call fails here and
  // prints the line at fault.
  for (const auto& line : log.lines())
    for (const char* value :
         {"Demo", "5260250995", "00-950", "Warszawa", "Kowalski-Secret", "9999999999", "Przykładowa", "+48"})
      EXPECT_EQ(line.find(value), std::string::npos) << line;
}

TEST_F(UserServiceTest, ReadGivesNothingForAnythingButAUserdataObject) {
  signIn();
  struct Case {
    const char* name;
    Reply reply;
    const char* logged;
  };
  // The expected line tells three outcomes apart. An absent or null userdata is "not found", a
  // body of the wrong shape is an error, and a bad status is reported as such even when the body
  // is usable, as the 404 case with name "x" shows.
  const std::vector<Case> cases = {
      {"userdata null", Reply::json(json{{"user", {{"userdata", nullptr}}}}), "No userdata found in response"},
      {"user null", Reply::json(json{{"success", true}, {"user", nullptr}}), "No userdata found in response"},
      {"no user", Reply::json(json{{"success", true}}), "No userdata found in response"},
      {"not JSON", Reply::text("<html>Kowalski</html>", 200, "application/json"), "Error getting user data: "},
      {"a list", Reply::json(json::array({1, 2})), "Error getting user data: "},
      {"userdata a text", Reply::json(json{{"user", {{"userdata", "Kowalski"}}}}), "Error getting user data: "},
      {"number under tax_number", Reply::json(json{{"user", {{"userdata", {{"tax_number", 123}}}}}}),
       "Error getting user data: "},
      {"status 404", Reply::json(json{{"user", {{"userdata", {{"name", "x"}}}}}}, 404), "Failed to get user data: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/user", c.reply);
    // A new capture for each case, so a line logged by the case before cannot satisfy this one.
    LogCapture log;
    EXPECT_FALSE(go(service_.getUserData()));
    EXPECT_TRUE(log.contains(c.logged));
    // Two of the bodies contain this name, one as broken JSON and one as a text where an object
    // belongs. Error text that quoted its input would show it.
    EXPECT_FALSE(log.contains("Kowalski"));
  }
}

TEST_F(UserServiceTest, OnlyTwoHundredAndTwoHundredFourCountAsSuccess) {
  signIn();
  // 201 is refused although it is a 2xx status, so success is an exact match on 200 or 204 and not
  // a range.
  const std::vector<std::pair<int, bool>> cases = {{200, true}, {204, true}, {201, false}, {500, false}, {401, false}};
  for (const auto& [status, accepted] : cases) {
    SCOPED_TRACE(status);
    answer("PATCH", "/user", Reply::empty(status));
    answer("DELETE", "/user-delete", Reply::empty(status));
    LogCapture log;
    EXPECT_EQ(go(service_.updateUserData(nameOnly("Jan"))), accepted);
    EXPECT_EQ(go(service_.deleteUser()), accepted);
    // Comparing with !accepted checks both directions: 201 must log this line and 204 must not.
    EXPECT_EQ(log.contains("Failed to update user data: " + std::to_string(status)), !accepted);
    EXPECT_EQ(log.contains("Failed to delete user account: " + std::to_string(status)), !accepted);
    EXPECT_EQ(log.contains("User account deleted successfully"), accepted);
  }
}

TEST_F(UserServiceTest, MissingCredentialsSendNothing) {
  // Each round stores one credential and leaves the other out, so either gap alone has to stop all
  // three calls.
  const std::vector<std::pair<const char*, const char*>> stores = {{"Session", "s-1"}, {"access_token", "t-1"}};
  for (const auto& [key, value] : stores) {
    SCOPED_TRACE(key);
    // Without this the second round would still hold "Session" from the first and would have both
    // credentials.
    clearStore();
    put(key, value);
    LogCapture log;
    EXPECT_FALSE(go(service_.getUserData()));
    EXPECT_FALSE(go(service_.updateUserData(nameOnly("Jan"))));
    EXPECT_FALSE(go(service_.deleteUser()));
    EXPECT_EQ(log.count("No access token or session found"), 3u);
  }
  // The backend's log is not cleared between rounds, so zero here covers all six calls.
  EXPECT_EQ(backend->requests().size(), 0u);
}

TEST_F(UserServiceTest, StallsAndDroppedConnectionsEndAsFailures) {
  signIn();
  struct Case {
    const char* name;
    Fault fault;
    // The elapsed fake time must be at least minMs and below maxMs.
    std::int64_t minMs, maxMs;
  };
  // A stalled request has to end within one second after kRequestTimeoutMs, while a dropped
  // connection has to fail in under 2000 ms.
  const std::vector<Case> cases = {
      {"no answer", Fault::stalled(), UserService::kRequestTimeoutMs, UserService::kRequestTimeoutMs + 1000},
      {"connection dropped", Fault::dropped(), 0, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->clearFaults();
    backend->faultAll(c.fault);
    LogCapture log;
    EXPECT_FALSE(go(service_.getUserData()));
    // Checked straight after getUserData(), before another call runs, so the time judged is that
    // of the read.
    EXPECT_GE(test::lastFakeElapsedMs(), c.minMs);
    EXPECT_LT(test::lastFakeElapsedMs(), c.maxMs);
    EXPECT_FALSE(go(service_.updateUserData(nameOnly("Jan"))));
    EXPECT_FALSE(go(service_.deleteUser()));
    EXPECT_TRUE(log.contains("Error getting user data: "));
    EXPECT_TRUE(log.contains("Error updating user data: "));
    EXPECT_TRUE(log.contains("Error deleting user account: "));
  }
}

// The backend side the demo run relies on: merging, clearing and deletion.
TEST_F(UserServiceTest, BackendMergesUpdatesAndDeletesTheAccount) {
  signIn();
  // Uses the three states of a field: name is set, companyName is cleared and lastName is left
  // alone. The read afterwards expects "Jan", nothing and the old "User".
  UpdateUserRequest r;
  r.name = std::string("Jan");
  r.companyName = UpdateField<std::string>::cleared();
  r.address = Address{std::nullopt, "Gdańsk", std::nullopt};
  ASSERT_TRUE(go(service_.updateUserData(r)));

  auto data = go(service_.getUserData());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->name(), "Jan");
  EXPECT_EQ(data->lastName(), "User") << "untouched";
  EXPECT_EQ(data->companyName(), std::nullopt) << "cleared";
  ASSERT_TRUE(data->address());
  EXPECT_EQ(data->address()->toJson().dump(), R"({"street":null,"town":"Gdańsk","postal_code":null})")
      << "the parts sent as null are cleared";

  // Goes round UserService to send bodies that UpdateUserRequest's typed fields would not produce,
  // with the same stored credentials, and returns the bare status.
  auto patch = [&](const std::string& body) {
    backend->clearLog();
    HttpHeaders headers = {{"Authorization", *stored("access_token")}, {"Session", *stored("Session")}};
    return runSync(HttpClient::patch(UserService::baseUrl(), headers, body)).statusCode;
  };
  EXPECT_EQ(patch(R"([1])"), 400);
  EXPECT_EQ(patch(R"({"name": 5})"), 400);
  // The name is valid but the town is not. The read below still finds "Jan", so the backend must
  // check the whole body before it applies any part.
  EXPECT_EQ(patch(R"({"address": {"town": 5}, "name": "Never"})"), 400);
  EXPECT_EQ(go(service_.getUserData())->name(), "Jan") << "a refused update changes nothing";

  ASSERT_TRUE(go(service_.deleteUser()));
  EXPECT_FALSE(go(service_.getUserData())) << "the session went with the account";
  // The failed read is the newest request the backend saw. It was therefore sent and refused, and
  // did not stop early for want of credentials.
  EXPECT_EQ(backend->last("GET", "/user")->seq, backend->requests().back().seq);
  EXPECT_TRUE(backend->state().accounts.empty());
}

}  // namespace
}  // namespace sv
