// A secure store held in this process's memory, registered through the
// plug-in registry on the channel the keyring plug-in serves. Tests that
// are not about the keyring use it, so parallel test processes never share
// (or clear) each other's secrets.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sonvera/embedding.h"

namespace sv::test {

class MemorySecureStorage {
 public:
  MemorySecureStorage();
  ~MemorySecureStorage();
  MemorySecureStorage(const MemorySecureStorage&) = delete;
  MemorySecureStorage& operator=(const MemorySecureStorage&) = delete;

  SvMessenger* messenger() const { return sv_plugin_host_get_messenger(host_); }
  using Items = std::map<std::string, std::string>;
  struct State {
    Items items;
    std::vector<std::string> calls;  // the methods asked for, in order
  };

  // What the store holds now, for assertions that bypass the library.
  const Items& items() const { return state_->items; }
  // Every call the store was asked, to count round trips.
  const std::vector<std::string>& calls() const { return state_->calls; }
  void forgetCalls() { state_->calls.clear(); }

 private:
  SvPluginHost* host_;
  // Shared with the answers still queued, which may outlive the store.
  std::shared_ptr<State> state_;
};

// Removes every item of the store the library is set to, whichever it is.
void clearSecureStore();

}  // namespace sv::test
