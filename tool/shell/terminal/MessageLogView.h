// The terminal's message log: interrupts and unsolicited messages, each group in its colour.
#pragma once

#include "MessageType.h"

#include <QTextEdit>

class MessageLogView : public QTextEdit {
    Q_OBJECT
public:
    explicit MessageLogView(QWidget* parent = nullptr);

    bool showTimeStamps = false;

public slots:
    void appendMessage(QString message);
    void setMessageGroup(MessageType::Group group);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
