#pragma once

// How a loaded scene is laid over the live configuration: the scene brings
// its application settings, groups, presets, locks, lanes, rules, Focus
// links, hearing care, system rows, soft master and Smart settings; devices,
// Bluetooth memories, the application's own preferences, headphone
// profiles, the stage-mode, login and volume-key switches, global listening
// and the heard, hidden and shown lists stay live.

namespace tolvan {

struct TolvanConfig;

namespace SceneLoadPolicy {

// Lists keyed by identifier (apps, groups, custom presets) become the
// scene's list followed by the live entries the scene does not know.
TolvanConfig merge(const TolvanConfig& scene, const TolvanConfig& onto);

} // namespace SceneLoadPolicy
} // namespace tolvan
