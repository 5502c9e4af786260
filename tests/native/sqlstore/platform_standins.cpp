// What the store takes from the platform (sqlfiles.cpp on Windows): here the rows' code page is UTF-8
// itself, so the texts pass unchanged.
#include "sqlstore.h"

namespace sqlbridge {

std::string AnsiToUtf8(const std::string& text) { return text; }
std::string Utf8ToAnsi(const std::string& text) { return text; }

} // namespace sqlbridge
