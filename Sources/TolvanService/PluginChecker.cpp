#include "TolvanService/PluginChecker.hpp"

#include "WorkerProtocol/LineIO.hpp"

#include "TolvanService/PluginCheckMain.hpp"

#include "Platform/Process/ChildProcess.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>

namespace tolvan {

// One check process and what it has said; shared with its handlers.
struct PluginChecker::Process {
    explicit Process(const std::filesystem::path& executable)
        : child(executable, {PluginCheckMain::flag})
    {
    }

    platform::process::ChildProcess child;
    std::mutex mutex; // guards the fields below
    std::condition_variable changed;
    LineBuffer buffer;
    std::deque<std::string> lines;
    std::optional<int> endStatus;
};

PluginChecker::PluginChecker(std::filesystem::path executable, double answerTimeout)
    : executable_(std::move(executable)), answerTimeout_(answerTimeout)
{
}

PluginChecker::~PluginChecker() { release(); }

std::string PluginChecker::endReason(int status, bool bySignal)
{
    if (!bySignal) return "its check ended (status " + std::to_string(status) + ")";
    const char* description = ::sigdescr_np(status);
    return std::string("the plug-in crashed (") + (description ? description : "signal " + std::to_string(status)) + ")";
}

void PluginChecker::release()
{
    if (!process_) return;
    process_->child.closeInput();
    process_.reset();
}

PluginCheckResult PluginChecker::check(const PluginCheckRequest& request)
{
    const auto failed = [&](std::string reason) {
        return PluginCheckResult::failed(request.slotID, PluginCheckResult::loadStage, std::move(reason));
    };
    const auto line = request.encodedLine();
    if (!line) return failed("its settings cannot be sent");

    if (!process_ || !process_->child.isRunning()) {
        auto fresh = std::make_shared<Process>(executable_);
        const std::weak_ptr<Process> weak = fresh;
        fresh->child.setReadabilityHandler([weak](std::span<const std::uint8_t> chunk) {
            const auto self = weak.lock();
            if (!self || chunk.empty()) return;
            std::lock_guard guard(self->mutex);
            for (auto& l : self->buffer.append(chunk)) self->lines.push_back(std::move(l));
            self->changed.notify_all();
        });
        fresh->child.setTerminationHandler([weak](int status) {
            const auto self = weak.lock();
            if (!self) return;
            std::lock_guard guard(self->mutex);
            self->endStatus = status;
            self->changed.notify_all();
        });
        try {
            fresh->child.launch();
        } catch (const std::exception& error) {
            return failed(std::string("its check could not start: ") + error.what());
        }
        process_ = std::move(fresh);
    }

    Process& process = *process_;
    {
        std::lock_guard guard(process.mutex);
        process.lines.clear();
    }
    const bool sent = process.child.writeToInput(*line);

    std::unique_lock guard(process.mutex);
    const bool heard = sent
        && process.changed.wait_for(guard, std::chrono::duration<double>(answerTimeout_),
            [&] { return !process.lines.empty() || process.endStatus; });
    std::optional<PluginCheckResult> result;
    if (!process.lines.empty()) {
        result = PluginCheckResult::decodeLine(process.lines.front());
        process.lines.pop_front();
    }
    guard.unlock();
    if (result && result->slotID == request.slotID) return *result;

    // No answer it can use: this process is done with. One that could not
    // be written to has ended, or is about to.
    const auto gone = std::move(process_);
    if (!gone->child.waitForExit(heard || !sent ? 1.0 : 0.0)) {
        gone->child.signal(SIGKILL);
        gone->child.waitForExit(answerTimeout_);
        return failed(result || heard ? "its check answered something else" : "it stopped responding");
    }
    return failed(endReason(gone->child.terminationStatus(), gone->child.terminatedBySignal()));
}

} // namespace tolvan
