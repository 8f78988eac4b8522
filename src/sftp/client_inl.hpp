// The request plumbing of sftp::Client that its template needs; included by client.hpp only.
#pragma once

#include "base/oneshot.hpp"

namespace brackmoor::sftp {

struct Client::Pending {
  OneShot<outcome<std::vector<std::uint8_t>>> result;
  std::chrono::steady_clock::time_point sent;
};

template <class Body>
Client::PendingPtr Client::send(std::uint8_t type, Body&& body) {
  std::lock_guard lock(m_);
  std::uint32_t id = next_id_++;
  while (pending_.count(id)) id = next_id_++;
  auto p = register_locked(id);
  if (dead_) return p;
  std::size_t start = unsent_.size();
  Encoder e(unsent_, type);
  e.u32(id);
  body(e);
  e.finish();
  if (refuse_oversized_locked(start, id, p)) return p;
  enqueue_locked();
  return p;
}

}  // namespace brackmoor::sftp
