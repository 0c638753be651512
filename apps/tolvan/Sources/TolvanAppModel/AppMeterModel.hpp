#pragma once

// The lit-segment count (0...10) of one application's level meter. Meter
// levels travel apart from the published status, so a moving meter redraws
// only its own view.

#include <QObject>

namespace tolvan {

class AppMeterModel : public QObject {
    Q_OBJECT
public:
    explicit AppMeterModel(QObject* parent = nullptr) : QObject(parent) {}

    int segments() const { return segments_; }
    // Announces only a different count.
    void setSegments(int value)
    {
        if (value == segments_) return;
        segments_ = value;
        Q_EMIT segmentsChanged();
    }

Q_SIGNALS:
    void segmentsChanged();

private:
    int segments_ = 0;
};

} // namespace tolvan
