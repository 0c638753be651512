#include "TolvanCore/Housekeeping.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

namespace tolvan {

platform::dispatch::SerialQueue& housekeepingQueue()
{
    static platform::dispatch::SerialQueue queue("tolvan.housekeeping");
    return queue;
}

} // namespace tolvan
