/*
 * Flags follow from the column alone, so flags set on a single item have no effect.
 */
#include "WatchItemModel.h"

namespace watch {

ItemModel::ItemModel(int rows, int columns, QObject* parent) : QStandardItemModel(rows, columns, parent) {}

Qt::ItemFlags ItemModel::flags(const QModelIndex& index) const {
    if (index.column() == 0)
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsEnabled;
}

} // namespace watch
