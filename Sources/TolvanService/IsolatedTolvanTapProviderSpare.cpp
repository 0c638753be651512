// The spare tap worker: started ahead of need, given to the next
// application that wants a tap, and started again when it ends unasked.

#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanCore/Log.hpp"

#include "Support/Error.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <cmath>
#include <mutex>

namespace tolvan {

namespace {
// Where spares are started and their back-off waited out: one start at a
// time, off the caller's thread. Never destroyed, so a provider may end on it.
platform::dispatch::SerialQueue& spareQueue()
{
    static auto* queue = new platform::dispatch::SerialQueue("tolvan.spare-tap-worker");
    return *queue;
}
} // namespace

std::unique_ptr<platform::process::ChildProcess> IsolatedTolvanTapProvider::takeSpare()
{
    std::lock_guard guard(stateLock_);
    // One that has ended is left for its own end to be counted.
    if (!spare_ || !spare_->isRunning()) return nullptr;
    sparesEnded_ = 0;
    return std::move(spare_);
}

std::optional<std::int32_t> IsolatedTolvanTapProvider::sparePID() const
{
    std::lock_guard guard(stateLock_);
    if (!spare_ || !spare_->isRunning()) return std::nullopt;
    return spare_->processIdentifier();
}

void IsolatedTolvanTapProvider::keepSpare(double delay)
{
    if (!timing_.keepsSpare) return;
    {
        std::lock_guard guard(stateLock_);
        if (spare_ || spareStartPending_ || closed_) return;
        spareStartPending_ = true;
    }
    const std::weak_ptr<IsolatedTolvanTapProvider> weakSelf = weak_from_this();
    auto start = [weakSelf] {
        if (const auto self = weakSelf.lock()) self->startSpare();
    };
    if (delay > 0) spareQueue().after(delay, std::move(start));
    else spareQueue().async(std::move(start));
}

void IsolatedTolvanTapProvider::startSpare()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(stateLock_);
        spareStartPending_ = false;
        // None after a quit: no application will be given it.
        if (spare_ || closed_) return;
        generation = ++spareGeneration_;
    }
    auto process = std::make_unique<platform::process::ChildProcess>(
        timing_.workerExecutable.value_or(workerExecutableURL()), TapWorkerLaunch::spareArguments(),
        TapWorkerLaunch::spareProcessName);
    // Its end is handled on the spares' queue, after this start has
    // recorded it. A taken spare's end is its tap's.
    const std::weak_ptr<IsolatedTolvanTapProvider> weakSelf = weak_from_this();
    process->setTerminationHandler([weakSelf, generation](int status) {
        spareQueue().async([weakSelf, generation, status] {
            if (const auto self = weakSelf.lock()) self->spareEnded(generation, status);
        });
    });
    try {
        process->launch();
    } catch (const kelmar::Error& error) {
        {
            std::lock_guard guard(stateLock_);
            spareLaunchedAt_ = uptime();
        }
        spareGone(std::string("could not be launched: ") + error.what());
        return;
    }
    const std::int32_t pid = process->processIdentifier();
    bool stopping = false;
    {
        std::lock_guard guard(stateLock_);
        stopping = closed_;
        if (!stopping) {
            spare_ = std::move(process);
            spareLaunchedAt_ = uptime();
        }
    }
    // A stop that came while it was being launched ends it at once.
    if (stopping) {
        process->setTerminationHandler(nullptr);
        process->terminate();
        return;
    }
    Log::info("tolvan: spare tap worker " + std::to_string(pid) + " started");
}

void IsolatedTolvanTapProvider::spareEnded(std::uint64_t generation, int status)
{
    bool stopping = false;
    {
        std::lock_guard guard(stateLock_);
        // Taken meanwhile (or already replaced): it is a tap's worker now.
        if (generation != spareGeneration_ || !spare_) return;
        spare_.reset();
        stopping = closed_;
    }
    // Ended with the service's stop: none is wanted any more.
    if (stopping) {
        Log::info("tolvan: the spare tap worker ended (status " + std::to_string(status) + ") as the service stops");
        return;
    }
    spareGone("ended (status " + std::to_string(status) + ")");
}

void IsolatedTolvanTapProvider::spareGone(const std::string& how)
{
    double delay = 0;
    {
        std::lock_guard guard(stateLock_);
        if (uptime() - spareLaunchedAt_ >= timing_.crashRunWindow) sparesEnded_ = 0;
        delay = restartDelay(++sparesEnded_);
    }
    Log::info("tolvan: the spare tap worker " + how + "; another starts "
        + (delay > 0 ? "in " + std::to_string(std::lround(delay)) + " s" : "now"));
    keepSpare(delay);
}

} // namespace tolvan
