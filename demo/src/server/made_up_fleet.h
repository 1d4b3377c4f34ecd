#pragma once

#include "server/machines.h"

#include <vector>

namespace kelvane_demo::server {

// `count` machines with made-up, distinct names ("Render Node Osaka 017"), ids "fleet-0001" on,
// the same on every start so that a viewer's marks on them survive a restart. About a third are
// listed online; none has an agent, so none can stream.
std::vector<Machine> made_up_fleet(unsigned count);

}  // namespace kelvane_demo::server
