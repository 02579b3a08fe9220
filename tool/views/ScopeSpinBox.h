// Number box of the Scope for scales (mode 0, 1-2-5 stepping) and for offsets and the
// trigger level (mode 1, whole-division stepping).
#pragma once

#include <QDoubleSpinBox>

namespace scope {

class SpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    SpinBox(int mode, QWidget* parent = nullptr);

    // Out-of-range values and not-a-number leave the box as it is.
    void setValueIfInRange(double v);

    int mode = 0;

    QValidator::State validate(QString& text, int& pos) const override;
    void stepBy(int steps) override;
    QString textFromValue(double v) const override;
};

} // namespace scope
