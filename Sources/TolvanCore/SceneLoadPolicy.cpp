#include "TolvanCore/SceneLoadPolicy.hpp"

#include "TolvanCore/TolvanConfig.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace tolvan {
namespace {

// The scene's list as it is, then the live elements whose identifier the
// scene does not have, in their order.
template <class T>
std::vector<T> mergeByID(const std::vector<T>& scene, const std::vector<T>& live)
{
    std::unordered_set<std::string> sceneIDs;
    for (const auto& element : scene) sceneIDs.insert(element.id);
    std::vector<T> out = scene;
    for (const auto& element : live)
        if (sceneIDs.count(element.id) == 0) out.push_back(element);
    return out;
}

} // namespace

TolvanConfig SceneLoadPolicy::merge(const TolvanConfig& scene, const TolvanConfig& onto)
{
    TolvanConfig out = onto;
    out.apps = mergeByID(scene.apps, onto.apps);
    out.locks = scene.locks;
    out.lanes = scene.lanes;
    out.duckRules = scene.duckRules;
    out.focusLinks = scene.focusLinks;
    out.hearingCare = scene.hearingCare;
    out.groups = mergeByID(scene.groups, onto.groups);
    out.systemRows = scene.systemRows;
    out.customEQPresets = mergeByID(scene.customEQPresets, onto.customEQPresets);
    out.softMasterPercent = scene.softMasterPercent;
    out.softMasterMuted = scene.softMasterMuted;
    out.smart = scene.smart;
    return out;
}

} // namespace tolvan
