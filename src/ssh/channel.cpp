#include "ssh/channel.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/post_result.hpp"
#include "ssh/connection.hpp"
#include "ssh/loop.hpp"

namespace brackmoor::ssh {

namespace asio = boost::asio;

namespace {

// Bulk: 8 chunks of 256 KiB (2 MiB) may wait for the consumer, while libssh may hold up to the read
// count. Shells: 32 KiB chunks, each read no larger than a chunk (the window stays libssh's own).
constexpr std::size_t kBulkChunk = 256u << 10;
constexpr std::size_t kBulkChunks = 8;
constexpr std::uint32_t kBulkReadCount = 16u << 20;
constexpr std::uint32_t kBulkReadCountFloor = 2u << 20;
constexpr std::chrono::milliseconds kBulkReadCountFrom{50};  // the round trip that gets all of kBulkReadCount
// An SFTP reader keeps up to 24 MiB of READs in flight over a long round trip (sftp/client.cpp):
// their answers must fit the window, or they wait in the server.
constexpr std::uint32_t kSftpReadCount = 32u << 20;
constexpr std::size_t kInteractiveChunk = 32u << 10;
// libssh re-opens a channel's window to 1,280,000 bytes at every read that finds it below half of
// that, however much it still holds: a shell read in pieces behind a slow page therefore let the
// server send another megabyte for every piece taken, and a flood piled up in libssh (megabytes to
// draw after a Ctrl-C). A shell is read whole instead, so its chunks must take a whole window and the
// packet beyond it: 42 of 32 KiB.
constexpr std::size_t kInteractiveChunks = 42;
// Looks at the socket in a row that find no whole packet yet before a round hands on what it has: a
// packet of 32 KiB takes nine.
constexpr int kPartialTakes = 16;

}  // namespace

ChannelReads bulk_reads() { return {kBulkChunk, kBulkChunks, kBulkReadCount}; }
ChannelReads sftp_reads() { return {kBulkChunk, kBulkChunks, kSftpReadCount}; }

std::uint32_t bulk_read_count(std::chrono::nanoseconds round_trip) {
  if (round_trip >= kBulkReadCountFrom) return kBulkReadCount;
  auto scaled = static_cast<double>(kBulkReadCount) * static_cast<double>(round_trip.count()) /
                static_cast<double>(std::chrono::nanoseconds(kBulkReadCountFrom).count());
  return std::max(kBulkReadCountFloor, static_cast<std::uint32_t>(std::max(0.0, scaled)));
}
ChannelReads interactive_reads() { return {kInteractiveChunk, kInteractiveChunks, kInteractiveChunk, true}; }

ChannelState::ChannelState(Loop& loop, ChannelReads reads)
    : loop_(loop),
      read_count_(reads.read_count),
      only_whole_(reads.only_whole),
      pool_(ChunkPool::make(reads.chunk_bytes, reads.chunks)) {
  pool_->on_room([&loop] { loop.wake(); });
}

ChannelState::~ChannelState() { pool_->on_room(nullptr); }

// libssh calls this on the loop thread when the server reports an exit status; the last one counts.
void ChannelState::record_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  auto* st = static_cast<ChannelState*>(userdata);
  std::lock_guard lk(st->m_);
  st->exit_status_ = static_cast<std::uint32_t>(status);
}

bool ChannelState::attach(ssh_session session) {
  ch_ = ssh_channel_new(session);
  if (!ch_) return false;
  callbacks_ = std::make_unique<ssh_channel_callbacks_struct>();
  callbacks_->userdata = this;
  callbacks_->channel_exit_status_function = record_exit_status;
  ssh_callbacks_init(callbacks_.get());
  ssh_set_channel_callbacks(ch_, callbacks_.get());
  return true;
}

void ChannelState::free_channel() {
  // libssh keeps a freed channel until the server confirms the close, and may still report on it:
  // detach from our state first.
  if (ch_) {
    ssh_remove_channel_callbacks(ch_, callbacks_.get());
    ssh_channel_free(ch_);
  }
  ch_ = nullptr;
}

bool ChannelState::is_open() const { return ch_ && !ssh_channel_is_closed(ch_); }

void ChannelState::read_available() {
  {
    std::lock_guard lk(m_);
    if (closed_) return;
  }
  std::vector<ChannelEvent> got;
  bool failed = false;
  bool starved = false;  // libssh may still hold bytes that found no free chunk
  for (int is_stderr : {0, 1}) {
    auto kind = is_stderr ? ChannelEvent::Kind::extended_data : ChannelEvent::Kind::data;
    Chunk chunk;
    bool fresh = true;  // what libssh holds now was not there at the last look
    int partial_takes = 0;
    while (!failed && !starved) {
      // What libssh holds; when nothing, it first takes what has reached the socket.
      auto socket_before = loop_.socket_bytes_in();
      int held = ssh_channel_poll(ch_, is_stderr);
      if (held == SSH_ERROR) failed = true;
      if (held < 0) break;
      if (held == 0) {
        // libssh takes the socket 4 KiB at a time, so a packet of ours comes off it in several looks
        // that hold nothing yet. While the socket gives bytes and the chunk on its way has room, the
        // rest is taken in this round: the reader is woken once per chunk, not once per packet. What
        // libssh holds after such a look is new, as at the start of a round.
        bool took_bytes = loop_.socket_bytes_in() != socket_before;
        if (took_bytes && chunk && !chunk.room().empty() && ++partial_takes <= kPartialTakes) {
          fresh = true;
          continue;
        }
        break;
      }
      partial_takes = 0;
      // A read of less than libssh holds lets it open the window by another 1.28 MB whenever the
      // window runs low, however much it holds already: read by read, a reader that is behind would
      // make it hold without bound. So what it holds is read whole, once the free chunks can take
      // it, or else only once every chunk is back (then at most one such opening per full pool).
      // Channels read only whole look again at whatever arrived after libssh ran dry.
      std::size_t spare = chunk ? chunk.room().size() : 0;
      auto need = static_cast<std::size_t>(held);
      if (fresh && need > spare && !pool_->room_for(need - spare)) {
        starved = true;
        break;
      }
      fresh = false;
      if (!chunk || chunk.room().empty()) {
        if (chunk) got.push_back({kind, std::move(chunk)});
        chunk = pool_->take();
        if (!chunk) starved = true;
        if (!chunk) break;
      }
      auto room = chunk.room();
      // While libssh holds bytes it takes no packets in a read, so it copies out exactly what it
      // holds: asking for the whole read count is safe when that fits, and opens the window to it.
      auto count = static_cast<std::size_t>(held) <= room.size() ? std::max<std::size_t>(read_count_, room.size())
                                                                 : room.size();
      int n = ssh_channel_read_timeout(ch_, room.data(), static_cast<std::uint32_t>(count), is_stderr, 0);
      if (n == SSH_ERROR) failed = true;
      if (n <= 0) break;
      chunk.grow(static_cast<std::size_t>(n));
      fresh = only_whole_ && n >= held;
    }
    if (chunk && !chunk.empty()) got.push_back({kind, std::move(chunk)});
  }
  bool eof = ssh_channel_is_eof(ch_) != 0;  // only once libssh holds nothing more
  bool closed = failed || (!starved && ssh_channel_is_closed(ch_));
  // libssh reports every channel closed once the session is gone: that one was lost, not closed.
  std::optional<std::string> lost;
  if (closed && (failed || !ssh_is_connected(loop_.session()))) lost = loop_.session_error();
  std::function<void()> reader;
  {
    std::lock_guard lk(m_);
    if (lost && !closed_) lost_ = std::move(lost);
    bool changed = !got.empty() || (eof && !eof_) || (closed && !closed_);
    for (auto& e : got) inbound_.push_back(std::move(e));
    eof_ = eof_ || eof;
    closed_ = closed_ || closed;
    if (changed) reader = std::exchange(reader_, nullptr);
  }
  if (reader) reader();
}

void ChannelState::close_on_loop() {
  if (ch_ && !ssh_channel_is_closed(ch_)) ssh_channel_close(ch_);
  std::function<void()> reader;
  {
    std::lock_guard lk(m_);
    closed_ = true;
    reader = std::exchange(reader_, nullptr);
  }
  if (reader) reader();
}

std::function<void()> ChannelState::lose(const std::string& error) {
  ch_ = nullptr;  // freed with the session
  std::lock_guard lk(m_);
  if (!closed_) lost_ = error;
  closed_ = true;
  return std::exchange(reader_, nullptr);
}

// Decided under the lock, never by looking at `ev` afterwards: once the reader's wake-up is stored, the
// loop may wake the reader on another thread at once, and `ev` lives in the reader's coroutine frame.
bool ChannelState::take(std::optional<ChannelEvent>& ev, std::function<void()> wake_reader) {
  std::lock_guard lk(m_);
  if (!inbound_.empty()) {
    ev = std::move(inbound_.front());
    inbound_.pop_front();
    return true;
  }
  if (eof_ && !eof_delivered_) {
    eof_delivered_ = true;
    ev = ChannelEvent{ChannelEvent::Kind::eof, {}};
    return true;
  }
  if (closed_) {
    ev = ChannelEvent{ChannelEvent::Kind::closed, {}};
    return true;
  }
  if (wake_reader) reader_ = std::move(wake_reader);
  return false;
}

std::optional<std::uint32_t> ChannelState::exit_status() const {
  std::lock_guard lk(m_);
  return exit_status_;
}

std::optional<std::string> ChannelState::lost() const {
  std::lock_guard lk(m_);
  return lost_;
}

// ---------------------------------------------------------------------------------------------------

SshChannel::SshChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

SshChannel::~SshChannel() {
  state_->loop().submit(Request{[st = state_] {
                                  st->free_channel();  // closes it when still open
                                  return true;
                                },
                                {}});
}

asio::awaitable<outcome<ChannelEvent>> SshChannel::next() {
  for (;;) {
    std::optional<ChannelEvent> ev;
    // What has already arrived is taken at once: a shell's output pump then goes on without a trip
    // through its executor for every chunk.
    if (state_->take(ev, nullptr)) co_return std::move(*ev);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, &ev](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          std::function<void()> wake = result_poster(std::move(handler));
          // A cancelled wait (a deadline that passed) ends at once; the loop's later wake-up is a no-op.
          if (slot.is_connected()) slot.assign([wake](asio::cancellation_type) { wake(); });
          if (state_->take(ev, wake)) wake();
        },
        asio::use_awaitable);
    if (ev) co_return std::move(*ev);
    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) co_return fail("cancelled");
  }
}

std::optional<std::uint32_t> SshChannel::exit_status() const { return state_->exit_status(); }

std::optional<std::string> SshChannel::lost_error() const { return state_->lost(); }

asio::awaitable<outcome<std::span<const std::uint8_t>>> SshChannel::read_view(std::span<std::uint8_t> scratch) {
  if (partial_offset_ == partial_.size()) partial_ = Chunk();  // the chunk lent last time is done with
  for (;;) {
    if (partial_offset_ < partial_.size()) {
      std::size_t n = std::min(scratch.size(), partial_.size() - partial_offset_);
      std::span<const std::uint8_t> lent(partial_.data() + partial_offset_, n);
      partial_offset_ += n;
      co_return lent;
    }
    BM_CO_TRY(auto ev, co_await next());
    switch (ev.kind) {
      case ChannelEvent::Kind::data:
        partial_ = std::move(ev.bytes);
        partial_offset_ = 0;
        break;
      case ChannelEvent::Kind::extended_data:
        keep_stderr(stderr_, ev.bytes);
        break;
      case ChannelEvent::Kind::eof:
        co_return std::span<const std::uint8_t>();
      case ChannelEvent::Kind::closed:
        if (auto lost = lost_error()) co_return fail(*lost);
        co_return std::span<const std::uint8_t>();
    }
  }
}

asio::awaitable<outcome<std::size_t>> SshChannel::read_some(std::span<std::uint8_t> into) {
  BM_CO_TRY(auto lent, co_await read_view(into));
  if (!lent.empty()) std::memcpy(into.data(), lent.data(), lent.size());
  if (partial_offset_ == partial_.size()) partial_ = Chunk();  // back to the pool at once
  co_return lent.size();
}

std::vector<std::uint8_t> SshChannel::take_stderr() { return std::exchange(stderr_, {}); }

void keep_stderr(std::vector<std::uint8_t>& kept, std::span<const std::uint8_t> bytes) {
  auto n = std::min(bytes.size(), kStderrKept - std::min(kStderrKept, kept.size()));
  kept.insert(kept.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

asio::awaitable<outcome<void>> SshChannel::write_all(std::span<const std::uint8_t> bytes) {
  auto& loop = state_->loop();
  std::optional<std::uint64_t> ticket;
  std::size_t offset = 0;
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_, bytes, ticket,
                                                        offset]() mutable -> std::optional<outcome<void>> {
    if (!ticket) ticket = st->take_ticket();
    if (!st->serving(*ticket)) return std::nullopt;
    auto finish = [&](outcome<void> r) {
      st->served();
      return std::optional<outcome<void>>(std::move(r));
    };
    ssh_channel ch = st->channel();
    if (!ch) return finish(fail(kDisconnected));
    while (offset < bytes.size()) {
      if (ssh_channel_is_closed(ch)) return finish(fail("Remote channel is closed"));
      std::uint32_t window = ssh_channel_window_size(ch);
      if (window == 0) return std::nullopt;  // the server's window adjust wakes the loop
      auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - offset, window));
      int n = ssh_channel_write(ch, bytes.data() + offset, chunk);
      if (n == SSH_ERROR) return finish(fail(loop.session_error()));
      if (n <= 0) return std::nullopt;
      offset += static_cast<std::size_t>(n);
    }
    return finish({});
  };
  co_return co_await loop.run<void>(step);
}

asio::awaitable<outcome<void>> SshChannel::close_write() {
  auto& loop = state_->loop();
  std::optional<std::uint64_t> ticket;
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_, ticket]() mutable -> std::optional<outcome<void>> {
    if (!ticket) ticket = st->take_ticket();
    if (!st->serving(*ticket)) return std::nullopt;
    st->served();
    if (!st->channel()) return outcome<void>(fail(kDisconnected));
    if (ssh_channel_send_eof(st->channel()) == SSH_ERROR) return outcome<void>(fail(loop.session_error()));
    return outcome<void>();
  };
  co_return co_await loop.run<void>(step);
}

void SshChannel::close() {
  state_->loop().submit(Request{[st = state_] {
                                  st->close_on_loop();
                                  return true;
                                },
                                {}});
}

asio::awaitable<outcome<void>> SshChannel::send_close() {
  std::function<std::optional<outcome<void>>()> step = [st = state_]() -> std::optional<outcome<void>> {
    st->close_on_loop();
    return outcome<void>();
  };
  co_return co_await state_->loop().run<void>(step);
}

asio::awaitable<outcome<void>> SshChannel::change_window(std::uint32_t cols, std::uint32_t rows) {
  auto& loop = state_->loop();
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_, cols, rows]() -> std::optional<outcome<void>> {
    if (!st->channel()) return outcome<void>(fail(kDisconnected));
    if (ssh_channel_change_pty_size(st->channel(), static_cast<int>(cols), static_cast<int>(rows)) == SSH_ERROR)
      return outcome<void>(fail(loop.session_error()));
    return outcome<void>();
  };
  co_return co_await loop.run<void>(step);
}

}  // namespace brackmoor::ssh
