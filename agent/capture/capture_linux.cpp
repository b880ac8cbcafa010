#include "capture/capture.hpp"
#include "capture/capture_pulse.hpp"

namespace lirvano {

// What the PC plays reaches the sound server (PulseAudio, or PipeWire's Pulse server); its
// monitor of the default output is what gets streamed.
std::unique_ptr<Source> newSystemSource() { return std::make_unique<pulseSource>(); }

}  // namespace lirvano
