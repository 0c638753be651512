// Output-group requests: the group's aggregate device is changed first and
// its record second, and a record that cannot be saved undoes the device
// change, so the configuration and the devices never disagree silently.

#include "TolvanService/GroupRequests.hpp"

#include "TolvanService/OutputGroupManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <algorithm>

namespace tolvan {

namespace {

std::optional<OutputGroup> groupWithID(const TolvanConfig& config, const std::string& id)
{
    const auto it = std::find_if(config.groups.begin(), config.groups.end(), [&](const OutputGroup& g) { return g.id == id; });
    if (it == config.groups.end()) return std::nullopt;
    return *it;
}

// Runs one hardware step; answers its failure's text, none when it worked.
template <class Step>
std::optional<std::string> attempt(Step&& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

} // namespace

TolvanReply GroupRequests::on(const R::SaveGroup& r)
{
    OutputGroupManager& groups = host_.outputGroups();
    EngagementEngine& engine = engine_;
    const OutputGroup& group = r.value;
    const auto previousHeld = engine.config();
    const TolvanConfig& previous = *previousHeld;
    const auto previousGroup = groupWithID(previous, group.id);

    if (const auto created = attempt([&] { groups.save(group); })) {
        std::string message = "could not create output group: " + *created;
        if (previousGroup)
            if (const auto restore = attempt([&] { groups.save(*previousGroup); }))
                message += "; previous group restore also failed: " + *restore;
        return host_.refusedWithStatus(message);
    }
    host_.applyChange([&](TolvanConfig& c) {
        const auto it = std::find_if(c.groups.begin(), c.groups.end(), [&](const OutputGroup& g) { return g.id == group.id; });
        if (it != c.groups.end())
            *it = group;
        else
            c.groups.push_back(group);
    });
    const auto saved = host_.saveConfig(*engine.config());
    if (!saved) return host_.done();
    engine.apply(previous);
    const auto undo = previousGroup ? attempt([&] { groups.save(*previousGroup); })
                                    : attempt([&] { groups.deleteGroup(group.id); });
    std::string message = "could not save output group: " + *saved;
    if (undo) {
        message += "; hardware rollback also failed: " + *undo;
        // The device was made from the refused definition, which no
        // record holds: it goes, and the stored group gets its device
        // back at the next reconcile once its members are available.
        if (previousGroup) (void)attempt([&] { groups.deleteGroup(group.id); });
    }
    return host_.refusedWithStatus(message);
}

TolvanReply GroupRequests::on(const R::DeleteGroup& r)
{
    OutputGroupManager& groups = host_.outputGroups();
    EngagementEngine& engine = engine_;
    const auto previousHeld = engine.config();
    const TolvanConfig& previous = *previousHeld;
    const auto previousGroup = groupWithID(previous, r.id);
    if (const auto removed = attempt([&] { groups.deleteGroup(r.id); }))
        return host_.refusedWithStatus("could not remove output group: " + *removed);
    host_.applyChange([&](TolvanConfig& c) { std::erase_if(c.groups, [&](const OutputGroup& g) { return g.id == r.id; }); });
    const auto saved = host_.saveConfig(*engine.config());
    if (!saved) return host_.done();
    engine.apply(previous);
    std::string message = "could not save group deletion: " + *saved;
    if (previousGroup)
        if (const auto undo = attempt([&] { groups.save(*previousGroup); }))
            message += "; hardware rollback also failed: " + *undo;
    return host_.refusedWithStatus(message);
}

} // namespace tolvan
