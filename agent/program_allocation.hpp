// The program's own operator new and delete (program_allocation.cpp): the standard ones on
// malloc and free, through a memory reserve (system/memory_reserve.hpp). Only the program
// links them; the tests and benches keep the library's.
#pragma once

namespace lirvano {

// Takes the program's reserve; from then on a heap that runs dry refuses large requests
// before the small ones that unwind a failure. False when the reserve could not be had.
bool holdMemoryReserve() noexcept;

}  // namespace lirvano
