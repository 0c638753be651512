#pragma once

// What the live picture shows before the service confirms it: the values of
// faders, mutes, Solo, per-application bypass and the display order still
// pending, each stamped with the generation of the change that set it, laid
// over every status the client publishes.

#include "TolvanCore/TolvanStatus.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanClientPending {
public:
    struct Volume {
        double value = 0;
        double until = 0;
        std::uint64_t generation = 0;
    };
    struct Mute {
        bool value = false;
        double until = 0;
        std::uint64_t generation = 0;
    };
    struct List {
        std::vector<std::string> ids;
        std::uint64_t generation = 0;
    };
    struct Flag {
        bool value = false;
        std::uint64_t generation = 0;
    };

    // How long a value the person settled on (a released fader, a mute)
    // outlasts statuses that do not show it yet.
    static constexpr double settleHold = 1.2;

    // What the overlay reaches of the client.
    class Port {
    public:
        virtual ~Port() = default;
        // Seconds on the client's monotonic clock.
        virtual double now() const = 0;
        // The status the views read, and its replacement.
        virtual const TolvanStatus& shown() const = 0;
        virtual void show(TolvanStatus status) = 0;
        // Hands the applications' levels to their meters, while a surface shows.
        virtual void meter(const TolvanStatus& status) = 0;
        // The applications the person removed from the mixer.
        virtual const std::vector<std::string>& hiddenAppIDs() const = 0;
    };

    explicit TolvanClientPending(Port& port) : port_(port) {}

    // Shows the status with what is still pending laid over it.
    void publish(const TolvanStatus& status);
    // Shows one fader's value at once, in the status the views read.
    void showVolume(const std::string& key, double value);
    // Whether a fader's value is still held against statuses.
    bool gestureInFlight() const;

    std::map<std::string, Volume>& volumes() { return volumes_; }
    const std::map<std::string, Volume>& volumes() const { return volumes_; }
    std::map<std::string, Mute>& mutes() { return mutes_; }
    const std::map<std::string, Mute>& mutes() const { return mutes_; }
    std::optional<List>& solo() { return solo_; }
    const std::optional<List>& solo() const { return solo_; }
    std::map<std::string, Flag>& appBypass() { return appBypass_; }
    const std::map<std::string, Flag>& appBypass() const { return appBypass_; }
    std::optional<List>& displayOrder() { return displayOrder_; }
    const std::optional<List>& displayOrder() const { return displayOrder_; }

private:
    TolvanStatus overlay(const TolvanStatus& status);

    Port& port_;
    std::map<std::string, Volume> volumes_;
    std::map<std::string, Mute> mutes_;
    std::optional<List> solo_;
    std::map<std::string, Flag> appBypass_;
    std::optional<List> displayOrder_;
};

} // namespace tolvan
