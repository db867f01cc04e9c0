#pragma once
// How many processors this process may run on: under an affinity mask or a
// container's cpuset, fewer than the machine has (which is all that
// std::thread::hardware_concurrency counts). Thread pools are sized by it.

namespace zorv {

// At least 1.
unsigned available_processors();

}  // namespace zorv
