// Single-use proofs shared by the command bus and the local command server:
// random UUIDv4 texts, each stored with what it was issued for. A proof lives
// 900,000 ms; a map keeps at most 4,095 older proofs when it issues one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velnor::bus {

inline constexpr uint64_t kProofLifetimeMs = 900'000;
inline constexpr size_t kProofRoomLimit = 4'096;  // from this many on, an issue evicts the oldest

// A random UUID of version 4 (36 lower-case characters) from the OS random source.
std::string new_proof_text();

// True when a proof issued at `issued_at_ms` is too old at `now_ms`; a proof
// from the future (clock set back) has age 0.
inline bool proof_expired(uint64_t issued_at_ms, uint64_t now_ms) {
  return now_ms > issued_at_ms && now_ms - issued_at_ms > kProofLifetimeMs;
}

// One proof map behind its own lock. Record needs a `uint64_t issued_at_ms`.
template <class Record>
class ProofMap {
 public:
  // Stores `record` under a new proof text and answers the text.
  std::string issue(uint64_t now_ms, Record record) {
    std::string proof = new_proof_text();
    record.issued_at_ms = now_ms;
    std::lock_guard lock(mutex_);
    prune(now_ms, true);
    oldest_bound_ = std::min(oldest_bound_, record.issued_at_ms);
    proofs_.insert_or_assign(proof, std::move(record));
    return proof;
  }

  // Consumes `proof` when it is live and `matches` its record; a proof that
  // does not match stays for its rightful owner.
  bool consume(uint64_t now_ms, const std::string& proof, const std::function<bool(const Record&)>& matches) {
    std::lock_guard lock(mutex_);
    prune(now_ms, false);
    auto it = proofs_.find(proof);
    if (it == proofs_.end() || !matches(it->second)) return false;
    proofs_.erase(it);
    return true;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return proofs_.size();
  }

 private:
  void prune(uint64_t now_ms, bool make_room) {
    if (proofs_.empty()) return;
    // `oldest_bound_` is at most every stored issue time: while it has not
    // expired, nothing has, and the scan can be skipped.
    if (proof_expired(oldest_bound_, now_ms)) {
      std::erase_if(proofs_, [now_ms](const auto& entry) { return proof_expired(entry.second.issued_at_ms, now_ms); });
      oldest_bound_ = UINT64_MAX;
      for (const auto& [_, record] : proofs_) oldest_bound_ = std::min(oldest_bound_, record.issued_at_ms);
    }
    if (!make_room) return;
    while (proofs_.size() >= kProofRoomLimit) {
      auto oldest = proofs_.begin();
      for (auto it = proofs_.begin(); it != proofs_.end(); ++it) {
        if (it->second.issued_at_ms < oldest->second.issued_at_ms) oldest = it;
      }
      proofs_.erase(oldest);
    }
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Record> proofs_;
  uint64_t oldest_bound_ = UINT64_MAX;
};

}  // namespace velnor::bus
