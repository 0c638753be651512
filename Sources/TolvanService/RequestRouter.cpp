#include "TolvanService/RequestRouter.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/Overloaded.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <variant>

namespace tolvan {

std::shared_ptr<RequestRouter> RequestRouter::make(std::shared_ptr<platform::dispatch::SerialQueue> queue, Paths paths)
{
    return std::make_shared<RequestRouter>(PrivateTag{}, std::move(queue), std::move(paths));
}

RequestRouter::RequestRouter(PrivateTag, std::shared_ptr<platform::dispatch::SerialQueue> queue, Paths paths)
    : queue_(std::move(queue)), paths_(std::move(paths))
{
}

TolvanReply RequestRouter::handle(const TolvanRequest& request)
{
    if (!paths_.handleBatchLocked) {
        TolvanReply reply;
        std::function<void()> inForce;
        queue_->sync([&] {
            reply = paths_.handleLocked(request);
            if (paths_.takeReplyWait) inForce = paths_.takeReplyWait();
        });
        if (inForce) inForce();
        return reply;
    }
    // Waits in line first: the turn that handles it may be this request's
    // own or that of one that came before it, whichever runs first.
    const auto mine = std::make_shared<Waiting>(request);
    {
        const std::lock_guard guard(waitingLock_);
        waiting_.push_back(mine);
    }
    queue_->sync([this] { handleWaitingLocked(); });
    if (mine->failure) std::rethrow_exception(mine->failure);
    if (mine->inForce) mine->inForce();
    return std::move(mine->reply);
}

std::size_t RequestRouter::waitingCount() const
{
    const std::lock_guard guard(waitingLock_);
    return waiting_.size();
}

void RequestRouter::handleWaitingLocked()
{
    std::vector<std::shared_ptr<Waiting>> turn;
    {
        const std::lock_guard guard(waitingLock_);
        turn.swap(waiting_);
    }
    if (turn.empty()) return; // an earlier turn answered them
    std::vector<TolvanRequest> requests;
    requests.reserve(turn.size());
    for (const auto& waiting : turn) requests.push_back(waiting->request);
    try {
        auto handled = paths_.handleBatchLocked(requests);
        for (std::size_t i = 0; i < turn.size() && i < handled.size(); ++i) {
            turn[i]->reply = std::move(handled[i].first);
            turn[i]->inForce = std::move(handled[i].second);
        }
    } catch (...) {
        for (const auto& waiting : turn) waiting->failure = std::current_exception();
    }
}

void RequestRouter::handleAsync(const TolvanRequest& request, Completion completion)
{
    using R = TolvanRequest;
    const auto weak = weak_from_this();
    std::visit(
        kelmar::Overloaded{
            [&](const R::SetOutputDevice& output) {
                queue_->async([weak, uid = output.uid, completion = std::move(completion)]() mutable {
                    if (auto self = weak.lock()) self->paths_.selectOutputAsync(uid, true, std::move(completion));
                });
            },
            [&](const R::SetOutputDeviceOrdered& ordered) {
                queue_->async([weak, selection = ordered, completion = std::move(completion)]() mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    const bool accepted = self->paths_.acceptOrderedSelection
                        ? self->paths_.acceptOrderedSelection(selection.clientID, selection.generation)
                        : self->outputSelectionOrder_.accept(selection.clientID, selection.generation);
                    if (!accepted) {
                        completion(TolvanReply{false, supersededMessage, std::nullopt, std::nullopt});
                        return;
                    }
                    self->paths_.selectOutputAsync(selection.uid, true, std::move(completion));
                });
            },
            [&](const R::Status&) {
                if (!paths_.whenFirstReadsDone) {
                    completion(handle(request));
                    return;
                }
                queue_->async([weak, request, completion = std::move(completion)]() mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    self->paths_.whenFirstReadsDone(
                        firstReadsWait, [weak, request, completion = std::move(completion)](bool done) mutable {
                            auto self = weak.lock();
                            if (!self) return;
                            if (!done) {
                                completion(TolvanReply{false, notReadyMessage, std::nullopt, std::nullopt});
                                return;
                            }
                            completion(self->paths_.handleLocked(request));
                        });
                });
            },
            [&](const R::LoadConfig& scene) {
                queue_->async([weak, name = scene.name, completion = std::move(completion)]() mutable {
                    if (auto self = weak.lock()) self->paths_.loadSceneAsync(name, std::move(completion));
                });
            },
            // Every other case runs its body synchronously on the queue; the
            // dispatcher's own visit makes sure each has one.
            [&](const auto&) { completion(handle(request)); },
        },
        request.value);
}

} // namespace tolvan
