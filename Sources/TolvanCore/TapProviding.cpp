#include "TolvanCore/TapProviding.hpp"

namespace tolvan {

TapObject::~TapObject() = default;

TapProviding::~TapProviding() = default;

void TapProviding::retireReplacedTap(const TapHandle& handle) { destroyTap(handle); }

void TapProviding::destroyTaps(const std::vector<TapHandle>& handles)
{
    for (const TapHandle& handle : handles) destroyTap(handle);
}

} // namespace tolvan
