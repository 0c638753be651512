#include "TolvanCore/AtomicFlag.hpp"

namespace tolvan {

// Sequentially consistent: a flag set before the engine lock is taken is seen
// by any thread that reads it after taking that lock.
bool AtomicFlag::get() const noexcept { return value_.load(); }

void AtomicFlag::set(bool value) noexcept { value_.store(value); }

} // namespace tolvan
