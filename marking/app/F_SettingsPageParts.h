// The pieces the settings dialog's pages are built of.
#pragma once

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

namespace SettingsPageParts {
inline QWidget* Page(QWidget*& inner) {
    inner = new QWidget();
    return inner;
}
inline QGroupBox* Group(const QString& title, QLayout* layout) {
    auto* g = new QGroupBox(title);
    // Setting the layout makes the group box the parent of the widgets in it, so callers create
    // them without one.
    g->setLayout(layout);
    return g;
}
inline void Row(QGridLayout* g, int row, const QString& label, const QList<QWidget*>& widgets,
                const QString& unit = {}) {
    g->addWidget(new QLabel(label), row, 0);
    int col = 1;
    for (QWidget* w : widgets) {
        // A null widget leaves its cell empty but still uses up the column, so later boxes and the
        // unit stay aligned.
        if (w)
            g->addWidget(w, row, col);
        ++col;
    }
    if (!unit.isEmpty())
        g->addWidget(new QLabel(unit), row, col);
}
} // namespace SettingsPageParts
