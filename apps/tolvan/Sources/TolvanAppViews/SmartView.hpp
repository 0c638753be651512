#pragma once

// The Smart view: the four smart features as cards with their switches,
// sliders and live status lines, the Leave Alone list, and the tips. It
// owns no settings: every control reads the client's Smart record and
// writes a changed copy back through the client's Smart setter.

#include "TolvanAppViews/WindowKit.hpp"

namespace tolvan {

struct SmartSettings;

class SmartView : public kit::RebuildingView {
public:
    explicit SmartView(TolvanClient& client, QWidget* parent = nullptr);
    // A popover holding it opens at its full height.
    QSize sizeHint() const override { return {380, 640}; }

protected:
    std::string signature() const override;
    QWidget* build() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* card(const std::string& icon, const std::string& title, const std::string& blurb, bool on,
                  std::function<void(SmartSettings&, bool)> set, QWidget* detail);
    QWidget* sliderRow(const std::string& title, int minimum, int maximum, int step, double value,
                       std::function<std::string(double)> readout, std::function<void(SmartSettings&, double)> set);
    QWidget* leaveAlone();
    QWidget* micBlock();
    void assign(const std::function<void(SmartSettings&)>& change);
};

} // namespace tolvan
