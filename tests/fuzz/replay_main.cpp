// Feeds every file of the folders (or the files) named on the command line
// to a fuzz target, as libFuzzer would, with whatever compiler built it: so
// the seed corpora and the inputs that once showed a fault are checked by
// every test run. A fault aborts, naming the file before it.
//
// With --steady-descriptors N first, the inputs are fed over and over, N of
// them, and the program fails when the process then holds more open
// descriptors than after the first pass (beyond what the connection pools
// may hold): a target that leaves a connection open per input would run out
// of them in a long fuzzing run, and the sanitizer would then report the
// failing socket call as a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/wait.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files named, a folder's in name order; an argument that names
// nothing is an error, so a misspelt corpus cannot pass by replaying less.
bool collect(const std::string& argument, std::vector<fs::path>& files) {
  std::error_code error;
  if (fs::is_regular_file(argument, error)) {
    files.emplace_back(argument);
    return true;
  }
  if (!fs::is_directory(argument, error)) {
    std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argument.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(argument))
    if (entry.is_regular_file()) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

bool read(const fs::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  return true;
}

void feed(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// What the connection pools may hold apart from any leak: each end of the
// client's idle connections to the backend (at most 16), and a few being
// closed.
constexpr std::size_t kPoolDescriptors = 2 * 16 + 8;

int steadyDescriptors(const std::vector<std::string>& inputs, std::size_t count) {
  for (const auto& bytes : inputs) feed(bytes);
  const std::size_t before = openDescriptors();
  for (std::size_t i = 0; i < count; ++i) feed(inputs[i % inputs.size()]);
  // Connections the clients let go of close as the loop hears of it.
  std::size_t after = openDescriptors();
  sv::test::runLoopUntil([&] { return (after = openDescriptors()) <= before + kPoolDescriptors; });
  std::fprintf(stderr, "replay: %zu open descriptors after the first %zu inputs, %zu after %zu more\n", before,
               inputs.size(), after, count);
  if (after > before + kPoolDescriptors) {
    std::fprintf(stderr, "replay: the inputs leave descriptors open\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int first = 1;
  std::size_t steady = 0;
  if (argc > 2 && std::string(argv[1]) == "--steady-descriptors") {
    steady = std::strtoul(argv[2], nullptr, 10);
    if (steady == 0) {
      std::fprintf(stderr, "replay: --steady-descriptors wants a number of inputs\n");
      return 2;
    }
    first = 3;
  }
  std::vector<fs::path> files;
  for (int i = first; i < argc; ++i)
    if (!collect(argv[i], files)) return 2;
  if (files.empty()) {
    std::fprintf(stderr, "replay: no input to replay\n");
    return 2;
  }
  if (steady) {
    std::vector<std::string> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!read(files[i], inputs[i])) return 2;
    return steadyDescriptors(inputs, steady);
  }
  for (const auto& file : files) {
    std::string bytes;
    if (!read(file, bytes)) return 2;
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    feed(bytes);
  }
  std::fprintf(stderr, "replay: %zu inputs, no fault\n", files.size());
  return 0;
}
