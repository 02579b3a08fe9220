// The "&All" tab of the Watch: every source of the library's table with its definition. Online the
// user edits units, description, scale and offset (which go to the library's in-memory table) and
// switches a digital output by double-clicking it; offline it shows the project's sources block.
#pragma once

#include "ViewContext.h"
#include "commlib/Movra.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTableWidget>

class Watch;

namespace watch {

class All : public QTableWidget {
    Q_OBJECT
public:
    All(const ViewContext& context, const QString& projectText, Watch* parent);

    // Writes the decoded values of all rows.
    void refresh(const DataRecord& record);
    // The top-level sources block of the project text.
    QString sourcesSection();

    // Column names: also the field names of Movra::source/setSource and the project's keys.
    const QStringList& columnNames() const { return names; }

signals:
    void sourceChanged(QString source);

public slots:
    void cellDoubleClickedSlot(int row, int col);
    void cellChangedSlot(int row, int col);

private:
    Movra* controller() const { return context.movra(); }

    ViewContext context;
    QStringList names;
    QList<bool> numeric;
    bool refreshing = false; // refresh is writing the library's own values into the table
};

} // namespace watch
