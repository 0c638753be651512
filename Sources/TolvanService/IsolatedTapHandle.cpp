#include "TolvanService/IsolatedTapHandle.hpp"

#include "TolvanService/WorkerStateWriter.hpp"
#include "WorkerProtocol/TapWorkerEnvelope.hpp"

#include "Support/Clock.hpp"

#include <chrono>
#include <mutex>

namespace tolvan {

IsolatedTapHandle::IsolatedTapHandle(std::string bundleID, std::filesystem::path executable,
    std::vector<std::string> arguments, std::string name)
    : bundleID(std::move(bundleID)), createdAt(kelmar::Clock::secondsSince1970()),
      process(std::move(executable), std::move(arguments), std::move(name)), lastIOAt(createdAt)
{
}

IsolatedTapHandle::IsolatedTapHandle(std::string bundleID, platform::process::ChildProcess running)
    : bundleID(std::move(bundleID)), createdAt(kelmar::Clock::secondsSince1970()), process(std::move(running)),
      lastIOAt(createdAt)
{
}

IsolatedTapHandle::~IsolatedTapHandle() { stateWriter_.reset(); }

bool IsolatedTapHandle::send(const TapWorkerEnvelope& envelope)
{
    const auto line = envelope.encodedLine();
    if (!line) return false;
    std::lock_guard guard(writeLock_);
    return process.writeToInput(*line);
}

void IsolatedTapHandle::startStateWriter(std::function<void()> onStalled, const TapWorkerState& given)
{
    stateWriter_ = std::make_unique<WorkerStateWriter>(
        "tolvan.worker-state." + bundleID,
        [this](const std::string& line) {
            std::lock_guard guard(writeLock_);
            return process.writeToInput(line);
        },
        std::move(onStalled), given);
    std::lock_guard guard(sequenceLock_);
    lastPosted_ = given;
}

void IsolatedTapHandle::postState(TapWorkerState state)
{
    if (!stateWriter_) return;
    std::int64_t sequence = 0;
    {
        std::lock_guard guard(sequenceLock_);
        if (lastPosted_ == state) return;
        lastPosted_ = state;
        sequence = ++postedSequence_;
    }
    stateWriter_->post(std::move(state), sequence);
}

void IsolatedTapHandle::sendWholeState()
{
    if (!stateWriter_) return;
    {
        std::lock_guard guard(sequenceLock_);
        lastPosted_.reset();
    }
    stateWriter_->sendWhole();
}

std::int64_t IsolatedTapHandle::postedState()
{
    std::lock_guard guard(sequenceLock_);
    return postedSequence_;
}

bool IsolatedTapHandle::waitForAppliedState(std::int64_t sequence, double seconds)
{
    if (sequence == 0) return true;
    if (!stateWriter_ || stateWriter_->stalled()) return false;
    std::unique_lock guard(sequenceLock_);
    return stateAppliedSignal_.wait_for(guard, std::chrono::duration<double>(seconds),
        [&] { return appliedSequence_ >= sequence; });
}

void IsolatedTapHandle::stateApplied(std::int64_t sequence)
{
    {
        std::lock_guard guard(sequenceLock_);
        appliedSequence_ = std::max(appliedSequence_, sequence);
    }
    stateAppliedSignal_.notify_all();
}

void IsolatedTapHandle::signalReady(std::optional<std::string> error)
{
    std::lock_guard guard(protocolLock);
    if (readySignaled) return;
    readySignaled = true;
    readyError = std::move(error);
    ready.signal();
}
} // namespace tolvan
