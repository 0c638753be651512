#pragma once

// Built-in routing templates: named starting points that each build one
// `Device` with its sources and wires laid out for a use.

#include "KelmarCore/KelmarConfig.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

struct Template {
    std::string id;   // stable, lower case
    std::string name; // display name; what `Templates::named` looks up
    std::string summary;
    bool performanceLock;
    // A new device with fresh ids on each call; callable from any thread.
    std::function<Device()> makeDevice;

    // Templates are the same template when their ids are equal.
    bool operator==(const Template& other) const { return id == other.id; }
};

namespace Templates {

const Template& defaultMode();
const Template& streaming();
const Template& videoShoot();
const Template& podcast();
const Template& interview();

// The five templates in display order.
const std::vector<Template>& all();
// The default template.
const Template& home();

// Display names of templates no longer offered.
const std::vector<std::string>& retiredNames();

// The first template whose display name equals `name`, ignoring letter case.
std::optional<Template> named(std::string_view name);

} // namespace Templates

} // namespace kelmar
