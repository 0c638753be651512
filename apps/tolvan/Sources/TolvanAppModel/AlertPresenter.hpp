#pragma once

// Modal alerts reach the person through this port: the views show them in
// a dialog, tests record them.

#include <functional>
#include <string>
#include <vector>

namespace tolvan {

struct Alert {
    std::string message;
    std::string informativeText;
    // Titles, first the default; empty gives the platform's one default button.
    std::vector<std::string> buttons;
    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Returns at once; `completion` gets the index of the chosen button.
    virtual void present(const Alert& alert, std::function<void(int button)> completion) = 0;
};

} // namespace tolvan
