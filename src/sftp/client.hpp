// Our own SFTP v3 client, speaking over one byte stream (the session's "sftp" subsystem channel).
// Many requests of many commands are in flight at once on the session's one client: one reader
// coroutine matches replies to requests by id, and each request has its own time limit, after which
// it fails with "Timeout" while the others go on. Failures read as the texts the file commands pass
// on: a status name, ": " and the server's message; "Timeout"; "Unexpected packet"; "I/O: ...";
// "Limit exceeded: ..."; or a detail alone.
//
// Requests never exceed what the server allows: its "limits@openssh.com" answer where it offers the
// extension, else 32 KiB per READ and WRITE.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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

#include "base/outcome.hpp"
#include "sftp/packet.hpp"
#include "base/stream.hpp"

namespace brackmoor::sftp {

inline constexpr std::uint32_t kOpenRead = 0x1, kOpenWrite = 0x2, kOpenAppend = 0x4, kOpenCreate = 0x8,
                               kOpenTruncate = 0x10, kOpenExclusive = 0x20;

inline constexpr const char* kTimeout = "Timeout";

class Client;
class File;

// Sends INIT and waits for VERSION within `request_timeout`, which then bounds every later request.
boost::asio::awaitable<outcome<std::shared_ptr<Client>>> open_client(boost::asio::any_io_executor executor,
                                                                     std::shared_ptr<ByteStream> stream,
                                                                     std::chrono::milliseconds request_timeout);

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
  // together in request order up to the first end of file) in the server's order, and releases the handle. "." and ".." come as the server sends them.
  boost::asio::awaitable<outcome<std::vector<NameEntry>>> read_dir(const std::string& path);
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
      boost::asio::any_io_executor, std::shared_ptr<ByteStream>, std::chrono::milliseconds);

  Client(boost::asio::any_io_executor executor, std::shared_ptr<ByteStream> stream,
         std::chrono::milliseconds timeout);

  PendingPtr register_locked(std::uint64_t key);
  void enqueue_locked();
  void expire(std::uint64_t key);
  void deliver(std::span<const std::uint8_t> packet);
  void fail_all(const std::string& text);
  static boost::asio::awaitable<void> read_loop(std::weak_ptr<Client> weak, std::shared_ptr<ByteStream> stream);
  boost::asio::awaitable<void> write_loop();
  boost::asio::awaitable<outcome<void>> simple(std::uint8_t type, const std::string& path);
  boost::asio::awaitable<outcome<Attributes>> attrs_request(std::uint8_t type, const std::string& path);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<ByteStream> stream_;
  std::chrono::milliseconds timeout_;
  std::uint32_t read_size_ = 32 * 1024;
  std::uint32_t write_size_ = 32 * 1024;

  std::mutex m_;
  // `m_` guards everything below.
  std::map<std::uint64_t, PendingPtr> pending_;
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

// Paces requests so that no request sits in the queue long enough to come near its time limit:
// the requests in flight follow the measured rate at which they are answered (what is answered in
// a quarter of the time limit), from one request up to `max_requests`. Counting requests rather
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
// up to what the channel's receive window holds, so a long round trip is covered. A reply shorter
// than asked is not the end: the rest is asked for as soon as the reply is seen, whichever READ
// it answers, so every part of the pipeline keeps moving; only an Eof status ends the file.
class FileReader {
 public:
  // With `expected_end` (the size a stat gave), READs beyond it go out one at a time: a small file
  // does not cost a window's worth of answers past its end, and a file that grew is still read whole.
  explicit FileReader(std::shared_ptr<File> file, std::uint64_t offset = 0,
                      std::uint64_t expected_end = std::numeric_limits<std::uint64_t>::max());
  // At least one byte, or 0 at the end of the file.
  boost::asio::awaitable<outcome<std::size_t>> read(std::span<std::uint8_t> into);
  std::shared_ptr<File> file() const { return file_; }

 private:
  // A range of the file asked for by one READ, and once answered, what came back.
  struct Segment {
    std::uint64_t offset;
    std::uint32_t length;
    Client::PendingPtr pending;  // null once the answer is taken
    bool ends_chunk;             // the last piece of a READ that fill() sent
    std::vector<std::uint8_t> packet;
    std::size_t start = 0, size = 0;  // the data still to hand out, within `packet`
    bool eof = false;
    std::optional<std::string> error;
  };
  using Segments = std::deque<Segment>;

  void fill();
  // Takes every answer that has arrived, asking for the rest of each short one at once.
  void harvest();
  // Records `answer` in `*at`; a short one gets a segment for the rest right after it.
  void take_answer(Segments::iterator at, outcome<std::vector<std::uint8_t>> answer);
  Client::PendingPtr send_read(std::uint64_t offset, std::uint32_t length);

  std::shared_ptr<File> file_;
  std::uint64_t next_offset_;
  std::uint64_t expected_end_;
  Segments segments_;
  std::size_t chunks_in_flight_ = 0;
  RequestWindow window_;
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
