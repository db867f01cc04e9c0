#pragma once
// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).

#include <chrono>
#include <string>

namespace zorv {

std::string http_date(std::chrono::system_clock::time_point time);

}  // namespace zorv
