// Answers the modal message boxes a test provokes, keeping "title|text" of each.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class MessageBoxCloser {
public:
    // Each box is answered with `answer`, or with Ok when the box has no such button.
    explicit MessageBoxCloser(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + "|" + box->text();
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    QStringList seen;

private:
    QTimer timer;
};
