/*
 * Answers each catalogue lookup with a fixed empty result: a null pointer, zero or empty text.
 */
#include "app/catalogue.h"

namespace modfuse {

const ComponentKind* FindKind(int) { return nullptr; }
int LookupKeyword(std::string_view) { return 0; }
std::string ListingName(std::uint16_t, std::uint16_t) { return {}; }
const char* GroupText(int) { return nullptr; }
const char* KindName(int) { return ""; }

}  // namespace modfuse
