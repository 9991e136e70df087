// Why a file, or a part of one, cannot be read: the DOS status the read or
// the drive gets for it and the reason in plain words, as the drives
// report gives it. What the formats and the dispatcher return, in place of
// a status here and a message there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "drives/dos_status.h"

namespace quennet {

struct Failure {
  // 0 when nothing failed; else 157 (not of a kind that can be read) or
  // 161 (it cannot be read).
  std::int16_t status = kDosSuccess;
  // In plain words ("qcow2 with zstd compression is not supported"); may be
  // empty, when the caller words it.
  std::string reason;

  bool Failed() const { return status != kDosSuccess; }
  explicit operator bool() const { return Failed(); }
};

// A failure of a file that is not of a kind that can be read.
inline Failure Unreadable(std::string reason, std::int16_t status = kUnknownMedia) {
  return {status, std::move(reason)};
}

// A value, or the failure that kept it from being had.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  Result(Failure failure) : failure_(std::move(failure)) {  // NOLINT: so is a failure
    if (!failure_.Failed()) failure_.status = kUnknownMedia;
  }

  bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Failure& Error() const { return failure_; }
  Failure TakeError() { return std::move(failure_); }

 private:
  std::optional<T> value_;
  Failure failure_;
};

}  // namespace quennet
