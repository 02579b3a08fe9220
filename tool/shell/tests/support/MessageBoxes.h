// Answers the modal message boxes a test provokes, keeping their titles and texts.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class MessageBoxCloser {
public:
    MessageBoxCloser() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + "|" + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    QStringList seen;

private:
    QTimer timer;
};
