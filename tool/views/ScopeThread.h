// The Scope's acquisition worker: fetches data records from the open controller, keeps a
// time-stamped history, runs the trigger cycle (or the rolling SCAN) and publishes captures.
#pragma once

#include "ViewContext.h"
#include "commlib/Movra.h"
#include "platform/ThreadSync.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

namespace scope {

class Thread : public QThread {
    Q_OBJECT
public:
    explicit Thread(const ViewContext& context = {}, QObject* parent = nullptr);
    ~Thread() override;

    // Stops the loop, takes the new settings and starts again in SCAN or ARMING.
    void configure(double timeScale, double offset, const QString& source, bool rising, double level,
                   int mode, bool derivative);
    bool usesDirectRecords() const { return method != "QR"; }

    // Asks the loop to end and waits for it.
    void stopAndWait();

    std::atomic<bool> stop{false};
    QMutex mutex;
    std::atomic<bool> busy{false};
    std::atomic<int> scanInterval{100};
    std::vector<DataRecord> publishedRecords;
    double publishedTrigger = 0;
    double publishedPeriod = 0.9765625;
    bool publishedStreamed = false; // the capture's records are the controller's stream ("DR")

    std::deque<DataRecord> records;
    double trigger = 0;
    double period = 0.9765625;
    std::deque<double> times;
    double span = 1000;
    double offset = 0;
    double level = 0;
    std::string source;
    bool rising = true;
    bool derivative = false;
    int mode = 0;
    double time0 = 0;
    int wraps = 0;
    std::string method = "DR";
    bool throttle = false;

    static QString scanText() { return "<font color=blue>SCAN</font>"; }
    static QString armingText() { return "<font color=fuchsia>ARMING...</font>"; }
    static QString readyText() { return "<font color=black>READY</font>"; }
    static QString triggeredText() { return "<font color=green>TRIGGERED...</font>"; }

    // The edge test: rising fires when prev <= level < now, falling when prev >= level > now.
    static bool crosses(double prev, double now, double level, bool rising);

signals:
    void stateChanged(QString state);
    void newData();
    void singleDone(bool checked);
    void errorSignal(QString errorString);

protected:
    void run() override;

    Movra* controller() const { return context.movra(); }
    // Where records, values and the controller's settings come from (the open controller).
    virtual DataRecord fetchRecord(const std::string& method);
    virtual double recordValue(const DataRecord& record, const std::string& name);
    virtual std::string sampleTimeReply();
    virtual void startRecordStream();

    // One new sample into the history; false when asked to stop meanwhile.
    bool readRecord();
    void publish();
    void dropBeyond(double window, size_t keepNewest = 1);
    bool triggerFired();
    void runScan();
    void runTriggered();

private:
    ViewContext context;
    ThreadEnd ended;
};

} // namespace scope
