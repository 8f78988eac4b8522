/*
 * Opens SFTP clients on channels of an SSH connection and replaces a session's client once it
 * stops being usable. The first command to find it unusable opens the new channel; those that come
 * meanwhile wait for its result. The mutex is never held across a co_await.
 */
#include "files/sftp_session.hpp"

#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "sftp/client.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::files {

namespace asio = boost::asio;
using asio::awaitable;

awaitable<outcome<std::shared_ptr<sftp::Client>>> open_sftp(ssh::Connection& connection,
                                                            std::chrono::milliseconds request_timeout,
                                                            bool wait_for_room) {
  const std::string subsystem = "sftp";
  BM_CO_TRY(auto channel, co_await connection.open_subsystem(subsystem, wait_for_room));
  // The client owns the channel, and with it this check: the channel outlives every call of it.
  sftp::LostConnection lost = [raw = channel.get(), peer = connection.peer()]() -> std::optional<std::string> {
    if (!raw->lost_error()) return std::nullopt;
    return fmt::format("connection to {} lost", peer);
  };
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<ByteStream> stream = std::move(channel);
  // Named first: GCC 12 destroys the temporaries of a co_await expression twice.
  auto opening = sftp::open_client(executor, std::move(stream), request_timeout, std::move(lost));
  co_return co_await std::move(opening);
}

SessionSftp::SessionSftp(std::shared_ptr<sftp::Client> first, std::weak_ptr<ssh::Connection> connection)
    : connection_(std::move(connection)), client_(std::move(first)) {}

awaitable<std::shared_ptr<sftp::Client>> SessionSftp::current() {
  std::shared_ptr<OneShot<std::shared_ptr<sftp::Client>>> turn;
  bool opens = false;
  {
    std::lock_guard lock(m_);
    if (client_->usable()) co_return client_;
    if (!reopening_) {
      reopening_ = std::make_shared<OneShot<std::shared_ptr<sftp::Client>>>(
          OneShot<std::shared_ptr<sftp::Client>>::Mode::shared);
      opens = true;
    }
    // Copied under the lock, since the opener resets the member before it sets the result.
    turn = reopening_;
  }
  if (!opens) co_return co_await turn->wait();
  std::shared_ptr<sftp::Client> fresh;
  // A connection already gone counts as a failed open: `fresh` stays null.
  if (auto connection = connection_.lock()) {
    auto opened = co_await open_sftp(*connection, client_->request_timeout());
    if (opened) fresh = *opened;
  }
  std::shared_ptr<sftp::Client> answer;
  {
    std::lock_guard lock(m_);
    // Client and marker change under one lock, so a later caller finds either the fresh client or,
    // after a failure, room for a new attempt, but not a finished turn.
    if (fresh) client_ = fresh;
    answer = client_;
    reopening_.reset();
  }
  // Set on failure too, or the waiting commands would never resume.
  turn->set(answer);
  co_return answer;
}

}  // namespace brackmoor::files
