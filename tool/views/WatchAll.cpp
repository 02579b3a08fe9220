#include "WatchAll.h"

#include "Watch.h"
#include "WatchNumberDelegate.h"
#include "commlib/ObjectLiteral.h"
#include "tool/common/ControllerText.h"

#include <QHeaderView>
#include <QRegularExpression>

#include <cstdlib>

namespace watch {

namespace {
enum { SourceColumn = 0, ValueColumn = 1, ScaleColumn = 5 };
}

All::All(const ViewContext& viewContext, const QString& projectText, Watch* parent)
    : QTableWidget(parent), context(viewContext) {
    names = {"Source", "Value", "Units", "Description", "Type", "Scale", "Offset", "Byte", "Bit"};
    numeric = {false, true, false, false, false, true, true, true, true};
    setColumnCount(int(names.size()));
    setHorizontalHeaderLabels(names);
    for (int c : {4, 7, 8})
        setColumnHidden(c, true);

    if (controller()) {
        try {
            // Restores the built-in definitions, then applies the project's sources block.
            controller()->setSource(toController(projectText), "TIME", "Sample counter");
        } catch (const ErrorMessage&) {
        }
        const std::vector<std::string> sources = controller()->sources();
        setRowCount(int(sources.size()));
        for (int r = 0; r < int(sources.size()); ++r) {
            const std::string& name = sources[size_t(r)];
            auto* source = new QTableWidgetItem(fromController(name));
            source->setFlags(source->flags() & ~Qt::ItemIsEditable);
            setItem(r, SourceColumn, source);
            auto* value = new QTableWidgetItem;
            value->setFlags(value->flags() & ~Qt::ItemIsEditable);
            setItem(r, ValueColumn, value);
            for (int c = 2; c < columnCount(); ++c) {
                const std::string field = controller()->source(toController(names[c]), name);
                auto* cell = new QTableWidgetItem;
                if (numeric[c])
                    cell->setData(Qt::DisplayRole, std::atof(field.c_str()));
                else
                    cell->setData(Qt::DisplayRole, fromController(field));
                setItem(r, c, cell);
            }
        }
        try {
            refresh(controller()->record("QR"));
        } catch (const ErrorMessage&) {
            // the values stay empty until the first poll
        }
        // Scale and offset are edited as typed text, so that they keep every digit they have.
        auto* numbers = new NumberDelegate(this);
        for (int c = 0; c < columnCount(); ++c)
            if (numeric[c])
                setItemDelegateForColumn(c, numbers);
        setItemDelegateForColumn(ScaleColumn, new NumberDelegate(this, true));
        connect(this, &QTableWidget::cellDoubleClicked, this, &All::cellDoubleClickedSlot);
        connect(this, &QTableWidget::cellChanged, this, &All::cellChangedSlot);
    } else {
        const ObjectLiteral literal(projectText);
        // One row per entry the list holds; a scalar of the entry shows as its text.
        const LiteralValue& rows = literal.root().get(u"sources");
        setRowCount(int(rows.size()));
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (int r = 0; r < rowCount(); ++r)
            for (int c = 0; c < columnCount(); ++c) {
                const QString cell = rows.at(r).get(names[c]).text();
                if (!cell.isNull())
                    setItem(r, c, new QTableWidgetItem(cell));
            }
    }

    setSortingEnabled(true);
    sortByColumn(SourceColumn, Qt::AscendingOrder);
    resizeColumnsToContents();
    resizeRowsToContents();
}

void All::refresh(const DataRecord& record) {
    if (!controller())
        return;
    for (int r = 0; r < rowCount(); ++r) {
        QTableWidgetItem* source = item(r, SourceColumn);
        QTableWidgetItem* value = item(r, ValueColumn);
        if (!source || !value)
            continue;
        const QString name = source->text();
        const std::string n = toController(name);
        const double v = controller()->sourceValue(record, n);
        value->setBackground(Watch::valueBrush(controller(), n, v));
        value->setText(Watch::valueText(v));
        // The library rescales velocities when the sample time changes. Showing its scale is no
        // definition change: cellChangedSlot leaves this write alone.
        if (name.startsWith("_TV")) {
            QTableWidgetItem* scale = item(r, ScaleColumn);
            const QString text = fromController(controller()->source("Scale", n));
            if (scale && scale->text() != text) {
                refreshing = true;
                scale->setText(text);
                refreshing = false;
            }
        }
    }
    // Makes the view lay out and repaint the whole table.
    insertRow(0);
    removeRow(0);
}

void All::cellChangedSlot(int row, int col) {
    if (refreshing || col == SourceColumn || col == ValueColumn || !controller())
        return;
    QTableWidgetItem* source = item(row, SourceColumn);
    QTableWidgetItem* cell = item(row, col);
    if (!source || !cell)
        return;
    try {
        controller()->setSource(toController(names[col]), toController(source->text()),
                                toController(cell->text()));
    } catch (const ErrorMessage&) {
        return;
    }
    emit sourceChanged(source->text());
}

void All::cellDoubleClickedSlot(int row, int col) {
    static const QRegularExpression output("^@OUT\\[\\d+\\]");
    QTableWidgetItem* source = item(row, SourceColumn);
    if (!source || (col != SourceColumn && col != ValueColumn) || !output.match(source->text()).hasMatch())
        return;
    Watch::switchOutput(controller(), source->text(), this);
}

QString All::sourcesSection() {
    if (controller())
        return fromController(controller()->source("", "TIME"));

    QString text = "   sources:\n   [\n";
    for (int r = 0; r < rowCount(); ++r) {
        const QTableWidgetItem* source = item(r, SourceColumn);
        // Velocity scales follow the sample time; the library supplies them.
        if (source && source->text().startsWith("_TV", Qt::CaseInsensitive))
            continue;
        QString line = "      {";
        bool first = true;
        for (int c = 0; c < columnCount(); ++c) {
            const QTableWidgetItem* cell = item(r, c);
            if (!cell)
                continue;
            // A number cell holds the project's text as it came; only a finite number goes back
            // out bare, so that no text in it can add keys to the entry.
            if (numeric[c] && !NumberDelegate::accepts(cell->text(), false))
                continue;
            if (!first)
                line += ", ";
            first = false;
            line += names[c] + ":" + (numeric[c] ? cell->text().trimmed() : quoted(cell->text()));
        }
        text += line + "},\n";
    }
    return text + "   ]";
}

} // namespace watch
