// Our own SFTP v3 client, speaking over one byte stream (the session's "sftp" subsystem channel).
// Many requests of many commands are in flight at once on the session's one client: one reader
// coroutine matches replies to requests by id. The time limit finds a server that has stopped
// answering: a request fails with "Timeout" once the server has sent nothing on the client for the
// whole limit while the request waited. A request queued behind many others of ours on a server that
// answers them one by one, however slowly, waits for its turn: the server is busy, not gone. Failures read as the texts the file commands pass
// on: a status name, ": " and the server's message; "Timeout"; "Unexpected packet"; "I/O: ...";
// "Limit exceeded: ..."; or a detail alone.
//
// Requests never exceed what the server allows: its "limits@openssh.com" answer where it offers the
// extension, else 32 KiB per READ and WRITE. Against that answer every request's length is checked
// before it is sent (a server closes the channel on a longer one), and opens beyond the server's
// number of open handles wait until one of ours closes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/oneshot.hpp"
#include "base/outcome.hpp"
#include "sftp/packet.hpp"
#include "base/stream.hpp"

namespace brackmoor::sftp {

inline constexpr std::uint32_t kOpenRead = 0x1, kOpenWrite = 0x2, kOpenAppend = 0x4, kOpenCreate = 0x8,
                               kOpenTruncate = 0x10, kOpenExclusive = 0x20;

inline constexpr const char* kTimeout = "Timeout";
// Entries one folder read takes at most, every name the server sends counted (the dropped ones too):
// a server that never ends a folder then fails the read instead of hanging it.
inline constexpr std::uint64_t kMaxDirEntries = 10'000'000;
inline constexpr const char* kTooManyEntries = "Limit exceeded: more than 10000000 entries in the folder";

class Client;
class File;

// What ended the connection under a stream, when it was lost ("connection to {host}:{port} lost"); the
// client's requests then fail with "I/O: " and that text instead of the stream's own error.
using LostConnection = std::function<std::optional<std::string>()>;

// Sends INIT and waits for VERSION within `request_timeout`, which then bounds every later request.
boost::asio::awaitable<outcome<std::shared_ptr<Client>>> open_client(boost::asio::any_io_executor executor,
                                                                     std::shared_ptr<ByteStream> stream,
                                                                     std::chrono::milliseconds request_timeout,
                                                                     LostConnection lost = {});

class Client : public std::enable_shared_from_this<Client> {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The server's canonical form of `path`: the first name of its answer ("no file" when it has none).
  boost::asio::awaitable<outcome<std::string>> realpath(const std::string& path);
  boost::asio::awaitable<outcome<Attributes>> stat(const std::string& path);
  boost::asio::awaitable<outcome<Attributes>> lstat(const std::string& path);
  // Opens the folder, reads every batch of names (several READDIRs in flight, their batches put
  // together in request order up to the first end of file) in the server's order, and releases the
  // handle. Names that are no entry of the folder (".", "..", see is_entry_name) are dropped; past
  // kMaxDirEntries names the read fails with kTooManyEntries.
  boost::asio::awaitable<outcome<std::vector<NameEntry>>> read_dir(const std::string& path);
  // The same, each entry handed to `take` as its batch arrives instead of all kept: a failure of
  // `take` ends the read with it.
  using EntrySink = std::function<outcome<void>(NameEntry&&)>;
  boost::asio::awaitable<outcome<void>> read_dir(const std::string& path, const EntrySink& take);
  // With an empty attribute set: the server applies its default mode.
  boost::asio::awaitable<outcome<void>> mkdir(const std::string& path);
  boost::asio::awaitable<outcome<void>> rmdir(const std::string& path);
  boost::asio::awaitable<outcome<void>> remove(const std::string& path);
  boost::asio::awaitable<outcome<void>> rename(const std::string& from, const std::string& to);
  // OPEN with the given kOpen* flags and no attributes.
  boost::asio::awaitable<outcome<std::shared_ptr<File>>> open(const std::string& path, std::uint32_t flags);

  // The most data bytes one READ asks for and one WRITE carries.
  std::uint32_t read_size() const { return read_size_; }
  std::uint32_t write_size() const { return write_size_; }
  std::chrono::milliseconds request_timeout() const { return timeout_; }

  // Ends the stream: requests in flight and later ones fail.
  void close();
  // False once the stream has ended or failed, or close() was called: every request fails from then on.
  bool usable() const;

  // One request on the wire. Its reply (or its failure) arrives once.
  struct Pending;
  using PendingPtr = std::shared_ptr<Pending>;
  // `type` and the fields after the id, written by `body` (an Encoder positioned after the id).
  template <class Body>
  PendingPtr send(std::uint8_t type, Body&& body);
  // The reply packet (type, id, payload) or the request's failure.
  static boost::asio::awaitable<outcome<std::vector<std::uint8_t>>> reply(const PendingPtr& p);
  // The same without waiting: nothing while the answer has not arrived (reply() must not follow one).
  static std::optional<outcome<std::vector<std::uint8_t>>> ready(const PendingPtr& p);

 private:
  friend boost::asio::awaitable<outcome<std::shared_ptr<Client>>> open_client(
      boost::asio::any_io_executor, std::shared_ptr<ByteStream>, std::chrono::milliseconds, LostConnection);
  friend class File;

  Client(boost::asio::any_io_executor executor, std::shared_ptr<ByteStream> stream,
         std::chrono::milliseconds timeout, LostConnection lost);

  PendingPtr register_locked(std::uint64_t key);
  // Takes back the last packet put into the outbox when it is longer than the server takes, and
  // fails its request (registered under `key`) instead.
  bool refuse_oversized_locked(std::size_t packet_start, std::uint64_t key, const PendingPtr& p);
  // The text a failed stream ends the client with: the connection's loss when it was lost.
  std::string stream_failure(std::string text) const;
  // One of the server's open handles, for an OPEN or OPENDIR about to go out; waits while all of
  // them are ours. handle_closed() gives it back (a CLOSE went out, or the open failed).
  boost::asio::awaitable<void> take_handle();
  void handle_closed();
  boost::asio::awaitable<outcome<std::string>> open_handle(std::uint8_t type, const std::string& path,
                                                           std::optional<std::uint32_t> flags);
  void enqueue_locked();
  // One timer watches every request: it is set for the first moment one of them could have waited
  // the whole limit in silence, so an answer costs no timer of its own. Set only while none is set.
  void watch_locked(std::chrono::steady_clock::time_point at);
  // The timer went off: fails each request the server has been silent on since the later of its
  // sending and the server's last bytes, and sets the timer again for the next that could be.
  void expire();
  void deliver(std::vector<std::uint8_t> packet);
  void fail_all(const std::string& text);
  static boost::asio::awaitable<void> read_loop(std::weak_ptr<Client> weak, std::shared_ptr<ByteStream> stream);
  boost::asio::awaitable<void> write_loop();
  boost::asio::awaitable<outcome<void>> simple(std::uint8_t type, const std::string& path);
  boost::asio::awaitable<outcome<Attributes>> attrs_request(std::uint8_t type, const std::string& path);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<ByteStream> stream_;
  std::chrono::milliseconds timeout_;
  LostConnection lost_;
  std::uint32_t read_size_ = 32 * 1024;
  std::uint32_t write_size_ = 32 * 1024;
  // The server's limits; 0 where it names none. Set once while the client opens.
  std::uint64_t max_packet_ = 0;
  std::uint64_t max_handles_ = 0;
  // When the server's last bytes arrived (steady clock ticks), set by the reader without the mutex.
  std::atomic<std::chrono::steady_clock::rep> last_heard_{0};

  mutable std::mutex m_;
  // `m_` guards everything below.
  std::map<std::uint64_t, PendingPtr> pending_;
  boost::asio::steady_timer watchdog_;
  bool watching_ = false;  // a wait of `watchdog_` is under way
  std::uint64_t open_handles_ = 0;  // counted only when the server limits them
  std::deque<std::shared_ptr<OneShot<bool>>> handle_waiters_;
  std::vector<std::uint8_t> unsent_;  // encoded requests not yet written to the stream
  bool writing_ = false;
  std::uint32_t next_id_ = 1;
  std::optional<std::string> dead_;  // why the client can no longer be used
};

// An open remote file. Dropping it releases the handle (CLOSE sent, its answer not awaited).
class File {
 public:
  File(std::shared_ptr<Client> client, std::string handle) : client_(std::move(client)), handle_(std::move(handle)) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Client& client() { return *client_; }
  const std::string& handle() const { return handle_; }

  boost::asio::awaitable<outcome<Attributes>> fstat();
  // Sends CLOSE and waits for its answer.
  boost::asio::awaitable<outcome<void>> close();
  // Sends CLOSE without waiting for its answer.
  void release();

 private:
  std::shared_ptr<Client> client_;
  std::string handle_;
  bool closed_ = false;
};

// Paces requests so that the queue in the server stays short (a slow server is not sent a backlog
// of work that a cancelled transfer would leave behind): the requests in flight follow the measured
// rate at which they are answered (what is answered in a quarter of the time limit), from one
// request up to `max_requests`. Counting requests rather
// than bytes keeps the pipeline full when a server answers reads with a few bytes each.
class RequestWindow {
 public:
  RequestWindow(std::chrono::milliseconds timeout, std::size_t max_requests);
  bool may_send(std::size_t requests_in_flight) const;
  void sent();
  void completed();

 private:
  std::chrono::milliseconds target_;
  std::size_t max_requests_;
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::uint64_t completed_ = 0;
};

// Reads a file from `offset` on, in order, keeping READs ahead: as many as the measured rate allows,
// and as many bytes as the round trip needs (twice what arrives in the shortest time a READ took to
// be answered), never fewer than a floor that covers short links, so a long round trip is covered
// without piling answers up in the server where the link is short. A reply shorter than asked is
// not the end: the rest is asked for as soon as the reply is seen, whichever READ it answers, so
// every part of the pipeline keeps moving; only an Eof status ends the file.
class FileReader {
 public:
  // With `expected_end` (the size a stat gave), READs beyond it go out one at a time: a small file
  // does not cost a window's worth of answers past its end, and a file that grew is still read whole.
  explicit FileReader(std::shared_ptr<File> file, std::uint64_t offset = 0,
                      std::uint64_t expected_end = std::numeric_limits<std::uint64_t>::max());
  // At least one byte, or 0 at the end of the file.
  boost::asio::awaitable<outcome<std::size_t>> read(std::span<std::uint8_t> into);
  // The same as a view valid until the next read: an answer that came whole (and fits `scratch`)
  // is lent as it came; pieces of short answers are gathered into `scratch`, as read() does.
  boost::asio::awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch);
  std::shared_ptr<File> file() const { return file_; }

 private:
  // What one answer brought that is still to hand out.
  struct Piece {
    std::vector<std::uint8_t> packet;  // a whole answer, or (`joined`) the data of short ones
    std::size_t start = 0, size = 0;   // the data not yet handed out, within `packet`
    bool joined = false;
  };
  // A range of the file asked for by one READ that fill() sent. A short answer leaves the rest of
  // the range asked for again by `pending`. An answer of the whole range is kept as it came; short
  // ones are copied together into one piece, so a server answering a byte at a time costs the bytes
  // and not a packet each. The pieces wait here, in order, until handed out.
  struct Segment {
    std::uint64_t offset;        // where the part not yet answered starts
    std::uint32_t length;        // how much of the range is not yet answered
    Client::PendingPtr pending;  // the READ for that part; null once answered
    std::chrono::steady_clock::time_point sent;
    std::deque<Piece> pieces;
    bool eof = false;
    std::optional<std::string> error;
  };
  using Segments = std::deque<Segment>;

  // Waits until the first segment holds data (true), or for the end of the file (false) or the
  // failure, which every later call answers again.
  boost::asio::awaitable<outcome<bool>> front_ready();
  // Drops the first segment once it is handed out whole, and sends the READs that makes room for.
  void handed_out();
  void fill();
  // Takes every answer that has arrived, asking for the rest of each short one at once.
  void harvest();
  // Records `answer` in `seg`; the rest of a short one is asked for at once.
  void take_answer(Segment& seg, outcome<std::vector<std::uint8_t>> answer);
  // Whether the first segment holds data to hand out, taking its answer if one has arrived.
  bool front_has_data();
  Client::PendingPtr send_read(std::uint64_t offset, std::uint32_t length);
  // Counts `bytes` answered for a READ sent at `sent`, and sizes the read-ahead from it.
  void measure(std::chrono::steady_clock::time_point sent, std::size_t bytes);

  std::shared_ptr<File> file_;
  std::uint64_t next_offset_;
  std::uint64_t expected_end_;
  Segments segments_;  // in file order; one per READ fill() sent, until handed out whole
  Piece lent_;         // what read_view() lent last, kept until the next read
  RequestWindow window_;
  std::uint64_t read_ahead_;  // bytes of READs fill() keeps asked for
  std::optional<std::chrono::steady_clock::time_point> first_sent_;
  std::uint64_t answered_bytes_ = 0;
  std::optional<std::chrono::steady_clock::duration> shortest_answer_;
  bool eof_ = false;
  std::optional<std::string> error_;
};

// Writes a file from `offset` on, keeping WRITEs in flight behind the caller. A failed WRITE is
// reported by a later write() or by flush().
class FileWriter {
 public:
  explicit FileWriter(std::shared_ptr<File> file, std::uint64_t offset = 0);
  // Every byte is sent (in requests within the server's limit) or the first failure is answered.
  boost::asio::awaitable<outcome<void>> write(std::span<const std::uint8_t> bytes);
  // Later writes go on at `offset`; the WRITEs in flight stay in flight.
  void move_to(std::uint64_t offset) { offset_ = offset; }
  // Waits until every WRITE has been acknowledged.
  boost::asio::awaitable<outcome<void>> flush();
  std::shared_ptr<File> file() const { return file_; }

 private:
  boost::asio::awaitable<outcome<void>> complete_oldest();

  std::shared_ptr<File> file_;
  std::uint64_t offset_;
  std::deque<Client::PendingPtr> in_flight_;
  RequestWindow window_;
  std::optional<std::string> error_;
};

}  // namespace brackmoor::sftp

#include "sftp/client_inl.hpp"
