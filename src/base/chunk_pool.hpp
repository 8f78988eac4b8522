// Byte buffers handed from a reader to its consumer without a copy, and the pool they come from.
// A reader takes a `Chunk` from its `ChunkPool`, fills it and hands it on; when the consumer lets it
// go, its storage goes back to the pool for the next read. A pool lends at most `limit` chunks at a
// time, so a reader that is ahead of its consumer runs out of chunks and stops: what waits between
// the two never exceeds limit x capacity, and once a stream runs it never touches fresh memory.
// Used by the channels of a connection (ssh/channel) and the stream pipe's local source (pipe/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace brackmoor {

class ChunkPool;

class Chunk {
 public:
  Chunk() = default;
  Chunk(Chunk&& other) noexcept { *this = std::move(other); }
  Chunk& operator=(Chunk&& other) noexcept;
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk() { release(); }

  // False for an empty-handed chunk (none was free).
  explicit operator bool() const { return buffer_ != nullptr; }
  const std::uint8_t* data() const { return buffer_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return buffer_.get(); }
  const std::uint8_t* end() const { return buffer_.get() + size_; }
  operator std::span<const std::uint8_t>() const { return {buffer_.get(), size_}; }

  // The part not filled yet, and how much of it a read has just filled.
  std::span<std::uint8_t> room() { return {buffer_.get() + size_, capacity_ - size_}; }
  void grow(std::size_t n) { size_ += n; }

 private:
  friend class ChunkPool;
  void release();

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::shared_ptr<ChunkPool> pool_;
};

class ChunkPool : public std::enable_shared_from_this<ChunkPool> {
 public:
  static std::shared_ptr<ChunkPool> make(std::size_t capacity, std::size_t limit) {
    return std::shared_ptr<ChunkPool>(new ChunkPool(capacity, limit));
  }

  // Any thread. An empty chunk to fill, or an empty-handed one while all `limit` are lent; the
  // next one given back then calls `on_room`.
  Chunk take() {
    Chunk chunk;
    std::lock_guard lk(m_);
    if (lent_ == limit_) {
      starved_ = true;
      return chunk;
    }
    if (free_.empty()) {
      chunk.buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    } else {
      chunk.buffer_ = std::move(free_.back());
      free_.pop_back();
    }
    ++lent_;
    chunk.capacity_ = capacity_;
    chunk.pool_ = shared_from_this();
    return chunk;
  }

  // Any thread: whether the chunks not lent can take `bytes`, or every chunk is back. When not, the
  // next chunk given back calls `on_room`, as after a `take` that found none.
  bool room_for(std::size_t bytes) {
    std::lock_guard lk(m_);
    if (lent_ == 0 || bytes <= (limit_ - lent_) * capacity_) return true;
    starved_ = true;
    return false;
  }

  // Called on the thread that gives a chunk back, under the pool's lock: it must only wake someone.
  void on_room(std::function<void()> wake) {
    std::lock_guard lk(m_);
    on_room_ = std::move(wake);
  }

  std::size_t capacity() const { return capacity_; }

 private:
  friend class Chunk;
  ChunkPool(std::size_t capacity, std::size_t limit) : capacity_(capacity), limit_(limit) {}

  void give_back(std::unique_ptr<std::uint8_t[]> buffer) {
    std::lock_guard lk(m_);
    --lent_;
    free_.push_back(std::move(buffer));
    if (std::exchange(starved_, false) && on_room_) on_room_();
  }

  const std::size_t capacity_;
  const std::size_t limit_;
  // `m_` guards the members below it: the buffers not lent, how many are, and who to wake.
  std::mutex m_;
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
  std::size_t lent_ = 0;
  bool starved_ = false;
  std::function<void()> on_room_;
};

inline Chunk& Chunk::operator=(Chunk&& other) noexcept {
  if (this == &other) return *this;
  release();
  buffer_ = std::move(other.buffer_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  pool_ = std::move(other.pool_);
  return *this;
}

inline void Chunk::release() {
  if (buffer_ && pool_) pool_->give_back(std::move(buffer_));
  buffer_.reset();
  pool_.reset();
  size_ = capacity_ = 0;
}

}  // namespace brackmoor
