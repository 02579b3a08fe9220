/*
 * Edits a number cell as text in the C locale, so that the decimal separator is a point whatever
 * the system's language. The validator limits what can be typed, but setModelData still asks
 * accepts before it stores the text as a double.
 */
#include "WatchNumberDelegate.h"

#include <QDoubleValidator>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

namespace watch {

NumberDelegate::NumberDelegate(QObject* parent, bool nonZero)
    : QStyledItemDelegate(parent), nonZero(nonZero) {}

bool NumberDelegate::accepts(const QString& text, bool nonZero) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    // The C locale also reads "inf" and "nan" as numbers, so isfinite has to turn them away. With
    // nonZero, "0.0" and "-0" are refused as well, since both compare equal to 0.
    return ok && std::isfinite(value) && !(nonZero && value == 0);
}

QString NumberDelegate::editText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QWidget* NumberDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                      const QModelIndex&) const {
    auto* edit = new QLineEdit(parent);
    auto* validator = new QDoubleValidator(edit);
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::ScientificNotation);
    edit->setValidator(validator);
    return edit;
}

void NumberDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit)
        return;
    bool ok = false;
    const double value = index.data(Qt::EditRole).toDouble(&ok);
    // Content that is no number is shown as its own text, not as 0.
    edit->setText(ok ? editText(value) : index.data(Qt::EditRole).toString());
}

void NumberDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit)
        return;
    // Text that is no finite number (or a refused 0) leaves the cell as it was.
    if (accepts(edit->text(), nonZero))
        model->setData(index, QLocale::c().toDouble(edit->text().trimmed()), Qt::EditRole);
}

} // namespace watch
