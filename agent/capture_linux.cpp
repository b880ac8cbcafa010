#include "capture.hpp"

namespace lirvano {

// No system capture on Linux yet: the tone keeps the whole road to the phone usable.
std::unique_ptr<Source> newSystemSource() { return std::make_unique<toneSource>(); }

}  // namespace lirvano
