#include "TolvanService/MIDIActions.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/Overloaded.hpp"

#include <type_traits>
#include <utility>

namespace tolvan {

namespace {

using kelmar::Overloaded;

constexpr double midpoint = 0.5;

} // namespace

MIDIActions::MIDIActions(Handlers handlers) : handlers_(std::move(handlers)) {}

std::string MIDIActions::pressKey(const MIDIMapping& mapping)
{
    // The case's name, then its argument whole: two targets that differ in
    // either give different keys.
    const std::string target = std::visit(
        Overloaded{
            [](const MIDIMapping::AppVolume& t) { return "appVolume(" + t.bundleID + ")"; },
            [](const MIDIMapping::AppMute& t) { return "appMute(" + t.bundleID + ")"; },
            [](const MIDIMapping::DeviceVolume& t) { return "deviceVolume(" + t.uid + ")"; },
            [](const MIDIMapping::ConfigLoad& t) { return "configLoad(" + t.name + ")"; },
            [](const MIDIMapping::OutputVolume&) { return std::string("outputVolume"); },
            [](const MIDIMapping::StageMode&) { return std::string("stageMode"); },
        },
        mapping.target);
    return std::to_string(mapping.channel) + "-" + std::to_string(mapping.cc) + "-" + target;
}

bool MIDIActions::pressed(const MIDIMapping& mapping, double value)
{
    bool& state = midiPressed_[pressKey(mapping)];
    const bool wasPressed = state;
    state = value > midpoint;
    return state && !wasPressed;
}

void MIDIActions::handleMIDI(const MIDIMapping& mapping, double value)
{
    auto run = [this](TolvanRequest request) {
        if (handlers_.handle) handlers_.handle(request);
    };
    std::visit(Overloaded{
                   [&](const MIDIMapping::AppVolume& t) { run(TolvanRequest::SetAppVolume{t.bundleID, value}); },
                   [&](const MIDIMapping::AppMute& t) {
                       run(TolvanRequest::SetAppMuted{t.bundleID, value > midpoint});
                   },
                   [&](const MIDIMapping::DeviceVolume& t) { run(TolvanRequest::SetDeviceVolume{t.uid, value}); },
                   [&](const MIDIMapping::OutputVolume&) { run(TolvanRequest::SetOutputVolume{value}); },
                   [&](const MIDIMapping::ConfigLoad& t) {
                       if (!pressed(mapping, value) || !handlers_.handleAsync) return;
                       handlers_.handleAsync(TolvanRequest(TolvanRequest::LoadConfig{t.name}), [](const TolvanReply&) {});
                   },
                   [&](const MIDIMapping::StageMode&) {
                       if (!pressed(mapping, value)) return;
                       const bool on = handlers_.stageMode ? handlers_.stageMode() : false;
                       run(TolvanRequest::StageMode{!on});
                   },
               },
        mapping.target);
}

} // namespace tolvan
