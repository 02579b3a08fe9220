// Entry of MovraTools: option help for a lone help switch, otherwise the main window.
#include "Globals.h"
#include "Movra.h"
#include "MovraTools.h"
#include "OptionHelp.h"
#ifdef MOVRATOOLS_WITH_DIALOGS
#include "MovraDialogs.h"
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

    QString error;
    try {
        auto* window = new MovraTools(joined, nullptr);
        window->show();
        const int code = QApplication::exec();
        delete window;
        delete currentController;
        currentController = nullptr;
        return code;
    } catch (const ErrorMessage& e) {
        if (e == "5000 OPEN ERROR.  User cancelled connection from dialog in Movra::Movra()\n")
            return 1;
        error = fromController(e);
    } catch (const QString& e) {
        error = e;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    QMessageBox::critical(nullptr, "MovraTools", error, QMessageBox::Ok);
    return 1;
}
