// The LED ring light: 16 RGB LEDs behind a serial board that takes short text commands.
// One object owns the port, keeps the colour of every LED as "led#r#g#b#" texts, loads and
// saves named colour templates in the registry store and sends colours and rotations.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class IniStore;
class QSerialPort;

class TLedsRGB {
public:
    static TLedsRGB* GetInstance();

    // CreateSuspended is kept for the callers' sake: everything runs on the caller's thread.
    explicit TLedsRGB(bool CreateSuspended = true);
    ~TLedsRGB();

    void InitLedsLight();
    void connect();
    // Opens `port` as connect does, without storing it: the settings dialog tries a port before OK.
    void connectTo(const QString& port);
    // The port last opened or tried (empty before the first try).
    QString PortInUse() const { return m_portInUse; }
    void disconnect();
    bool IsConnected() const;
    void setCOMP(const QString& comn);
    QString getCOMP() const;
    // Stores the port name without reconnecting (the light may already be open on it).
    void StorePort(const QString& comn);
    // The ports the light may hang on: the library's serial port names that exist ("COM3"), then
    // the system's serial devices, each once.
    static QStringList PortNames();
    void openSetupDialog();
    void CMD(const QString& Str);

    void LoadLedsColor();
    void LoadLedsTemplate(const QString& templatename);
    void SaveLedsTemplate(const QString& templatename);
    QStringList& GetLedsColor() { return LedsColors; }
    void ChangeLedColor(int led, int R, int G, int b);
    void ApplyLedsColor();
    void DirectRotatePlus();
    void DirectRotateMoins();
    void RotatePlus();
    void RotateMoins();
    void LiveRotate(int step);

    // The pause around an exchange, in ms (the board needs it between commands).
    static int ExchangeWaitMs;
    // How long a reply may take before the light counts as silent, in ms.
    static int ReplyTimeoutMs;

    static const char* const DefaultTemplate;

private:
    void Wait(int ms);
    // Sends a command and reads the reply up to ";" or CR LF; false on a read error or silence.
    bool Exchange(const QString& command, QString& reply);

    std::unique_ptr<QSerialPort> ComPort1;
    std::unique_ptr<IniStore> Registry;
    QStringList LedsColors;
    QString m_portInUse;
};
