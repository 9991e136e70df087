#include "platform/text_locale.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

namespace quennet {

// The thread takes a locale of its own, in UTF-8, and gives it back.
Utf8Conversions::Utf8Conversions() {
  mode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  const char* before = setlocale(LC_CTYPE, nullptr);
  if (before != nullptr) previous_ = _strdup(before);
  if (setlocale(LC_CTYPE, ".UTF8") != nullptr) made_ = this;
}

Utf8Conversions::~Utf8Conversions() {
  if (previous_ != nullptr) {
    setlocale(LC_CTYPE, static_cast<const char*>(previous_));
    free(previous_);
  }
  _configthreadlocale(mode_);
}

}  // namespace quennet
