/*
 * Builds a small stay-on-top dialog whose one button only clears Tag: the click neither closes nor
 * hides the form, so code that waits on it must set Tag to nonzero beforehand.
 */
#include "F_BreakPoint.h"

#include <QPushButton>
#include <QVBoxLayout>

TfrmBreakPoint* frmBreakPoint = nullptr;

TfrmBreakPoint::TfrmBreakPoint(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("frmBreakPoint");
    setWindowTitle("BreakPoint");
    resize(104, 50);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ButtonContinue = new QPushButton("Continue", this);
    ButtonContinue->setObjectName("ButtonContinue");
    // A push button keeps a fixed height by default; expanding both ways lets it fill the dialog.
    ButtonContinue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(ButtonContinue);
    connect(ButtonContinue, &QPushButton::clicked, this, &TfrmBreakPoint::ButtonContinueClick);
}

void TfrmBreakPoint::ButtonContinueClick() {
    Tag = 0;
}
