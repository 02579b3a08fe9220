/*
 * Offers the controller's sources in a drop-down and writes the pick, together with its units,
 * into the model. An entry is the name, a blank and the description, so that the text before the
 * first blank gives the name back when the pick is stored. comboBoxActivatedSlot emits commitData
 * for the box, and the view answers by calling setModelData while the editor is still open.
 */
#include "WatchComboBoxDelegate.h"

#include "commlib/Movra.h"
#include "tool/common/ControllerText.h"

#include <QComboBox>

namespace watch {

ComboBoxDelegate::ComboBoxDelegate(const ViewContext& viewContext, QObject* parent)
    : QItemDelegate(parent), context(viewContext) {}

QWidget* ComboBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex&) const {
    Movra* const controller = context.movra();
    auto* box = new QComboBox(parent);
    connect(box, &QComboBox::activated, this, &ComboBoxDelegate::comboBoxActivatedSlot);
    box->addItem(QString());
    box->setItemData(0, "Turns the item off (Home key)", Qt::ToolTipRole);
    if (controller)
        for (const std::string& name : controller->sources())
            box->addItem(fromController(name) + " " +
                         fromController(controller->source("Description", name)));
    return box;
}

void ComboBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box)
        return;
    // findText gives -1 for a text that is not in the list; the box then has no pick, and
    // setModelData leaves the cell alone.
    box->setCurrentIndex(
        box->findText(index.data(Qt::DisplayRole).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void ComboBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    auto* box = qobject_cast<QComboBox*>(editor);
    // Without a pick (a name the controller does not offer) the cell keeps what it holds.
    if (!box || box->currentIndex() < 0)
        return;
    const QString text = box->currentText();
    model->setData(index, text);
    const QModelIndex units = model->index(index.row(), 2);
    if (text.isEmpty()) {
        model->setData(units, QString());
        return;
    }
    // "_TPA Position" gives "_TPA", the name under which the units are looked up.
    const QString name = text.section(' ', 0, 0);
    Movra* const controller = context.movra();
    model->setData(units,
                   controller ? fromController(controller->source("Units", toController(name))) : QString());
    // A pick in the last row uses up the blank one, so another is appended; an empty pick has
    // returned before this.
    if (index.row() == model->rowCount() - 1)
        model->insertRow(model->rowCount());
}

void ComboBoxDelegate::comboBoxActivatedSlot() {
    if (auto* box = qobject_cast<QWidget*>(sender()))
        emit commitData(box);
}

} // namespace watch
