#pragma once

#include "server/router.hpp"

namespace zorv {

// Every route of the application.
Router build_router();

}  // namespace zorv
