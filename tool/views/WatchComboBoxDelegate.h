// Editor of a chosen-source cell: a drop-down of all sources (with their descriptions) whose pick is
// written at once.
#pragma once

#include "ViewContext.h"

#include <QItemDelegate>

namespace watch {

class ComboBoxDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit ComboBoxDelegate(const ViewContext& context, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

public slots:
    void comboBoxActivatedSlot();

private:
    ViewContext context;
};

} // namespace watch
