/*
 * Looks a session up under the shared lock and copies its shared_ptr out before the guard goes.
 */
#include "servers/state.hpp"

namespace brackmoor {

boost::asio::awaitable<outcome<std::shared_ptr<Session>>> get_session(AppState& state, const std::string& id) {
  auto guard = co_await state.sessions_lock.lock_shared();
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) co_return fail(kSessionNotFound);
  co_return it->second;
}

}  // namespace brackmoor
