// Whether the controls of a page show whole: each one inside the page and inside every parent,
// at least as large as its own least size (its whole text), and clear of every other control.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

namespace wholecontrols {

inline bool IsControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w);
}

inline QString Name(const QWidget* w) {
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    else if (auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    return QString("%1 %2 \"%3\"").arg(w->metaObject()->className(), w->objectName(), text);
}

// The shown controls of `page` (not the parts inside another control, such as a spin box's edit).
inline QList<QWidget*> ShownControls(QWidget* page) {
    QList<QWidget*> out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || !IsControl(w))
            continue;
        bool inner = false;
        for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget())
            inner = inner || IsControl(p);
        if (!inner)
            out << w;
    }
    return out;
}

// What does not show whole, one line for each fault; empty when everything does.
inline QStringList Faults(QWidget* page) {
    QStringList faults;
    const QList<QWidget*> controls = ShownControls(page);
    QList<QRect> rects;
    for (QWidget* w : controls) {
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        rects << r;
        QRect visible = page->rect();
        for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget())
            visible &= QRect(p->mapTo(page, QPoint(0, 0)), p->size());
        if (!visible.contains(r))
            faults << Name(w) + " is cut by its parent or the page";
        QSize least = w->minimumSizeHint();
        // A push button's least size has a style minimum width for looks: its text must fit.
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            int text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width() + 2 * margin;
            if (!b->icon().isNull())
                text += b->iconSize().width() + 4;
            least.setWidth(text);
        }
        const bool emptyLabel = qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->text().isEmpty();
        if (!emptyLabel && (w->width() < least.width() || w->height() < least.height()))
            faults << QString("%1 is %2 x %3, needs %4 x %5")
                          .arg(Name(w))
                          .arg(w->width())
                          .arg(w->height())
                          .arg(least.width())
                          .arg(least.height());
    }
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            if (rects[i].intersects(rects[j]) && !controls[i]->isAncestorOf(controls[j]) &&
                !controls[j]->isAncestorOf(controls[i]))
                faults << Name(controls[i]) + " overlaps " + Name(controls[j]);
    return faults;
}

// Tabs of a page control that do not show whole (behind the scroll arrows, or cut).
inline QStringList HiddenTabs(QTabWidget* tabs) {
    QStringList faults;
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        if (!bar->rect().contains(bar->tabRect(i)) ||
            !tabs->rect().contains(
                QRect(bar->mapTo(tabs, bar->tabRect(i).topLeft()), bar->tabRect(i).size())))
            faults << "tab \"" + bar->tabText(i) + "\" is not shown whole";
    return faults;
}

} // namespace wholecontrols
