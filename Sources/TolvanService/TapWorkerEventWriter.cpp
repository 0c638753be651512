#include "TolvanService/TapWorkerEventWriter.hpp"

#include "TolvanService/LineIO.hpp"
#include "TolvanService/TapWorkerEvent.hpp"

namespace tolvan {

void TapWorkerEventWriter::send(const TapWorkerEvent& event)
{
    const auto line = event.encodedLine();
    if (!line) return;
    std::lock_guard guard(lock_);
    LineIO::writeAll(fd_, *line);
}

} // namespace tolvan
