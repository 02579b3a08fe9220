// Lets one Orvendal run per user on a machine. The running instance holds an exclusive lock on a
// file named after the guard in the user's guard folder and listens on a local socket of the same
// name; a further start finds the lock taken, asks the running instance to come to the front and
// ends. The kernel drops the lock with its holder, so an instance that was killed blocks no later
// start. The guard folder is in the session's runtime folder ($XDG_RUNTIME_DIR/orvendal), else in
// the user's home (~/.local/state/orvendal): only the user can make anything there, so no other
// user can take the guard's place and keep Orvendal from starting.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLocalServer;
class QWidget;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* DefaultName = "OrvendalLaserMarkingSystem";

    explicit TSingleInstance(const QString& name = QString::fromLatin1(DefaultName),
                             QObject* parent = nullptr);
    // Takes this process out: the lock and the socket go.
    ~TSingleInstance() override;

    // Registers this process, or hands over to a running instance. True when this start must end.
    // Window yields the window to bring to the front when a later start asks for it. When the guard
    // itself cannot be made, returns true with errorString() set.
    bool Check(std::function<QWidget*()> Window, int Limit = 1);

    bool RegisteredInstance() const { return m_registered; }
    QString errorString() const { return m_error; }
    QString lockPath(int slot) const;
    QString serverPath() const;
    // The user's guard folder (runtime folder, else home): made private to the user on first use;
    // one that another user owns or can write is refused (Check then fails with the reason).
    static QString folder();

    // Brings a window to the front, restoring it when minimised.
    static void BringToFront(QWidget* w);

signals:
    // A later start asked this instance to come to the front (after the window was raised).
    void activationRequested();

private:
    void onNewConnection();

    QString m_name;
    int m_fd = -1;
    bool m_registered = false;
    QString m_error;
    QLocalServer* m_server = nullptr;
    std::function<QWidget*()> m_window;
};

// The program's guard name: the default one, or, for a settings folder of its own
// (ORVENDAL_CONFIG_DIR), one for that folder, so that separate settings are separate programs.
QString ProgramGuardName();
QString ProgramGuardName(const QString& settingsFolder);
// The program's guard: CheckSingleInstance registers it once; its end at exit takes this process out.
bool CheckSingleInstance(std::function<QWidget*()> WindowHandle, int Limit);
TSingleInstance* SingleInstance();
void ReleaseSingleInstance();
