// Live values of the controller's data-record sources: a tab with every source and its definition
// ("&All") and a tab with the user's chosen sources ("&Some"). While shown it polls one record per
// tick with "QR" and refreshes the visible tab.
#pragma once

#include "ViewContext.h"
#include "commlib/Movra.h"

#include <QBrush>
#include <QSize>
#include <QString>
#include <QTabWidget>
#include <QTimer>

namespace watch {
class All;
class Some;
} // namespace watch

class Watch : public QTabWidget {
    Q_OBJECT
public:
    Watch(const ViewContext& context, const QString& projectText, QWidget* parent = nullptr);

    // The Watch's part of the project text, ending with the sources block.
    QString projectSection();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    watch::All* all() const { return allTab; }
    watch::Some* some() const { return someTab; }
    QTimer* pollTimer() { return &timer; }
    const ViewContext& viewContext() const { return context; }
    Movra* controller() const { return context.movra(); }

    // Rules shared by both tabs.
    // Fixed notation with 4 decimals; a fractional part of only zeros is dropped.
    static QString valueText(double value);
    // White for a value source; green or red for a set or clear bit source of the controller.
    static QBrush valueBrush(Movra* controller, const std::string& source, double value);
    // Dock title status for a library error text.
    static QString errorStatus(const QString& error);
    // Toggles the output named by a source text "@OUT[n]..." on the controller; errors go to a
    // critical box with the given parent.
    static void switchOutput(Movra* controller, const QString& sourceText, QWidget* parent);

signals:
    void sourceChanged(QString source);
    void windowTitleUpdate(QString info);

public slots:
    void timerSlot();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ViewContext context;
    QTimer timer;
    int preferredWidth = -1;
    int preferredHeight = -1;
    watch::All* allTab = nullptr;
    watch::Some* someTab = nullptr;
};
