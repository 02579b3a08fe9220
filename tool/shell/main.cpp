// Entry of MovraTools: option help for a lone help switch, otherwise the main window.
#include "Globals.h"
#include "MovraTools.h"
#include "OptionHelp.h"
#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "tool/common/Attempt.h"
#ifdef MOVRATOOLS_WITH_DIALOGS
#include "commlib/dialogs/MovraDialogs.h"
#endif

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include <exception>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Movra");
    QCoreApplication::setOrganizationDomain(MovraToolsLinks::organisationDomain);
    QCoreApplication::setApplicationName("MovraTools");
    QSettings::setDefaultFormat(QSettings::IniFormat);
#ifdef MOVRATOOLS_WITH_DIALOGS
    installMovraDialogs();
#endif

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString joined = OptionHelp::joinArguments(arguments);

    if (OptionHelp::isHelpRequest(joined)) {
        QMessageBox::information(nullptr, "MovraTools", OptionHelp::text(), QMessageBox::Ok);
        return 0;
    }

    int code = 1;
    const std::optional<QString> error = attempt([&] {
        auto* window = new MovraTools(joined, nullptr);
        window->show();
        code = QApplication::exec();
        delete window;
        delete currentController;
        currentController = nullptr;
    });
    if (!error)
        return code;
    if (*error != fromController(movraerr::cancelled))
        QMessageBox::critical(nullptr, "MovraTools", *error, QMessageBox::Ok);
    return 1;
}
