// The platform's own audio source: what the agent streams unless the test tone is asked for.
#pragma once

#include <memory>

#include "capture/source.hpp"

namespace lirvano {

std::unique_ptr<Source> newSystemSource();

}  // namespace lirvano
