#pragma once
// The library interfaces the program is built for, checked before any of them is used.

#include <string>

namespace env {

// Empty when the platform is supported and every library interface in use has the major
// version the program was built for; otherwise the reason start-up must stop.
std::string check();

}  // namespace env
