/*
 * The engine settings' value types: four enumerations with their texts, and the
 * conversions between texts and values a host uses with the engine object's typed
 * settings.
 *
 * quib::str gives an enumeration's text (null for a value outside it); quib::val reads
 * a text into an enumeration ("invalid string" when it is not one of its texts), a bool
 * ("true"/"1", "false"/"0") or a number (decimal, leading blanks only; a negative text
 * for an unsigned type is refused). quib::initVal builds an enumeration's text map
 * from quib::str.
 *
 * Not for: the settings themselves (api_vudevir.h).
 */
#ifndef VELORIN_PEMB_API_VUDEVIR_TYPES_H
#define VELORIN_PEMB_API_VUDEVIR_TYPES_H

#include <map>

#include "pemb/pemb_export.h"
#include "quib/xstring.h"

namespace quib {

namespace displaymode {
enum type_t { plain = 0, prefix = 1, module = 2, xml = 3, xml_nons = 4, json = 5 };
}
namespace loglevel {
enum type_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, debug2 = 5, debug3 = 6,
              debug4 = 7 };
}
namespace matchnames {
enum type_t { exact = 0, exact_nocase = 1, one = 2, one_nocase = 3, first = 4,
              first_nocase = 5 };
}
namespace prompttype {
enum type_t { brief = 0, normal = 1, full = 2 };
}

// Enumeration to text; a null xstring for a value outside the enumeration.
template <typename E> xstring str(E value);
template <> PEMB_EXPORT xstring str<displaymode::type_t>(displaymode::type_t value);
template <> PEMB_EXPORT xstring str<loglevel::type_t>(loglevel::type_t value);
template <> PEMB_EXPORT xstring str<matchnames::type_t>(matchnames::type_t value);
template <> PEMB_EXPORT xstring str<prompttype::type_t>(prompttype::type_t value);

// Text to value; std::invalid_argument for a text that is not one.
template <typename T> T val(const xstring &text);
template <> PEMB_EXPORT displaymode::type_t val<displaymode::type_t>(const xstring &text);
template <> PEMB_EXPORT loglevel::type_t val<loglevel::type_t>(const xstring &text);
template <> PEMB_EXPORT matchnames::type_t val<matchnames::type_t>(const xstring &text);
template <> PEMB_EXPORT prompttype::type_t val<prompttype::type_t>(const xstring &text);
template <> PEMB_EXPORT bool val<bool>(const xstring &text);
template <> PEMB_EXPORT unsigned short val<unsigned short>(const xstring &text);
template <> PEMB_EXPORT unsigned int val<unsigned int>(const xstring &text);
template <> PEMB_EXPORT int val<int>(const xstring &text);

// The text map of an enumeration: str of 0, 1, 2, ... up to the first null text.
template <typename E> std::map<xstring, E> initVal() {
    std::map<xstring, E> m;
    for (int n = 0;; ++n) {
        xstring text = str<E>(static_cast<E>(n));
        if (text.isNull()) break;
        m[text] = static_cast<E>(n);
    }
    return m;
}

}  // namespace quib

#endif
