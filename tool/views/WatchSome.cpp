/*
 * Keeps the chosen sources in a table built from the project's list. A Source cell holds name and
 * description in one text, and rowName cuts the name out again for refresh, projectSection and
 * sourceChangedSlot. Picks reach the model through the combo box delegate, which also appends the
 * next blank row, while values arrive through refresh and changed definitions through
 * sourceChangedSlot. Without a controller the table can't be edited and shows bare names.
 */
#include "WatchSome.h"

#include "Watch.h"
#include "WatchComboBoxDelegate.h"
#include "WatchItemModel.h"
#include "commlib/ObjectLiteral.h"
#include "tool/common/ControllerText.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>

#include <algorithm>

namespace watch {

namespace {
enum { SourceColumn = 0, ValueColumn = 1, UnitsColumn = 2 };
}

Some::Some(const ViewContext& viewContext, const QString& projectText, Watch* parent)
    : QTableView(parent), context(viewContext) {
    model = new ItemModel(1, 3, this);
    model->setHorizontalHeaderLabels({"Source", "Value", "Units"});
    setModel(model);
    setColumnWidth(SourceColumn, 205);

    const QStringList chosen = ObjectLiteral(projectText).root().get(u"Watch").get(u"Some").strings();
    const int n = int(chosen.size());
    model->setRowCount(n + 1);

    std::vector<std::string> names;
    if (controller()) {
        names = controller()->sources();
        setItemDelegateForColumn(SourceColumn, new ComboBoxDelegate(context, this));
        setEditTriggers(QAbstractItemView::AllEditTriggers);
        connect(this, &QAbstractItemView::doubleClicked, this, &Some::doubleClickedSlot);
    } else {
        setEditTriggers(QAbstractItemView::NoEditTriggers);
    }

    for (int i = 0; i < n; ++i) {
        const QString& name = chosen[i];
        const std::string n8 = toController(name);
        // Without a controller the names list is empty, so every chosen name takes the else
        // branch. A name not found keeps its row as bare text and so still goes back into the
        // project section.
        if (std::find(names.begin(), names.end(), n8) != names.end()) {
            model->setItem(
                i, SourceColumn,
                new QStandardItem(name + " " + fromController(controller()->source("Description", n8))));
            model->setItem(i, UnitsColumn,
                           new QStandardItem(fromController(controller()->source("Units", n8))));
        } else {
            model->setItem(i, SourceColumn, new QStandardItem(name));
        }
    }
    model->setItem(n, SourceColumn, new QStandardItem(QString()));
    model->setItem(n, UnitsColumn, new QStandardItem(QString()));
}

QString Some::rowName(int row) const {
    const QStandardItem* source = model->item(row, SourceColumn);
    // "_TPA Position" gives "_TPA", and a text without a blank comes back whole. A row without an
    // item gives an empty name, which refresh shows as a blank row.
    return source ? source->text().section(' ', 0, 0) : QString();
}

void Some::refresh(const DataRecord& record) {
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString name = rowName(r);
        QStandardItem* value = model->item(r, ValueColumn);
        // The constructor makes no value items and inserted rows come without them, so each is
        // made when first needed.
        if (!value) {
            value = new QStandardItem;
            model->setItem(r, ValueColumn, value);
        }
        if (name.isEmpty() || !controller()) {
            value->setText(QString());
            value->setBackground(QBrush(Qt::white, Qt::SolidPattern));
            continue;
        }
        const std::string n = toController(name);
        const double v = controller()->sourceValue(record, n);
        value->setText(Watch::valueText(v));
        value->setBackground(Watch::valueBrush(controller(), n, v));
    }
}

QString Some::projectSection() {
    QString text = "      Some: [";
    // Stops one short of the end to leave out the blank row: with 3 rows, rows 0 and 1 are
    // written.
    for (int r = 0; r + 1 < model->rowCount(); ++r)
        text += quoted(rowName(r)) + ", ";
    return text + "]";
}

void Some::sourceChangedSlot(QString source) {
    if (!controller())
        return;
    const std::string n = toController(source);
    // The same source may stand in several rows, so the loop goes on after a match.
    for (int r = 0; r < model->rowCount(); ++r) {
        // Only rows holding that very source: a longer name sharing its start is another source.
        if (rowName(r).compare(source, Qt::CaseInsensitive) != 0 || !model->item(r, SourceColumn))
            continue;
        model->item(r, SourceColumn)
            ->setText(source + " " + fromController(controller()->source("Description", n)));
        const QString units = fromController(controller()->source("Units", n));
        if (QStandardItem* cell = model->item(r, UnitsColumn))
            cell->setText(units);
        else
            model->setItem(r, UnitsColumn, new QStandardItem(units));
    }
}

void Some::contextMenuEvent(QContextMenuEvent* event) {
    // Every click opens a cell's editor here, the right click too: the menu first ends that edit
    // (as leaving the cell would), so that "Remove" is not greyed by the very click that asks for it.
    if (state() == EditingState)
        if (QWidget* editor = indexWidget(currentIndex())) {
            // The commit has to come before the close, since closing with NoHint does not save
            // what the editor holds.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    QMenu menu(this);
    menu.addAction("Insert", this, &Some::insertSlot);
    QAction* remove = menu.addAction("Remove", this, &Some::removeSlot);
    const QModelIndex current = currentIndex();
    remove->setEnabled((!current.isValid() || current.row() < model->rowCount() - 1) &&
                       state() != EditingState);
    menu.exec(event->globalPos());
}

void Some::insertSlot() {
    const QModelIndex current = currentIndex();
    // The new row goes above the current one, so the blank row stays last; with no current cell it
    // goes to the top.
    model->insertRow(current.isValid() ? current.row() : 0);
}

void Some::removeSlot() {
    const QModelIndex current = currentIndex();
    // The blank last row stays.
    if (current.isValid() && current.row() < model->rowCount() - 1)
        model->removeRow(current.row());
}

QModelIndex Some::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // Tab and Shift+Tab go a whole row down or up within the Source column, the only one the model
    // lets the user edit. Beyond the first or last row the index is invalid.
    if (cursorAction == MoveNext)
        return model->index(currentIndex().row() + 1, SourceColumn);
    if (cursorAction == MovePrevious)
        return model->index(currentIndex().row() - 1, SourceColumn);
    return QTableView::moveCursor(cursorAction, modifiers);
}

void Some::doubleClickedSlot(QModelIndex index) {
    // The pattern asks for a blank after the bracket, so "@OUT[3] Lamp" fits but a bare "@OUT[3]",
    // as the constructor leaves a name the controller does not offer, does not.
    static const QRegularExpression output("^@OUT\\[\\d+\\] ");
    const QStandardItem* source = model->item(index.row(), SourceColumn);
    if (!source || !output.match(source->text()).hasMatch())
        return;
    Watch::switchOutput(controller(), source->text(), this);
}

} // namespace watch
