// Model of the Watch's chosen-sources list: only the Source column is editable, no cell is selectable.
#pragma once

#include <QStandardItemModel>

namespace watch {

class ItemModel : public QStandardItemModel {
    Q_OBJECT
public:
    ItemModel(int rows, int columns, QObject* parent = nullptr);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
};

} // namespace watch
