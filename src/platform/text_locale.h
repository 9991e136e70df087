// Character conversions in UTF-8 on the calling thread, for a library that
// converts names to "the current locale" (libarchive): under the C locale
// it cannot give a name outside ASCII at all.
#pragma once

namespace quennet {

// While it lives, the calling thread's multibyte characters are UTF-8;
// the thread's locale before it comes back when it goes. Where no UTF-8
// locale can be made, nothing changes.
class Utf8Conversions {
 public:
  Utf8Conversions();
  ~Utf8Conversions();
  Utf8Conversions(const Utf8Conversions&) = delete;
  Utf8Conversions& operator=(const Utf8Conversions&) = delete;

 private:
  void* previous_ = nullptr;
  void* made_ = nullptr;
  [[maybe_unused]] int mode_ = 0;  // the thread-locale mode before (Windows)
};

}  // namespace quennet
