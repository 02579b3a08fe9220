// The "&Some" tab of the Watch: the user's own list of sources with their live values and units.
// The list always ends with one blank row, into which the next source is chosen.
#pragma once

#include "ViewContext.h"
#include "commlib/Movra.h"

#include <QModelIndex>
#include <QString>
#include <QTableView>

class Watch;

namespace watch {

class ItemModel;

class Some : public QTableView {
    Q_OBJECT
public:
    Some(const ViewContext& context, const QString& projectText, Watch* parent);

    // Writes the decoded values of all rows.
    void refresh(const DataRecord& record);
    // The list line of the Watch's project section, without line feed.
    QString projectSection();

    ItemModel* itemModel() const { return model; }
    // The source name of a row: its Source text up to the first blank.
    QString rowName(int row) const;

public slots:
    void sourceChangedSlot(QString source);
    void insertSlot();
    void removeSlot();
    void doubleClickedSlot(QModelIndex index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    Movra* controller() const { return context.movra(); }

    ViewContext context;
    ItemModel* model = nullptr;
};

} // namespace watch
