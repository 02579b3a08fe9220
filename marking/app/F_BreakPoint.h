// The "BreakPoint" wait form: its button's tag is its only state.
#pragma once

#include <QDialog>

class QPushButton;

class TfrmBreakPoint : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBreakPoint(QWidget* parent = nullptr);

    QPushButton* ButtonContinue;
    // The button's tag; "Continue" sets it to 0.
    int Tag = 0;

    void ButtonContinueClick();
};

extern TfrmBreakPoint* frmBreakPoint;
