// The user-data entry page on the fake backend: checks on submit, the
// update it sends, its outcomes and the way back.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/account_form_rules.hpp"
#include "pages/loading_page.hpp"
#include "pages/payment_setup_page.hpp"
#include "pages/user_data_entry_page.hpp"
#include "platform/ui/snack_bar.hpp"
#include "ui/blank_page.hpp"
#include "ui/signed_in_session.hpp"

namespace sv {
namespace {

using fake::RecordedRequest;
using fake::Reply;

// Tests a form page through its visible widgets: texts are set, the button is clicked, and the
// result is read from the requests the fake backend recorded, the page stack and the snack bar.
// The two validators are first checked alone, without a window. The page tests share a fixture
// that stores a session and loads English before a page opens, because fields, buttons and
// messages are all looked up by their translated text. A test opens the page, fills it, submits,
// and then waits for a condition, since the outcome comes through the main loop.
TEST(UserDataChecks, PostalCodeAndTaxNumberPatterns) {
  // An empty optional means the text is accepted; otherwise the validators return the translation
  // key of the error, not its wording.
  const std::optional<std::string> ok;
  const std::string postal = "UserData.invalidPostal", nip = "UserData.invalidNip", required = "UserData.requiredField";
  // Blanks count in two ways: a text of blanks alone is a missing value, but a blank around a good
  // code breaks the pattern. So "   " gives the required error and " 12-345" the postal one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> postalCases = {
      {"12-345", ok},      {"12345", postal},  {"1-2345", postal}, {" 12-345", postal},
      {"12-345 ", postal}, {"ab-cde", postal}, {"", required},     {"   ", required},
  };
  for (const auto& [text, expected] : postalCases) EXPECT_EQ(validatePostalCode(text), expected) << '"' << text << '"';
  // The tax number is optional, so empty or blank passes. Anything else must be exactly ten
  // digits: 9 and 11 digits fail, and so does "12345-6789", which has ten characters but only nine
  // digits.
  const std::vector<std::pair<std::string, std::optional<std::string>>> nipCases = {
      {"", ok},
      {"  ", ok},
      {"1234567890", ok},
      {"123456789", nip},
      {"12345678901", nip},
      {"12345-6789", nip},
      {" 1234567890", nip},
      {"123456789a", nip},
  };
  for (const auto& [text, expected] : nipCases) EXPECT_EQ(validateTaxNumber(text), expected) << '"' << text << '"';
  EXPECT_EQ(validateRequired(" x "), ok);
}

class UserDataEntryPageTest : public test::SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it uses the session.
    if (IsSkipped()) return;
    storeSession();
    runSync(AppTranslations::load("en"));
  }
  // The entry page alone, as the sign-in page leaves it, or above another.
  void open(bool withPageBelow = false) {
    // replaceAll clears what an earlier open() left, so the depth is 2 here and Back has a page to
    // return to.
    if (withPageBelow) {
      nav().replaceAll(std::make_unique<uitest::Blank>());
      nav().push(std::make_unique<UserDataEntryPage>("jan@example.com"));
    } else {
      nav().replaceAll(std::make_unique<UserDataEntryPage>("jan@example.com"));
    }
    ASSERT_TRUE(uitest::runUntil([&] { return field("UserData.firstName", true) != nullptr; }));
  }
  // The field a reader knows by its name, found only when it is heard as
  // required exactly when it must be.
  Gtk::Entry* field(const char* key, bool required = false) {
    Gtk::Entry* entry = uitest::findEntry(root(), AppTranslations::t(key));
    // A mismatch either way gives nullptr, just as a missing field does. Asking for the tax number
    // without the flag therefore also checks that it is not announced as required.
    return entry && uitest::hasState(*entry, Atk::STATE_REQUIRED) == required ? entry : nullptr;
  }
  void fill(const std::vector<std::string>& texts) {
    const std::vector<std::pair<const char*, bool>> fields = {
        {"UserData.firstName", true}, {"UserData.lastName", true},   {"UserData.address", true},
        {"UserData.city", true},      {"UserData.postalCode", true}, {"UserData.companyName", false},
        {"UserData.nip", false}};
    // Texts are matched to fields by position, so a caller passes all seven, with "" for a field
    // left empty.
    for (std::size_t i = 0; i < fields.size(); ++i) field(fields[i].first, fields[i].second)->set_text(texts[i]);
  }
  bool shows(const char* key) {
    // Pending main loop work runs first, so the search sees the widgets as they are after the last
    // change.
    uitest::pump();
    return uitest::showsText(root(), AppTranslations::t(key));
  }
  bool submit() { return uitest::clickButton(root(), AppTranslations::t("UserData.continue")); }
  std::size_t patches() const { return backend->count("PATCH", "/user"); }
};

TEST_F(UserDataEntryPageTest, InvalidFieldsShowTheirErrorsOnSubmitAndSendNothing) {
  open();
  // Two faults at once: a blank before the postal code and nine digits in the tax number. Both
  // errors must appear after one submit, so the checks do not stop at the first.
  fill({"Jan ", "Kowalski", "Długa 1", "Gdańsk", " 80-001", "", "123456789"});
  EXPECT_FALSE(shows("UserData.invalidPostal")) << "nothing is checked while typing";
  ASSERT_TRUE(submit());
  EXPECT_TRUE(uitest::runUntil([&] { return shows("UserData.invalidPostal"); }));
  EXPECT_TRUE(shows("UserData.invalidNip"));
  EXPECT_FALSE(shows("UserData.requiredField"));

  // Enter moves through the fields; on the last one it submits.
  field("UserData.firstName", true)->set_text("  ");
  field("UserData.firstName", true)->activate();
  EXPECT_TRUE(field("UserData.lastName", true)->is_focus());
  // The first name is now only blanks, and the required error was absent after the first submit.
  // Its appearance shows that Enter here ran the checks again.
  field("UserData.nip")->activate();
  EXPECT_TRUE(uitest::runUntil([&] { return shows("UserData.requiredField"); }));
  // The checks run before anything is sent: with the errors up, the
  // submission is over.
  EXPECT_EQ(patches(), 0u);
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
}

// A required field shows its "*" to the eye and is heard as required; its
// name is its label's words alone, in both languages.
TEST_F(UserDataEntryPageTest, RequiredFieldsAreMarkedRequiredNotNamedWithAStar) {
  const std::pair<const char*, bool> fields[] = {
      {"UserData.firstName", true}, {"UserData.lastName", true},   {"UserData.address", true},
      {"UserData.city", true},      {"UserData.postalCode", true}, {"UserData.companyName", false},
      {"UserData.nip", false},
  };
  for (const char* lang : {"en", "pl"}) {
    SCOPED_TRACE(lang);
    // The language is loaded before the page opens, so that the page's texts and the names looked
    // up below come from the same one.
    runSync(AppTranslations::load(lang));
    open();
    for (const auto& [key, required] : fields) {
      SCOPED_TRACE(key);
      const std::string name = AppTranslations::t(key);
      // Searched without field(), which would return nullptr for a wrong required state too; here
      // a wrong name and a wrong state fail separately.
      Gtk::Entry* entry = uitest::findEntry(root(), name);
      ASSERT_NE(entry, nullptr) << "named without a star";
      EXPECT_EQ(uitest::hasState(*entry, Atk::STATE_REQUIRED), required);
      EXPECT_TRUE(uitest::showsText(root(), required ? name + " *" : name)) << "the label beside it";
    }
  }
  runSync(AppTranslations::load("en"));
}

TEST_F(UserDataEntryPageTest, AValidFormSendsTheTextsAsTypedAndOpensThePaymentSetup) {
  backend->on("PATCH", "/user", [](const RecordedRequest&) { return Reply::empty(204); });
  open();
  fill({"Jan ", "Kowalski", "Długa 1", "Gdańsk", "80-001", "", ""});
  ASSERT_TRUE(submit());
  runUntil([&] { return isTop<PaymentSetupPage>(); });
  ASSERT_EQ(patches(), 1u);
  // The whole body is compared as text: the blank after "Jan" is kept, the address parts are
  // nested, and the two empty optional fields have no key at all.
  EXPECT_EQ(
      backend->last("PATCH", "/user")->body,
      R"({"name":"Jan ","last_name":"Kowalski","address":{"street":"Długa 1","town":"Gdańsk","postal_code":"80-001"}})");
  EXPECT_EQ(top<PaymentSetupPage>()->email, "jan@example.com");
  EXPECT_EQ(nav().depth(), 2u) << "the entry page stays below";
  EXPECT_EQ(nav().snackBars().currentText(), AppTranslations::t("UserData.dataSubmittedSuccess"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::saved);
}

TEST_F(UserDataEntryPageTest, BlankOptionalFieldsAreLeftOutAndTheBackendKeepsTheData) {
  // No reply is set for this test, so the fake backend handles the update itself and the stored
  // town can be read at the end.
  open();
  fill({"Anna", "Nowak", "Polna 2", "Łódź", "90-001", "   ", "  "});
  ASSERT_TRUE(submit());
  runUntil([&] { return isTop<PaymentSetupPage>(); });
  auto body = backend->last("PATCH", "/user")->json();
  EXPECT_FALSE(body.contains("company_name"));
  EXPECT_FALSE(body.contains("tax_number"));
  EXPECT_FALSE(body.contains("phone_number"));
  EXPECT_EQ(backend->state().accounts[0]["userdata"]["address"]["town"], "Łódź");
}

TEST_F(UserDataEntryPageTest, ARefusedUpdateKeepsThePageAndItsTexts) {
  // 201 is a success code in HTTP, yet the page must take it as a refusal: not every 2xx answer
  // counts as saved.
  backend->on("PATCH", "/user", [](const RecordedRequest&) { return Reply::empty(201); });
  open();
  fill({"Jan", "Kowalski", "Długa 1", "Gdańsk", "80-001", "Firma", "1234567890"});
  ASSERT_TRUE(submit());
  runUntil([&] { return nav().snackBars().visible(); });
  EXPECT_EQ(nav().snackBars().currentText(), AppTranslations::t("UserData.submitError"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::error);
  EXPECT_TRUE(isTop<UserDataEntryPage>());
  EXPECT_EQ(field("UserData.companyName")->get_text(), "Firma");
  EXPECT_EQ(field("UserData.nip")->get_text(), "1234567890");
  // The fields may be enabled again only after the snack bar shows, so this is waited for before
  // the second submit.
  ASSERT_TRUE(uitest::runUntil([&] { return field("UserData.nip")->is_sensitive(); }));
  EXPECT_TRUE(submit()) << "the user may try again";
  runUntil([&] { return patches() == 2; });
}

// Closing the page meanwhile is the leaving table's (auth_actions_test).
TEST_F(UserDataEntryPageTest, FieldsAndButtonAreDisabledWhileSending) {
  backend->holdReplies("PATCH", "/user");
  open(/*withPageBelow=*/true);
  fill({"Jan", "Kowalski", "Długa 1", "Gdańsk", "80-001", "", ""});
  ASSERT_TRUE(submit());
  // The request has arrived but its answer is held, so the page stays in its sending state while
  // the controls are examined.
  runUntil([&] { return backend->heldCount() == 1; });
  ASSERT_TRUE(uitest::runUntil([&] { return !field("UserData.nip")->is_sensitive(); }));
  EXPECT_FALSE(field("UserData.firstName", true)->is_sensitive());
  auto* button = uitest::findButton(root(), AppTranslations::t("UserData.continue"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->is_sensitive());

  backend->release();
  runUntil([&] { return isTop<PaymentSetupPage>(); });
  EXPECT_EQ(patches(), 1u);
}

TEST_F(UserDataEntryPageTest, BackPopsOverAPageAndOtherwiseStartsTheApplicationAgain) {
  open(/*withPageBelow=*/true);
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("UserData.back")));
  runUntil([&] { return isTop<uitest::Blank>(); });
  EXPECT_EQ(nav().depth(), 1u);

  // Opening again replaces the whole stack. With the entry page alone there is nothing to pop, so
  // Back must put the loading page in its place and the depth stays 1.
  open(/*withPageBelow=*/false);
  ASSERT_TRUE(uitest::clickButton(root(), AppTranslations::t("UserData.back")));
  runUntil([&] { return !isTop<UserDataEntryPage>(); });
  EXPECT_TRUE(isTop<LoadingPage>());
  EXPECT_EQ(nav().depth(), 1u);
}

// The page follows the window down to 500 px: the back arrow, the fields and
// Continue are whole inside the window.
TEST_F(UserDataEntryPageTest, ThePageHoldsAt500) {
  open(true);
  EXPECT_TRUE(
      uitest::holdsAt500(window_->window, root(),
                         {AppTranslations::t("UserData.back"), AppTranslations::t("UserData.nip"),
                          AppTranslations::t("UserData.companyName"), AppTranslations::t("UserData.continue")}));
}

}  // namespace
}  // namespace sv
