#pragma once

// What each part of the applications section reads of the section: the
// list's order mode and whether it is being arranged. Each part's port
// extends it with what else that part uses.

#include "TolvanAppModel/MixerPanelModel.hpp"

namespace tolvan {

class AppsSectionListState {
public:
    virtual AppOrderMode mode() const = 0;
    virtual bool arranging() const = 0;

protected:
    ~AppsSectionListState() = default;
};

} // namespace tolvan
