// The licence registry, the order and merging the licences page shows, and
// the licence list the build writes into the bundle.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pages/custom_licenses_page.hpp"
#include "platform/assets.hpp"
#include "platform/license_registry.hpp"

namespace sv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the failure only shows in whatever
// uses the text.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives one string per entry, its packages joined by ", ", so that {"x", "y", "z"} becomes "x, y,
// z" and a single vector comparison checks both the grouping and the order.
std::vector<std::string> names(const std::vector<LicenseEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string joined;
    for (const auto& p : e.packages) joined += (joined.empty() ? "" : ", ") + p;
    out.push_back(joined);
  }
  return out;
}

// The {"a", "b"} entry with T1 is folded into the earlier {"b", "a"} entry with T1, because the
// order of names does not matter when looking for repeats. The survivor is still shown, and
// sorted, as "b, a".
TEST(LicenseMerge, DropsRepeatsOfSamePackagesAndTextAndSortsByNamesAsGivenWhateverTheirCase) {
  const std::vector<LicenseEntry> registry = {
      {{"b", "a"}, {"T1"}}, {{"a", "b"}, {"T2"}},     {{"a", "b"}, {"T1"}}, {{"zlib"}, {"Z"}},
      {{"Zlib"}, {"Z"}},    {{"x", "y", "z"}, {"X"}}, {{"Pango"}, {"P"}},   {{"atkmm"}, {"A"}},
  };
  auto merged = mergeLicenses(registry);
  // Sorting ignores case first: "atkmm" comes before "b, a", and "Pango" before "x, y, z". "Zlib"
  // and "zlib" stay two entries despite their equal text, and the capital goes first although it
  // was registered second.
  EXPECT_EQ(names(merged), (std::vector<std::string>{"a, b", "atkmm", "b, a", "Pango", "x, y, z", "Zlib", "zlib"}));
  EXPECT_EQ(merged[0].paragraphs, std::vector<std::string>{"T2"}) << "a package under a second text keeps it";
  EXPECT_EQ(merged[2].paragraphs, std::vector<std::string>{"T1"}) << "the first of equal ones wins";

  // Equal sort keys keep the registry's order; the text is all paragraphs.
  auto tie = mergeLicenses({{{"p"}, {"one", "two"}}, {{"p"}, {"one"}}, {{"p"}, {"one\n\ntwo"}}});
  ASSERT_EQ(tie.size(), 2u) << "\"one\" + \"two\" reads as the text \"one\\n\\ntwo\"";
  // The third entry was dropped as a repeat of the first, and the survivor keeps its own split
  // into two paragraphs.
  EXPECT_EQ(tie[0].paragraphs, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(tie[1].paragraphs, std::vector<std::string>{"one"});
}

// Gives each test an empty registry and a temporary directory as asset root. Both are shared by
// the whole process, so TearDown has to undo them or later tests would see them.
class LicenseRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before setAssetRoot below, or TearDown would have nothing to put back.
    previousRoot_ = assetRoot();
    // GLib replaces the X's to make a unique name and returns an allocated string. The path takes
    // a copy, so the string can be freed at once.
    gchar* dir = g_dir_make_tmp("licenses-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    fs::create_directories(dir_ / "assets");
    setAssetRoot(dir_.string());
    LicenseRegistry::resetForTesting();
  }
  void TearDown() override {
    LicenseRegistry::resetForTesting();
    // The old root comes back before the directory is deleted, so the asset root does not name a
    // directory that is gone.
    setAssetRoot(previousRoot_);
    fs::remove_all(dir_);
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk when
  // write returns. An earlier file of that name is replaced.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / "assets" / name) << text; }

  fs::path dir_;
  std::string previousRoot_;
};

// A file's entries take the place where the file was registered, between "first" and "last".
// Nothing is sorted at this stage, and an entry with no paragraphs is accepted.
TEST_F(LicenseRegistryTest, GivesEntriesAndFilesInRegistrationOrder) {
  write("list.json",
        R"([{"packages": ["f1"], "paragraphs": ["P1", "P2"]}, {"packages": ["f2", "f3"], "paragraphs": []}])");
  LicenseRegistry::add({{"first"}, {"A"}});
  LicenseRegistry::addAssetFile("assets/list.json");
  LicenseRegistry::add({{"last"}, {"B"}});
  auto entries = runSync(LicenseRegistry::collect());
  EXPECT_EQ(names(entries), (std::vector<std::string>{"first", "f1", "f2, f3", "last"}));
  EXPECT_EQ(entries[1].paragraphs, (std::vector<std::string>{"P1", "P2"}));
}

// One bad file makes collect throw even though the "kept" entry before it is fine, so a caller
// gets no partial list. An empty package list is refused, unlike an empty paragraph list.
TEST_F(LicenseRegistryTest, AnUnreadableFileFailsTheWholeCollection) {
  const std::map<std::string, std::string> files = {
      {"not JSON", "[{\"packages\": "},
      {"not a list", R"({"packages": ["a"], "paragraphs": []})"},
      {"packages a text", R"([{"packages": "a", "paragraphs": []}])"},
      {"paragraph a number", R"([{"packages": ["a"], "paragraphs": [1]}])"},
      {"extra key", R"([{"packages": ["a"], "paragraphs": [], "url": "x"}])"},
      {"no packages", R"([{"packages": [], "paragraphs": ["t"]}])"},
      {"entry a list", R"([["a"]])"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    // Without this, registrations from earlier rounds would pile up and a throw could not be tied
    // to one registration.
    LicenseRegistry::resetForTesting();
    write("bad.json", text);
    LicenseRegistry::add({{"kept"}, {"A"}});
    LicenseRegistry::addAssetFile("assets/bad.json");
    EXPECT_ANY_THROW(runSync(LicenseRegistry::collect()));
  }
  LicenseRegistry::resetForTesting();
  LicenseRegistry::addAssetFile("assets/missing.json");
  EXPECT_ANY_THROW(runSync(LicenseRegistry::collect()));
}

// Compares three sources: the licence list the build wrote, the manifest in the source tree, and
// the names of the libraries linked.
TEST(BundledLicenses, CoverEverythingTheBuildLinksAndTheFontWhenItShips) {
  const fs::path source = SONVERA_TEST_SOURCE_DIR;
  auto built = LicenseRegistry::parse(readAll(fs::path(SONVERA_TEST_DATA_DIR) / "assets/licenses.json"));
  // The pointers lead into built, which must outlive this map and stay unchanged.
  std::map<std::string, const LicenseEntry*> byName;
  for (const auto& e : built) {
    // Stops the test here, because the lines below index packages[0].
    ASSERT_EQ(e.packages.size(), 1u);
    EXPECT_GT(e.paragraphs.size(), 0u) << e.packages[0];
    for (const auto& p : e.paragraphs) EXPECT_EQ(p.find("\n\n"), std::string::npos) << "split at blank lines";
    byName[e.packages[0]] = &e;
  }

  auto manifest = nlohmann::json::parse(readAll(source / "assets/licenses/manifest.json"));
  // Leads from a link name to its library's name, so several link names can share one licence.
  std::map<std::string, std::string> libraryOf;
  for (const auto& library : manifest["libraries"]) {
    EXPECT_TRUE(byName.count(library["name"])) << library["name"];
    for (const auto& link : library["links"]) libraryOf[link] = library["name"];
  }
  std::istringstream linked(SONVERA_TEST_LINKED_LIBRARIES);
  std::string name;
  int count = 0;
  while (std::getline(linked, name, ',')) {
    ++count;
    // Has to stop the test: operator[] on the next line would insert an empty name for an unknown
    // library.
    ASSERT_TRUE(libraryOf.count(name)) << name << " is linked but has no licence";
    EXPECT_TRUE(byName.count(libraryOf[name])) << name;
  }
  // An empty or very short list would pass the loop above without proving much.
  EXPECT_GT(count, 10);

  bool fontShips = false;
  for (const auto& file : fs::directory_iterator(source / "third_party_fonts"))
    fontShips = fontShips || file.path().extension() == ".ttf";
  // Holds both ways: the font's entry must be present when a .ttf file is there and absent when
  // none is.
  EXPECT_EQ(byName.count("Bai Jamjuree") == 1, fontShips);
  if (fontShips) {
    EXPECT_NE(byName["Bai Jamjuree"]->paragraphs[0].find("Copyright"), std::string::npos);
  }
}

TEST(BundledLicenses, TheBuildStepNamesWhatIsMissing) {
  gchar* tmp = g_dir_make_tmp("bundle-XXXXXX", nullptr);
  const fs::path dir = tmp;
  g_free(tmp);
  fs::create_directories(dir / "doc/libreal");
  std::ofstream(dir / "doc/libreal/copyright") << "Text\n\nMore\n";
  // Runs the tool through the shell and returns its raw status, which is only compared with zero.
  // Each run overwrites the manifest and err.txt, so errors holds the last run's messages alone.
  // Arguments are wrapped in single quotes and so must not contain one.
  auto runTool = [&](const std::string& manifest, const std::string& linked, std::string* errors) {
    std::ofstream(dir / "manifest.json") << manifest;
    const std::string command = std::string("'") + SONVERA_TEST_BUNDLE_LICENSES + "' '" +
                                (dir / "manifest.json").string() + "' '" + (dir / "out.json").string() + "' '" +
                                (dir / "doc").string() + "' '" + dir.string() + "' '" + linked + "' 2>'" +
                                (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    *errors = readAll(dir / "err.txt");
    return status;
  };
  std::string errors;
  EXPECT_EQ(
      runTool(R"({"libraries": [{"name": "Real", "debian_package": "libreal", "links": ["real"]}]})", "real", &errors),
      0)
      << errors;
  // Compared byte for byte: the text is split at its blank line, its last newline is dropped, and
  // the JSON is indented by one space and ends in a newline.
  EXPECT_EQ(readAll(dir / "out.json"),
            nlohmann::json::parse(R"([{"packages": ["Real"], "paragraphs": ["Text", "More"]}])").dump(1) + "\n");

  EXPECT_NE(runTool(R"({"libraries": [{"name": "Gone", "debian_package": "libgone", "links": []}]})", "", &errors), 0);
  EXPECT_NE(errors.find("libgone/copyright"), std::string::npos) << errors;

  // "real" is covered by the manifest's links, "other" by none, so the tool must fail and name it.
  EXPECT_NE(runTool(R"({"libraries": [{"name": "Real", "debian_package": "libreal", "links": ["real"]}]})",
                    "real,other", &errors),
            0);
  EXPECT_NE(errors.find("other"), std::string::npos) << errors;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sv
