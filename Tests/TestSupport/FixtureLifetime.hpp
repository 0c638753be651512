#pragma once

// Call-backs a fixture hands to code whose threads may outlive it. A tap
// provider's worker ends on the child reaper's thread, which holds the
// provider while it runs the provider's call-backs: a worker that ends as
// its test ends calls them after the fixture's members are gone. Wrapped
// here, a call-back runs only while the fixture lives (else it answers
// nothing), and the fixture's end waits for those still running. Declare it
// as the fixture's last member, so it ends before the members the
// call-backs use.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

class FixtureLifetime {
public:
    FixtureLifetime() = default;
    FixtureLifetime(const FixtureLifetime&) = delete;
    FixtureLifetime& operator=(const FixtureLifetime&) = delete;
    ~FixtureLifetime()
    {
        std::unique_lock guard(state_->lock);
        state_->alive = false;
    }

    // `call`, run only while the fixture lives; after, a default answer.
    template <class Call>
    auto guarded(Call call) const
    {
        return [state = state_, call = std::move(call)](auto&&... arguments) {
            using Answer = decltype(call(std::forward<decltype(arguments)>(arguments)...));
            std::shared_lock guard(state->lock);
            if constexpr (std::is_void_v<Answer>) {
                if (state->alive) call(std::forward<decltype(arguments)>(arguments)...);
            } else {
                if (!state->alive) return Answer{};
                return call(std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

private:
    struct State {
        std::shared_mutex lock;
        bool alive = true;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
