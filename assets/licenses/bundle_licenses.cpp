// Writes the bundle's licence list from the manifest: the copyright file of
// each library's Debian package and, when the font ships in the bundle, the
// font's licence, each text split into paragraphs at blank lines.
//
//   bundle_licenses MANIFEST OUTPUT DOC_ROOT SOURCE_DIR LINKED_LIBRARIES
//
// LINKED_LIBRARIES: the names the build links against, ","-separated; a name
// no manifest entry covers fails the step, so a new dependency cannot ship
// without its licence. The output is rewritten only when it changes.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a JSON array with one object per licensed item, in the manifest's order and with the font
// last. Each text goes through readFile() and entry(), which cuts it with paragraphs(). The
// helpers throw Failure with a message for the user; main() prints it and returns 1, and returns 2
// for a wrong number of arguments. The output is touched only after the texts are read and the
// linked names checked, so a failure there leaves the old list in place.
struct Failure {
  std::string message;
};

// Reads the bytes unchanged; `what` only words the error. An empty file gives an empty string,
// which entry() then refuses.
std::string readFile(const fs::path& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + what + ": " + path.string()};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Line breaks within a paragraph and leading spaces are kept, and a run of blank lines counts as
// one break: "a\nb\n\n\nc" gives "a\nb" and "c".
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string current, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (blank(line)) {
      if (!current.empty()) out.push_back(current);
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  // A text need not end in a blank line, so the last paragraph is still pending here.
  if (!current.empty()) out.push_back(current);
  return out;
}

// Empty items are dropped, so "a,,b," gives a and b. Spaces are not trimmed and would keep a name
// from matching.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(list);
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

json entry(const std::string& name, const std::string& text) {
  auto parts = paragraphs(text);
  if (parts.empty()) throw Failure{"the licence text of " + name + " is empty"};
  return json{{"packages", json::array({name})}, {"paragraphs", parts}};
}

bool fontBundled(const fs::path& dir) {
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields no files, so the answer is false
  // instead of an exception. Subfolders are not searched.
  for (const auto& file : fs::directory_iterator(dir, ec))
    if (file.path().extension() == ".ttf") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: bundle_licenses MANIFEST OUTPUT DOC_ROOT SOURCE_DIR LINKED_LIBRARIES\n";
    return 2;
  }
  const fs::path manifestPath = argv[1], outputPath = argv[2], docRoot = argv[3], sourceDir = argv[4];
  try {
    // Parsing without exceptions returns a discarded value on bad syntax, which the next check
    // turns into a message naming the manifest.
    json manifest = json::parse(readFile(manifestPath, "the licence manifest"), nullptr, false);
    // The order matters: indexing by key throws on a value such as an array, so the object test
    // comes first. A missing "libraries" reads as null and fails the array test.
    if (manifest.is_discarded() || !manifest.is_object() || !manifest["libraries"].is_array())
      throw Failure{"the licence manifest is not a list of libraries: " + manifestPath.string()};

    json out = json::array();
    std::set<std::string> covered;
    for (const auto& library : manifest["libraries"]) {
      const std::string name = library.at("name").get<std::string>();
      const std::string package = library.at("debian_package").get<std::string>();
      const fs::path copyright = docRoot / package / "copyright";
      out.push_back(entry(name, readFile(copyright, "the licence of " + name + " (Debian package " + package + ")")));
      // One library may cover several link names; they must equal the names given on the command
      // line exactly.
      for (const auto& link : library.at("links")) covered.insert(link.get<std::string>());
    }
    for (const auto& linked : split(argv[5]))
      if (!covered.count(linked))
        throw Failure{"the build links " + linked + ", which no entry of " + manifestPath.string() + " covers"};

    // Null when the manifest has no font, which the object test below skips.
    const json& font = manifest["font"];
    if (font.is_object() && fontBundled(sourceDir / font.at("files").get<std::string>())) {
      const std::string name = font.at("name").get<std::string>();
      out.push_back(
          entry(name, readFile(sourceDir / font.at("license").get<std::string>(), "the licence of the font " + name)));
    }

    // Object keys are written in sorted order, so the same input gives the same bytes and the
    // comparison below can work.
    const std::string text = out.dump(1) + "\n";
    std::error_code ec;
    if (fs::exists(outputPath, ec)) {
      std::ifstream old(outputPath, std::ios::binary);
      std::ostringstream current;
      current << old.rdbuf();
      // Leaving the file alone keeps its modification time, so build steps that depend on it need
      // not run again.
      if (current.str() == text) return 0;
    }
    fs::create_directories(outputPath.parent_path());
    std::ofstream write(outputPath, std::ios::binary | std::ios::trunc);
    write << text;
    // Also catches a file that could not be opened, since writing to such a stream leaves it
    // failed.
    if (!write) throw Failure{"cannot write " + outputPath.string()};
  } catch (const Failure& f) {
    std::cerr << "bundle_licenses: " << f.message << "\n";
    return 1;
  } catch (const json::exception& e) {
    // Reached when an entry lacks a key that at() asks for or holds another type than get()
    // expects.
    std::cerr << "bundle_licenses: the licence manifest has an entry of the wrong shape: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
