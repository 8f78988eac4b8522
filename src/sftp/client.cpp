#include "sftp/client.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace brackmoor::sftp {

namespace asio = boost::asio;
using asio::awaitable;
using Packet = std::vector<std::uint8_t>;

namespace {

// VERSION carries no request id; its waiter sits under a key no id can take.
constexpr std::uint64_t kVersionKey = std::uint64_t{1} << 32;
// The largest reply we take; a bigger length field means a broken or hostile server.
constexpr std::uint32_t kMaxPacket = 16 * 1024 * 1024;
// Asked for by each stream read. Bulk channels grow their receive window to what a read asks for.
constexpr std::size_t kReadSpace = 2 * 1024 * 1024;
// Our own cap per READ and WRITE, whatever the server allows: the transfer buffer's size.
constexpr std::uint64_t kMaxRequest = 256 * 1024;
// Room kept for a WRITE's header fields within the server's packet limit.
constexpr std::uint64_t kHeaderRoom = 1024;
// READDIRs kept in flight on one folder handle at most: 64 batches (sftp-server sends 100 names in
// one) are about 1 MiB of answers, and 100,000 entries take 16 round trips.
constexpr std::size_t kReaddirsInFlight = 64;
// Bytes of READs a file reader keeps asked for: at least the floor, which covers short links, and
// up to the cap where the round trip needs more (8 MiB cover 160 MB/s at 50 ms). Never more than the
// round trip needs: where the client is the slower end (loopback), answers asked for beyond that
// come no sooner; they wait in sshd, whose buffer for the channel fills up to our receive window,
// and sshd's work per byte grew with it (16 MiB ahead on loopback: sshd's CPU time 2.3 times as high
// for the same bytes, answers arriving 5 ms apart while our window stood wide open, a third to two
// thirds of the throughput of 8 MiB; at 15 MiB one READ went unanswered past the 10 s limit). The
// cap stays within the SFTP channel's 32 MiB receive window (ssh/channel.cpp), so the answers of
// what is asked for are never held back by it.
constexpr std::uint64_t kReadAheadFloor = 8 * 1024 * 1024;
constexpr std::uint64_t kReadAheadCap = 24 * 1024 * 1024;
// WRITEs in flight per file at most: 16 of 255 KiB cover a server's window (sshd: 2 MiB) twice over.
constexpr std::size_t kWritesInFlight = 16;
constexpr const char* kStreamEnded = "I/O: the server closed the SFTP channel";
constexpr const char* kClientClosed = "I/O: the SFTP client was closed";
// How long a failed write waits for the connection to report its loss, so the requests fail with
// that rather than with the socket's bare error. The loop notices a dead socket in the same round.
constexpr std::chrono::seconds kLossGrace{1};

// A reply of `type`, or the failure a status or another packet stands for.
outcome<Reply> expect(const Packet& packet, std::uint8_t type) {
  BM_TRY(auto r, parse_reply(packet));
  if (r.type == type) return r;
  if (r.type != kStatus) return fail(kUnexpectedPacket);
  BM_TRY(auto s, decode_status(r.payload));
  if (s.code == kOk) return fail(kUnexpectedPacket);
  return fail(status_text(s));
}

outcome<void> expect_ok(const Packet& packet) {
  BM_TRY(auto r, parse_reply(packet));
  if (r.type != kStatus) return fail(kUnexpectedPacket);
  BM_TRY(auto s, decode_status(r.payload));
  if (s.code != kOk) return fail(status_text(s));
  return {};
}

std::uint32_t request_size(std::uint64_t server_max, std::uint64_t max_packet) {
  std::uint64_t size = kMaxRequest;
  if (max_packet) size = std::min(size, max_packet > kHeaderRoom ? max_packet - kHeaderRoom : 1);
  if (server_max) size = std::min(size, server_max);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(size, 1));
}

}  // namespace

// ---- the client's plumbing ----

Client::Client(asio::any_io_executor executor, std::shared_ptr<ByteStream> stream, std::chrono::milliseconds timeout,
               LostConnection lost)
    : executor_(std::move(executor)),
      stream_(std::move(stream)),
      timeout_(timeout),
      lost_(std::move(lost)),
      watchdog_(executor_) {}

Client::~Client() {
  fail_all(kClientClosed);
  stream_->close();
}

void Client::close() {
  fail_all(kClientClosed);
  stream_->close();
}

bool Client::usable() const {
  std::lock_guard lock(m_);
  return !dead_;
}

std::string Client::stream_failure(std::string text) const {
  if (lost_)
    if (auto why = lost_()) return "I/O: " + *why;
  return text;
}

bool Client::refuse_oversized_locked(std::size_t packet_start, std::uint64_t key, const PendingPtr& p) {
  std::uint64_t length = unsent_.size() - packet_start - 4;
  if (max_packet_ == 0 || length <= max_packet_) return false;
  // The server would drop the channel, and every command on it with the channel: only this one fails.
  unsent_.resize(packet_start);
  pending_.erase(key);
  p->result.set(fail(fmt::format("Limit exceeded: request longer than the server's limit of {} bytes", max_packet_)));
  return true;
}

awaitable<void> Client::take_handle() {
  std::shared_ptr<OneShot<bool>> turn;
  {
    std::lock_guard lock(m_);
    if (max_handles_ == 0 || dead_) co_return;
    if (open_handles_ < max_handles_) {
      ++open_handles_;
      co_return;
    }
    turn = std::make_shared<OneShot<bool>>();
    handle_waiters_.push_back(turn);
  }
  // Handed over by handle_closed() with the handle still counted, or let go by fail_all().
  co_await turn->wait();
}

void Client::handle_closed() {
  std::shared_ptr<OneShot<bool>> next;
  {
    std::lock_guard lock(m_);
    if (max_handles_ == 0) return;
    if (handle_waiters_.empty() || dead_) {
      if (open_handles_ > 0) --open_handles_;
      return;
    }
    next = std::move(handle_waiters_.front());
    handle_waiters_.pop_front();
  }
  next->set(true);
}

Client::PendingPtr Client::register_locked(std::uint64_t key) {
  auto p = std::make_shared<Pending>();
  if (dead_) {
    p->result.set(fail(*dead_));
    return p;
  }
  p->sent = std::chrono::steady_clock::now();
  pending_[key] = p;
  // A timer already set goes off no later than this request's limit: expire() looks at them all.
  if (!watching_) watch_locked(p->sent + timeout_);
  return p;
}

void Client::watch_locked(std::chrono::steady_clock::time_point at) {
  watching_ = true;
  watchdog_.expires_at(at);
  watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->expire();
  });
}

void Client::enqueue_locked() {
  if (writing_) return;
  writing_ = true;
  // Posted: co_spawn may start the loop at once, on this thread, which holds the mutex.
  asio::post(executor_, [self = shared_from_this()] {
    asio::co_spawn(self->executor_, [self]() { return self->write_loop(); }, asio::detached);
  });
}

// Everything queued while a write was under way goes out in the next one.
awaitable<void> Client::write_loop() {
  std::vector<std::uint8_t> batch;
  for (;;) {
    {
      std::lock_guard lock(m_);
      if (unsent_.empty() || dead_) {
        unsent_.clear();
        writing_ = false;
        co_return;
      }
      batch.swap(unsent_);
    }
    auto written = co_await stream_->write_all(batch);
    batch.clear();
    if (!written) {
      if (lost_ && !lost_()) {
        // A socket that failed under the write is seen by the connection at once; the reader then
        // ends the client with the loss. Requests meanwhile wait; later ones queue behind this loop.
        asio::steady_timer grace(executor_, kLossGrace);
        co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      fail_all(stream_failure("I/O: " + written.error()));
      stream_->close();
    }
  }
}

void Client::expire() {
  using Clock = std::chrono::steady_clock;
  std::vector<PendingPtr> expired;
  {
    std::lock_guard lock(m_);
    watching_ = false;
    if (dead_) return;
    auto now = Clock::now();
    Clock::time_point heard{Clock::duration(last_heard_.load(std::memory_order_relaxed))};
    std::optional<Clock::time_point> next;
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto deadline = std::max(it->second->sent, heard) + timeout_;
      if (now < deadline) {
        next = next ? std::min(*next, deadline) : deadline;
        ++it;
        continue;
      }
      expired.push_back(std::move(it->second));
      it = pending_.erase(it);
    }
    if (next) watch_locked(*next);
  }
  for (auto& p : expired) p->result.set(fail(kTimeout));
}

void Client::deliver(Packet packet) {
  std::uint64_t key = kVersionKey;
  if (packet[0] != kVersion) {
    auto r = parse_reply(packet);
    if (!r) return;
    key = r->id;
  }
  PendingPtr p;
  {
    std::lock_guard lock(m_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return;  // a late answer to a request that has timed out
    p = std::move(it->second);
    pending_.erase(it);
  }
  p->result.set(std::move(packet));
}

void Client::fail_all(const std::string& text) {
  std::map<std::uint64_t, PendingPtr> failed;
  std::deque<std::shared_ptr<OneShot<bool>>> waiting;
  {
    std::lock_guard lock(m_);
    if (!dead_) dead_ = text;
    failed.swap(pending_);
    waiting.swap(handle_waiters_);
    watchdog_.cancel();
    watching_ = false;
  }
  for (auto& [key, p] : failed) p->result.set(fail(text));
  // Their opens go out to a dead client and fail with its text.
  for (auto& w : waiting) w->set(false);
}

awaitable<outcome<Packet>> Client::reply(const PendingPtr& p) { co_return co_await p->result.wait(); }

std::optional<outcome<Packet>> Client::ready(const PendingPtr& p) { return p->result.try_take(); }

// Holds only a weak reference, so dropping the client closes the stream and this loop ends. Each
// packet is copied once: from what the stream lends straight into the packet its answer is given as.
awaitable<void> Client::read_loop(std::weak_ptr<Client> weak, std::shared_ptr<ByteStream> stream) {
  std::vector<std::uint8_t> scratch(kReadSpace);
  std::array<std::uint8_t, 4> head{};  // the length of the next packet, which may come in pieces
  std::size_t head_have = 0;
  std::uint32_t len = 0;
  Packet body;
  for (;;) {
    auto lent = co_await stream->read_view(scratch);
    auto self = weak.lock();
    if (!self) co_return;
    if (!lent) {
      self->fail_all(self->stream_failure("I/O: " + lent.error()));
      co_return;
    }
    if (lent->empty()) {
      self->fail_all(self->stream_failure(kStreamEnded));
      co_return;
    }
    // Any bytes count: a server sending a long answer slowly is answering.
    self->last_heard_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    auto rest = *lent;
    while (!rest.empty()) {
      if (head_have < head.size()) {
        auto n = std::min(rest.size(), head.size() - head_have);
        std::memcpy(head.data() + head_have, rest.data(), n);
        head_have += n;
        rest = rest.subspan(n);
        if (head_have < head.size()) break;
        len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) | (std::uint32_t{head[2]} << 8) | head[3];
        if (len > kMaxPacket || len == 0) {
          self->fail_all(len ? fmt::format("Limit exceeded: a packet of {} bytes", len) : std::string(kTruncated));
          stream->close();
          co_return;
        }
        // Room grows with what arrives, not with what the length claims.
        body.reserve(std::min<std::size_t>(len, kReadSpace));
      }
      auto n = std::min<std::size_t>(rest.size(), len - body.size());
      body.insert(body.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
      rest = rest.subspan(n);
      if (body.size() < len) break;
      self->deliver(std::exchange(body, Packet()));
      head_have = 0;
    }
  }
}

awaitable<outcome<std::shared_ptr<Client>>> open_client(asio::any_io_executor executor,
                                                        std::shared_ptr<ByteStream> stream,
                                                        std::chrono::milliseconds request_timeout, LostConnection lost) {
  std::shared_ptr<Client> c(new Client(executor, stream, request_timeout, std::move(lost)));
  asio::co_spawn(executor, Client::read_loop(c, stream), asio::detached);
  Client::PendingPtr version;
  {
    std::lock_guard lock(c->m_);
    version = c->register_locked(kVersionKey);
    Encoder(c->unsent_, kInit).u32(3).finish();
    c->enqueue_locked();
  }
  auto answer = co_await Client::reply(version);
  if (!answer) {
    c->close();
    co_return std::move(answer).take_failure();
  }
  auto v = decode_version(*answer);
  if (!v || v->version < 3) {
    c->close();
    if (!v) co_return std::move(v).take_failure();
    co_return fail(fmt::format("unsupported SFTP version {}", v->version));
  }
  for (const auto& [name, data] : v->extensions) {
    if (name != "limits@openssh.com") continue;
    // Without an answer the defaults hold: the limits only make requests larger.
    auto p = c->send(kExtended, [](Encoder& e) { e.string("limits@openssh.com"); });
    auto r = co_await Client::reply(p);
    if (!r) break;
    auto rep = expect(*r, kExtendedReply);
    if (!rep) break;
    auto limits = decode_limits(rep->payload);
    if (!limits) break;
    c->read_size_ = request_size(limits->max_read, limits->max_packet);
    c->write_size_ = request_size(limits->max_write, limits->max_packet);
    c->max_packet_ = limits->max_packet;
    c->max_handles_ = limits->max_handles;
    break;
  }
  co_return c;
}

// ---- requests ----

awaitable<outcome<void>> Client::simple(std::uint8_t type, const std::string& path) {
  auto p = send(type, [&](Encoder& e) { e.string(path); });
  BM_CO_TRY(auto r, co_await reply(p));
  co_return expect_ok(r);
}

awaitable<outcome<Attributes>> Client::attrs_request(std::uint8_t type, const std::string& path) {
  auto p = send(type, [&](Encoder& e) { e.string(path); });
  BM_CO_TRY(auto r, co_await reply(p));
  BM_CO_TRY(auto rep, expect(r, kAttrs));
  co_return decode_attrs_payload(rep.payload);
}

awaitable<outcome<std::string>> Client::realpath(const std::string& path) {
  auto p = send(kRealpath, [&](Encoder& e) { e.string(path); });
  BM_CO_TRY(auto r, co_await reply(p));
  BM_CO_TRY(auto rep, expect(r, kName));
  BM_CO_TRY(auto names, decode_names(rep.payload));
  if (names.empty()) co_return fail("no file");
  co_return std::move(names.front().name);
}

awaitable<outcome<Attributes>> Client::stat(const std::string& path) { return attrs_request(kStat, path); }
awaitable<outcome<Attributes>> Client::lstat(const std::string& path) { return attrs_request(kLstat, path); }
awaitable<outcome<void>> Client::rmdir(const std::string& path) { return simple(kRmdir, path); }
awaitable<outcome<void>> Client::remove(const std::string& path) { return simple(kRemove, path); }

awaitable<outcome<void>> Client::mkdir(const std::string& path) {
  auto p = send(kMkdir, [&](Encoder& e) { e.string(path).attrs({}); });
  BM_CO_TRY(auto r, co_await reply(p));
  co_return expect_ok(r);
}

awaitable<outcome<void>> Client::rename(const std::string& from, const std::string& to) {
  auto p = send(kRename, [&](Encoder& e) { e.string(from).string(to); });
  BM_CO_TRY(auto r, co_await reply(p));
  co_return expect_ok(r);
}

// OPEN (with `flags`) or OPENDIR within the server's number of open handles; a failed open gives
// its handle back at once, a File when it closes.
awaitable<outcome<std::string>> Client::open_handle(std::uint8_t type, const std::string& path,
                                                    std::optional<std::uint32_t> flags) {
  co_await take_handle();
  auto p = send(type, [&](Encoder& e) {
    e.string(path);
    if (flags) e.u32(*flags).attrs({});
  });
  auto r = co_await reply(p);
  outcome<std::string> handle = failure{};
  if (!r) handle = fail(r.error());
  else if (auto rep = expect(*r, kHandle); !rep) handle = fail(rep.error());
  else handle = decode_handle(rep->payload);
  if (!handle) handle_closed();
  co_return handle;
}

awaitable<outcome<std::shared_ptr<File>>> Client::open(const std::string& path, std::uint32_t flags) {
  BM_CO_TRY(auto handle, co_await open_handle(kOpen, path, flags));
  co_return std::make_shared<File>(shared_from_this(), std::move(handle));
}

awaitable<outcome<std::vector<NameEntry>>> Client::read_dir(const std::string& path) {
  std::vector<NameEntry> all;
  // Named: GCC 12 destroys a temporary inside co_await twice.
  EntrySink keep = [&all](NameEntry&& n) -> outcome<void> {
    all.push_back(std::move(n));
    return {};
  };
  BM_CO_CHECK(co_await read_dir(path, keep));
  co_return all;
}

awaitable<outcome<void>> Client::read_dir(const std::string& path, const EntrySink& take) {
  BM_CO_TRY(auto handle, co_await open_handle(kOpendir, path, std::nullopt));
  File dir(shared_from_this(), std::move(handle));  // released however this ends
  // The server answers READDIRs on one handle in the order they arrive, so several in flight come
  // back as successive batches: one round trip per `in_flight` batches instead of one per batch.
  // The number doubles with each full batch, so a small folder costs one or two wasted answers, and
  // follows the rate of the answers: a server that takes long over each batch (a slow disk) is not
  // left working through dozens of READDIRs past the end that every later request waits behind.
  std::deque<PendingPtr> in_flight;
  std::size_t wanted = 2;
  RequestWindow window(timeout_, kReaddirsInFlight);
  std::uint64_t received = 0;
  for (;;) {
    while (in_flight.size() < wanted && window.may_send(in_flight.size())) {
      in_flight.push_back(send(kReaddir, [&](Encoder& e) { e.string(dir.handle()); }));
      window.sent();
    }
    auto next = std::move(in_flight.front());
    in_flight.pop_front();
    // Batches past the first end of file are answered and dropped.
    BM_CO_TRY(auto batch, co_await reply(next));
    window.completed();
    BM_CO_TRY(auto reply_, parse_reply(batch));
    if (reply_.type == kStatus) {
      BM_CO_TRY(auto s, decode_status(reply_.payload));
      if (s.code == kEof) break;
      co_return fail(s.code == kOk ? std::string(kUnexpectedPacket) : status_text(s));
    }
    if (reply_.type != kName) co_return fail(kUnexpectedPacket);
    BM_CO_TRY(auto names, decode_names(reply_.payload));
    // Counted before anything is kept: a server that sends "." forever fails here as well.
    received += names.size();
    if (received > kMaxDirEntries) co_return fail(kTooManyEntries);
    for (auto& n : names)
      if (is_entry_name(n.name)) BM_CO_CHECK(take(std::move(n)));
    wanted = std::min(wanted * 2, kReaddirsInFlight);
  }
  co_return outcome<void>{};
}

// ---- files ----

File::~File() { release(); }

// The handle counts as free once its CLOSE is queued: the server takes requests in order, so an
// OPEN queued after it finds the handle gone.
void File::release() {
  if (closed_) return;
  closed_ = true;
  client_->send(kClose, [&](Encoder& e) { e.string(handle_); });
  client_->handle_closed();
}

awaitable<outcome<void>> File::close() {
  if (closed_) co_return outcome<void>{};
  closed_ = true;
  auto p = client_->send(kClose, [&](Encoder& e) { e.string(handle_); });
  client_->handle_closed();
  BM_CO_TRY(auto r, co_await Client::reply(p));
  co_return expect_ok(r);
}

awaitable<outcome<Attributes>> File::fstat() {
  auto p = client_->send(kFstat, [&](Encoder& e) { e.string(handle_); });
  BM_CO_TRY(auto r, co_await Client::reply(p));
  BM_CO_TRY(auto rep, expect(r, kAttrs));
  co_return decode_attrs_payload(rep.payload);
}

// ---- pacing ----

RequestWindow::RequestWindow(std::chrono::milliseconds timeout, std::size_t max_requests)
    : target_(timeout / 4), max_requests_(std::max<std::size_t>(max_requests, 1)) {}

bool RequestWindow::may_send(std::size_t requests) const {
  if (requests == 0) return true;
  if (requests >= max_requests_) return false;
  if (!start_ || completed_ == 0) return false;  // until the first answer shows the rate
  auto elapsed = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - *start_,
                                                               std::chrono::milliseconds(1));
  double rate = double(completed_) / std::chrono::duration<double>(elapsed).count();
  return double(requests) < rate * std::chrono::duration<double>(target_).count();
}

void RequestWindow::sent() {
  if (!start_) start_ = std::chrono::steady_clock::now();
}

void RequestWindow::completed() { ++completed_; }

// ---- reading ahead ----

FileReader::FileReader(std::shared_ptr<File> file, std::uint64_t offset, std::uint64_t expected_end)
    : file_(std::move(file)), next_offset_(offset), expected_end_(expected_end),
      window_(file_->client().request_timeout(), std::max<std::uint64_t>(kReadAheadCap / file_->client().read_size(), 16)),
      read_ahead_(kReadAheadFloor) {}

Client::PendingPtr FileReader::send_read(std::uint64_t offset, std::uint32_t length) {
  if (!first_sent_) first_sent_ = std::chrono::steady_clock::now();
  return file_->client().send(kRead, [&](Encoder& e) { e.string(file_->handle()).u64(offset).u32(length); });
}

void FileReader::measure(std::chrono::steady_clock::time_point sent, std::size_t bytes) {
  auto now = std::chrono::steady_clock::now();
  answered_bytes_ += bytes;
  auto took = now - sent;
  if (!shortest_answer_ || took < *shortest_answer_) shortest_answer_ = took;
  double elapsed = std::chrono::duration<double>(now - *first_sent_).count();
  if (elapsed <= 0) return;
  double rate = double(answered_bytes_) / elapsed;
  double needed = 2 * rate * std::chrono::duration<double>(*shortest_answer_).count();
  read_ahead_ = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(needed), kReadAheadFloor, kReadAheadCap);
}

void FileReader::fill() {
  auto size = file_->client().read_size();
  while (window_.may_send(segments_.size()) && std::uint64_t{segments_.size()} * size < read_ahead_ &&
         (next_offset_ <= expected_end_ || segments_.empty())) {
    segments_.push_back({next_offset_, size, send_read(next_offset_, size), std::chrono::steady_clock::now()});
    next_offset_ += size;
    window_.sent();
  }
}

void FileReader::take_answer(Segment& seg, outcome<Packet> answer) {
  seg.pending = nullptr;
  auto failed = [&seg](std::string text) { seg.error = std::move(text); };
  if (!answer) return failed(answer.error());
  window_.completed();
  auto r = parse_reply(*answer);
  if (!r) return failed(r.error());
  if (r->type == kStatus) {
    auto s = decode_status(r->payload);
    if (!s) return failed(s.error());
    if (s->code == kEof) {
      seg.eof = true;
      return;
    }
    return failed(s->code == kOk ? std::string(kUnexpectedPacket) : status_text(*s));
  }
  if (r->type != kData) return failed(kUnexpectedPacket);
  auto data = decode_data(r->payload);
  if (!data) return failed(data.error());
  std::size_t n = data->size();
  if (n > seg.length) return failed(fmt::format("Limit exceeded: {} bytes read where {} were asked for", n, seg.length));
  // An empty answer would let a server keep us asking forever; it is not the end of the file either.
  if (n == 0) return failed("the server answered a read with no data");
  measure(seg.sent, n);
  if (n == seg.length && seg.pieces.empty()) {
    auto start = static_cast<std::size_t>(data->data() - answer->data());
    seg.pieces.push_back({std::move(*answer), start, n});
  } else {
    if (seg.pieces.empty() || !seg.pieces.back().joined) {
      seg.pieces.push_back({{}, 0, 0, true});
      seg.pieces.back().packet.reserve(seg.length);
    }
    Piece& joined = seg.pieces.back();
    joined.packet.insert(joined.packet.end(), data->begin(), data->end());
    joined.size += n;
  }
  seg.offset += n;
  seg.length -= static_cast<std::uint32_t>(n);
  if (seg.length == 0) return;
  // A short read: the rest is asked for now, not when the reader gets here.
  seg.pending = send_read(seg.offset, seg.length);
  seg.sent = std::chrono::steady_clock::now();
}

void FileReader::harvest() {
  // By index: fill() may add segments, which moves a deque's iterators.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (!segments_[i].pending) continue;
    auto answer = Client::ready(segments_[i].pending);
    if (!answer) continue;
    take_answer(segments_[i], std::move(*answer));
    // An answer may widen the window: new READs go out now, not when the reader has used up what
    // has already arrived.
    fill();
  }
}

bool FileReader::front_has_data() {
  Segment& front = segments_.front();
  if (front.pieces.empty() && front.pending) {
    auto answer = Client::ready(front.pending);
    if (!answer) return false;
    take_answer(front, std::move(*answer));
    fill();
  }
  return !segments_.front().pieces.empty();
}

awaitable<outcome<bool>> FileReader::front_ready() {
  if (error_) co_return fail(*error_);
  if (eof_) co_return false;
  if (segments_.empty() || segments_.front().pieces.empty()) {
    fill();
    harvest();
  }
  if (segments_.front().pieces.empty() && segments_.front().pending) {
    auto pending = segments_.front().pending;
    auto answer = co_await Client::reply(pending);
    take_answer(segments_.front(), std::move(answer));
    fill();
  }
  Segment& front = segments_.front();
  if (front.pieces.empty() && front.error) {
    error_ = *front.error;
    segments_.clear();
    co_return fail(*error_);
  }
  if (front.pieces.empty() && front.eof) {
    // Reads past this point are answered and dropped.
    eof_ = true;
    segments_.clear();
    co_return false;
  }
  co_return true;
}

void FileReader::handed_out() {
  if (!segments_.empty() && segments_.front().pieces.empty() && segments_.front().length == 0) segments_.pop_front();
  // The segments handed out make room for new READs, and the rest of every short answer that came
  // meanwhile is asked for, before the caller goes off to write what it got.
  fill();
  harvest();
}

awaitable<outcome<std::size_t>> FileReader::read(std::span<std::uint8_t> into) {
  lent_ = Piece();
  if (into.empty() && !error_) co_return std::size_t{0};
  BM_CO_TRY(bool ready, co_await front_ready());
  if (!ready) co_return std::size_t{0};
  // Everything that has already arrived in order goes out in this one call, not a piece per call:
  // a server that answers in small pieces would otherwise cost the caller a write and a progress
  // message per piece.
  std::size_t given = 0;
  while (given < into.size()) {
    Segment& seg = segments_.front();
    if (!seg.pieces.empty()) {
      Piece& piece = seg.pieces.front();
      std::size_t n = std::min(into.size() - given, piece.size);
      std::memcpy(into.data() + given, piece.packet.data() + piece.start, n);
      piece.start += n;
      piece.size -= n;
      given += n;
      if (piece.size == 0) seg.pieces.pop_front();
      continue;
    }
    if (seg.length == 0) {  // answered whole and handed out
      segments_.pop_front();
      if (segments_.empty()) break;
      continue;
    }
    // The next bytes have not arrived yet, or the segment ended: the end or a failure is answered
    // by the next call.
    if (seg.eof || seg.error || !front_has_data()) break;
  }
  handed_out();
  co_return given;
}

awaitable<outcome<std::span<const std::uint8_t>>> FileReader::read_view(std::span<std::uint8_t> scratch) {
  lent_ = Piece();
  if (scratch.empty() && !error_) co_return std::span<const std::uint8_t>();
  BM_CO_TRY(bool ready, co_await front_ready());
  if (!ready) co_return std::span<const std::uint8_t>();
  Piece& piece = segments_.front().pieces.front();
  if (piece.joined || piece.size > scratch.size()) {
    BM_CO_TRY(std::size_t n, co_await read(scratch));
    co_return std::span<const std::uint8_t>(scratch.first(n));
  }
  lent_ = std::move(piece);
  segments_.front().pieces.pop_front();
  handed_out();
  co_return std::span<const std::uint8_t>(lent_.packet.data() + lent_.start, lent_.size);
}

// ---- writing behind ----

FileWriter::FileWriter(std::shared_ptr<File> file, std::uint64_t offset)
    : file_(std::move(file)), offset_(offset), window_(file_->client().request_timeout(), kWritesInFlight) {}

awaitable<outcome<void>> FileWriter::complete_oldest() {
  auto pending = std::move(in_flight_.front());
  in_flight_.pop_front();
  auto packet = co_await Client::reply(pending);
  outcome<void> ok = packet ? expect_ok(*packet) : outcome<void>(fail(packet.error()));
  if (!ok) {
    error_ = ok.error();
    in_flight_.clear();
    co_return ok;
  }
  window_.completed();
  co_return ok;
}

awaitable<outcome<void>> FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (error_) co_return fail(*error_);
  auto size = file_->client().write_size();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(size, bytes.size() - pos));
    while (!window_.may_send(in_flight_.size())) BM_CO_CHECK(co_await complete_oldest());
    auto piece = bytes.subspan(pos, n);
    auto offset = offset_;
    auto p = file_->client().send(kWrite, [&](Encoder& e) { e.string(file_->handle()).u64(offset).bytes(piece); });
    in_flight_.push_back(std::move(p));
    window_.sent();
    offset_ += n;
    pos += n;
  }
  co_return outcome<void>{};
}

awaitable<outcome<void>> FileWriter::flush() {
  if (error_) co_return fail(*error_);
  while (!in_flight_.empty()) BM_CO_CHECK(co_await complete_oldest());
  co_return outcome<void>{};
}

}  // namespace brackmoor::sftp
