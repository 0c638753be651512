#pragma once

// World commands as JSON requests {"op": "world.<name>", ...}: what the
// front end and tests send to the audio host to change the simulated machine
// as hardware would, inject faults, probe levels and record outputs.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace platform::audio {

class World;

// Carries out one command and answers its result object. Throws WorldError
// or kelmar::json::DecodingError with a message for the caller.
nlohmann::json performWorldCommand(World& world, const nlohmann::json& request);

// Whether an op names a world command.
bool isWorldCommand(const std::string& op);

// A few applications playing distinct tones to the built-in speakers,
// wired headphones and a Bluetooth headset. Answers what it staged.
nlohmann::json stageDemoWorld(World& world);

} // namespace platform::audio
