// Entry of MovraTools: option help for a lone help switch, otherwise the main window.
#include "Globals.h"
#include "MovraTools.h"
#include "OptionHelp.h"
#include "commlib/ErrorMessage.h"
#include "commlib/Movra.h"
#include "platform/EndSignals.h"
#include "tool/common/Attempt.h"
#ifdef MOVRATOOLS_WITH_DIALOGS
#include "commlib/dialogs/MovraDialogs.h"
#endif

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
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

    // SIGTERM, SIGHUP (and SIGINT) and the session's end close the window as the engineer would,
    // without the questions no one is there to answer: its exit saves are written and the program
    // ends with 0. One that comes while the window is being built closes it once it is there.
    static MovraTools* built = nullptr;
    static bool endRequested = false;
    InstallEndSignals([](int) {
        endRequested = true;
        if (built)
            built->closeWithoutQuestions();
        else
            MovraTools::declineQuestions();
    });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, [](QSessionManager&) {
        endRequested = true;
        if (built)
            built->closeWithoutQuestions();
    });

    int code = 1;
    const std::optional<QString> error = attempt([&] {
        auto* window = new MovraTools(joined, nullptr);
        built = window;
        window->show();
        if (endRequested)
            window->closeWithoutQuestions();
        code = QApplication::exec();
        built = nullptr;
        delete window;
        delete currentController;
        currentController = nullptr;
    });
    RemoveEndSignals();
    if (!error)
        return code;
    if (*error != fromController(movraerr::cancelled))
        QMessageBox::critical(nullptr, "MovraTools", *error, QMessageBox::Ok);
    return 1;
}
