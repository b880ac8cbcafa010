#include "system/lan_watch.hpp"

namespace lirvano {

std::unique_ptr<addressChangeNotice> watchAddressChanges(std::function<void()>) { return nullptr; }

std::chrono::milliseconds addressLookPeriod() { return std::chrono::seconds(5); }

}  // namespace lirvano
