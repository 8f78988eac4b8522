/*
 * Carries out a session's small file operations either over SFTP or as shell commands, behind one
 * interface. The factory at the end picks the way by whether the session holds an SFTP client, and
 * callers then use both alike. Both adapters hold the session by shared pointer and pass the work
 * to free functions, whose outcomes they return unchanged.
 */
#include "files/remote_fs.hpp"

#include "files/sftp_fs.hpp"
#include "files/sftp_session.hpp"
#include "files/shell_fs.hpp"

namespace brackmoor::files {

using boost::asio::awaitable;

namespace {

class SftpFs final : public RemoteFs {
 public:
  explicit SftpFs(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Each operation asks the session for its client first: a closed SFTP channel is opened again.
  awaitable<outcome<DirListing>> list(const std::string& path) override {
    // The local shared pointer keeps this client alive until the request ends, even if another
    // command has meanwhile put a fresh one in the session.
    auto client = co_await session_->sftp_client->current();
    co_return co_await sftp_list(*client, path);
  }
  awaitable<outcome<std::string>> home() override {
    auto client = co_await session_->sftp_client->current();
    co_return co_await sftp_home(*client);
  }
  awaitable<outcome<void>> mkdir(const std::string& path) override {
    auto client = co_await session_->sftp_client->current();
    co_return co_await sftp_mkdir(*client, path);
  }
  awaitable<outcome<void>> rename(const std::string& from, const std::string& to) override {
    auto client = co_await session_->sftp_client->current();
    co_return co_await sftp_rename(*client, from, to);
  }
  awaitable<outcome<void>> remove(const std::string& path, bool recursive) override {
    auto client = co_await session_->sftp_client->current();
    co_return co_await sftp_delete(*client, path, recursive);
  }

 private:
  std::shared_ptr<Session> session_;
};

class ShellFs final : public RemoteFs {
 public:
  explicit ShellFs(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Not a coroutine: the connection is looked up at the call and the helper's awaitable is handed
  // straight back, so this object, which holds the session, must outlive that awaitable.
  awaitable<outcome<DirListing>> list(const std::string& path) override { return shell_list(connection(), path); }
  awaitable<outcome<std::string>> home() override { return shell_home(connection()); }
  awaitable<outcome<void>> mkdir(const std::string& path) override { return shell_mkdir(connection(), path); }
  awaitable<outcome<void>> rename(const std::string& from, const std::string& to) override {
    return shell_rename(connection(), from, to);
  }
  awaitable<outcome<void>> remove(const std::string& path, bool recursive) override {
    return shell_delete(connection(), path, recursive);
  }

 private:
  ssh::Connection& connection() { return *session_->connection; }
  std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<RemoteFs> remote_fs(std::shared_ptr<Session> session) {
  // Tested before the move empties `session`, which must not be null.
  if (session->sftp_client) return std::make_unique<SftpFs>(std::move(session));
  return std::make_unique<ShellFs>(std::move(session));
}

}  // namespace brackmoor::files
