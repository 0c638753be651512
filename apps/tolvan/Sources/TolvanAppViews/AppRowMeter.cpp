#include "TolvanAppViews/AppRowControls.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/AppRowModel.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

namespace tolvan {
namespace approw {

namespace {

class MeterView : public QWidget {
public:
    MeterView(AppMeterModel& model, bool measured, QWidget* parent) : QWidget(parent), model_(&model), measured_(measured)
    {
        setFixedSize(58, 9);
        connect(&model, &AppMeterModel::segmentsChanged, this, [this] {
            if (!model_) return;
            setAccessibleName(plain(RowMeter::accessibility(model_->segments(), measured_)));
            update();
        });
        setAccessibleName(plain(RowMeter::accessibility(model.segments(), measured)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!model_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto colors = RowMeter::capsuleColors(model_->segments(), measured_);
        for (int i = 0; i < RowMeter::capsules; ++i) {
            QPainterPath path;
            path.addRoundedRect(QRectF(i * 6, 1, 4, 7), 2, 2);
            p.fillPath(path, qColor(colors[i]));
        }
    }

private:
    QPointer<AppMeterModel> model_;
    bool measured_;
};

} // namespace

QWidget* makeMeter(AppMeterModel& model, bool measured, QWidget* parent)
{
    return new MeterView(model, measured, parent);
}

} // namespace approw
} // namespace tolvan
