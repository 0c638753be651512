#include "WorkerProtocol/TapWorkerEventWriter.hpp"

#include "WorkerProtocol/LineIO.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"

namespace tolvan {

void TapWorkerEventWriter::send(const TapWorkerEvent& event)
{
    const auto line = event.encodedLine();
    if (!line) return;
    std::lock_guard guard(lock_);
    LineIO::writeAll(fd_, *line);
}

} // namespace tolvan
