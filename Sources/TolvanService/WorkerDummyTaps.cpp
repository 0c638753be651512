#include "TolvanService/WorkerDummyTaps.hpp"

#include <memory>

namespace tolvan {

TapHandle WorkerDummyTaps::createTap(const std::string&) { return std::make_shared<TapObject>(); }

void WorkerDummyTaps::destroyTap(const TapHandle&) {}

void WorkerDummyTaps::retireReplacedTap(const TapHandle&) {}

} // namespace tolvan
