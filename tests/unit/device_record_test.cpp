// Reading a device record: a value as text, and whether the device is
// connected, as every page and widget reads them.
#include <gtest/gtest.h>

#include <string>

#include "services/devices.hpp"

namespace sv {
namespace {

TEST(DeviceRecord, TextIsTheTextOrTheJsonFormAndTheFallbackWhenAbsentOrNull) {
  const DeviceRecord record = DeviceRecord::parse(
      R"({"name": "Kitchen", "empty": "", "nothing": null, "count": 5, "flag": true, "group": {"id": 1}})");
  struct Case {
    const char* key;
    std::string plain;     // no fallback given
    std::string fallback;  // "Unknown" given
  } cases[] = {
      {"name", "Kitchen", "Kitchen"},
      {"empty", "", ""},
      {"nothing", "", "Unknown"},
      {"missing", "", "Unknown"},
      {"count", "5", "5"},
      {"flag", "true", "true"},
      {"group", R"({"id":1})", R"({"id":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(textOf(record, c.key), c.plain);
    EXPECT_EQ(textOf(record, c.key, "Unknown"), c.fallback);
  }
}

// The lists, tiles and the group page count a device online only by the
// value true; the device page shows it offline only by the value false.
TEST(DeviceRecord, ConnectedIsTheTruthValueAndOtherwiseWhatTheReaderAsks) {
  struct Case {
    const char* what;
    DeviceRecord record;
    bool online;    // connectedOf(record)
    bool notFalse;  // connectedOf(record, true)
  } cases[] = {
      {"true", {{"connected", true}}, true, true},
      {"false", {{"connected", false}}, false, false},
      {"absent", {{"name", "Kitchen"}}, false, true},
      {"null", {{"connected", nullptr}}, false, true},
      {"the text true", {{"connected", "true"}}, false, true},
      {"the text false", {{"connected", "false"}}, false, true},
      {"a number", {{"connected", 0}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(connectedOf(c.record), c.online);
    EXPECT_EQ(connectedOf(c.record, true), c.notFalse);
  }
}

}  // namespace
}  // namespace sv
