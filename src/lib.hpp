// The backend as the desktop shell sees it: the shared state, the async runtime and the dispatcher
// of the 24 commands. `run` (src/desktop/run.hpp) builds one Backend and routes every page call to
// dispatch().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/strand.hpp>

#include "base/host.hpp"
#include "base/runtime.hpp"
#include "commands/commands.hpp"
#include "servers/servers.hpp"
#include "servers/state.hpp"

namespace brackmoor {

// One call from the page. `answer` may be called from any thread; the shell delivers it in order
// after every channel message sent before it.
struct Call {
  std::string name;
  json payload;
  ChannelResolver channels;
  std::function<void(outcome<json>)> answer;
};

class Backend {
 public:
  explicit Backend(Host& host, unsigned workers = 0);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Recognises the name (exactly, case-sensitively). `local_is_dir` is answered before this returns;
  // every other command is started on the runtime. Returns false, leaving the call unanswered, when
  // the name is not a command.
  bool dispatch(Call call);

  AppState& state() { return state_; }
  Runtime& runtime() { return runtime_; }
  Host& host() { return host_; }
  servers::ServersFile& servers() { return servers_; }

 private:
  Host& host_;
  AppState state_;
  Runtime runtime_;  // its workers stop before the state goes away
  servers::ServersFile servers_;
  // The page sends one shell_write per keystroke without waiting; running them all on one strand
  // makes each reach its channel in the order the page sent it.
  asio::strand<asio::io_context::executor_type> ordered_;
};

}  // namespace brackmoor
