// Text files of the system always use the C locale's number format ('.' as decimal separator),
// whatever locale the process runs in.
#pragma once

#include <locale.h>

// Switches the calling thread to the C locale for the lifetime of the object.
struct CLocaleScope {
  locale_t previous = static_cast<locale_t>(0);

  CLocaleScope() {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale) previous = uselocale(cLocale);
  }
  ~CLocaleScope() {
    if (previous) uselocale(previous);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;
};
