#include "agent/behaviour_factory.h"

#include "agent/media/media_streamer.h"

namespace kelvane_demo::agent {

BehaviourFactory make_behaviour_factory(const Settings& settings) {
  if (settings.agent != AgentMode::kMedia) return {};  // the test agent only logs and obeys
  const VideoFormat format = settings.video;
  return [format](std::weak_ptr<SessionOutput> output) {
    return media::make_media_behaviour(std::move(output), format);
  };
}

}  // namespace kelvane_demo::agent
