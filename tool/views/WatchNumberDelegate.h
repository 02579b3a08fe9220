// Editor of the Watch's number cells (scale, offset): a line edit that shows the value with all
// the digits it has and takes any number typed, where the default spin box rounds to 2 decimals.
#pragma once

#include <QStyledItemDelegate>

namespace watch {

class NumberDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // With nonZero a 0 is refused too: a scale of 0 makes every value infinite.
    explicit NumberDelegate(QObject* parent = nullptr, bool nonZero = false);

    // Whether typed text is a value the cell takes.
    static bool accepts(const QString& text, bool nonZero);

    // The text a value is edited as: the shortest that reads back as the same number.
    static QString editText(double value);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    bool nonZero = false;
};

} // namespace watch
