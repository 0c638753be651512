#include "TolvanCore/DiscoveryHealth.hpp"

namespace tolvan {

void DiscoveryHealth::record(bool succeeded, double at)
{
    lastAttempt = at;
    latestReadSucceeded = succeeded;
    if (succeeded) lastSuccessfulRead = at;
}

bool DiscoveryHealth::allowsRecovery(double at, double maximumAge) const
{
    if (!latestReadSucceeded || !lastSuccessfulRead) return false;
    const double read = *lastSuccessfulRead;
    // Written so that NaN anywhere refuses.
    return read <= at && at - read < maximumAge;
}

} // namespace tolvan
