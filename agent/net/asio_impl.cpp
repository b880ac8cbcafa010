// The one translation unit that compiles Asio and Beast (separate compilation keeps the
// many units that include them from compiling the whole library again).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
