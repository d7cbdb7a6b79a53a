// The developer log as GLib's structured log sees it.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.hpp"

namespace sv {
namespace {

struct Entry {
  std::string domain, kind, message;
  bool operator==(const Entry&) const = default;
};
// While this is null, record passes messages on instead of keeping them.
std::vector<Entry>* sink = nullptr;

// GLib marks NUL-terminated text with a negative length; otherwise the length is the exact byte
// count and no terminator may be assumed.
std::string fieldText(const GLogField& f) {
  const auto* text = static_cast<const char*>(f.value);
  return f.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(f.length));
}

GLogWriterOutput record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  Entry e;
  for (gsize i = 0; i < count; ++i) {
    const std::string key = fields[i].key;
    if (key == "GLIB_DOMAIN") e.domain = fieldText(fields[i]);
    if (key == "SONVERA_KIND") e.kind = fieldText(fields[i]);
    if (key == "MESSAGE") e.message = fieldText(fields[i]);
  }
  // Messages of other domains go to GLib's default writer, so they are still logged.
  if (sink && e.domain == "sonvera") {
    sink->push_back(e);
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

TEST(DevLog, EachLineReachesTheStructuredLogWithItsKind) {
  // GLib takes one writer for the life of the process.
  static const bool installed = (g_log_set_writer_func(record, nullptr, nullptr), true);
  ASSERT_TRUE(installed);
  std::vector<Entry> seen;
  sink = &seen;
  devLog("🟢 [WS] Connected.");
  // The "%" must come through unchanged, which shows that the message is not used as a format
  // string.
  debugPrint("Failed to load \"xx\" translations, using \"en\": 100% gone");
  // The writer stays installed after this test, so the pointer must be cleared before seen is
  // destroyed.
  sink = nullptr;
  EXPECT_EQ(seen,
            (std::vector<Entry>{{"sonvera", "log", "🟢 [WS] Connected."},
                                {"sonvera", "debug", "Failed to load \"xx\" translations, using \"en\": 100% gone"}}));
}

// Only the offending bytes turn into \xNN; the valid two-byte "ż" stays. The explicit length 8
// keeps the bytes after the NUL in the last case.
TEST(DevLog, BytesThatAreNotUtf8AreWrittenEscaped) {
  struct Case {
    std::string text, logged;
  };
  const std::vector<Case> cases = {
      {"plain ż text", "plain ż text"},
      {"Reply: {\"mac\":\"00:11\xFF\"}", "Reply: {\"mac\":\"00:11\\xFF\"}"},
      {"cut \xC5", "cut \\xC5"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    devLog(c.text);
    debugPrint(c.text);
  }
  // Eight messages were written but lines() holds four, as debugPrint's are kept apart in
  // debugLines().
  ASSERT_EQ(log.lines().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(log.lines()[i], cases[i].logged);
    EXPECT_EQ(log.debugLines()[i], cases[i].logged);
  }
}

}  // namespace
}  // namespace sv
