#include "platform/text_locale.h"

#include <locale.h>

#include <initializer_list>

namespace quennet {

Utf8Conversions::Utf8Conversions() {
  locale_t made = static_cast<locale_t>(0);
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
    made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (made != static_cast<locale_t>(0)) break;
  }
  if (made == static_cast<locale_t>(0)) return;
  made_ = made;
  previous_ = uselocale(made);
}

Utf8Conversions::~Utf8Conversions() {
  if (made_ == nullptr) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(made_));
}

}  // namespace quennet
