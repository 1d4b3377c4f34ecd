#pragma once

#include "agent/behaviour.h"
#include "settings.h"

namespace kelvane_demo::agent {

// What each session of the built-in agent does beyond the key exchange: nothing for the test
// agent, a streamed desktop for the media agent.
BehaviourFactory make_behaviour_factory(const Settings& settings);

}  // namespace kelvane_demo::agent
