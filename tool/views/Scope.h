// The oscilloscope tool of MovraTools: up to eight channels of data-record sources drawn as
// traces, with trigger, time base, cursors, zoom, overlay, data files and printing.
#pragma once

#include "ViewContext.h"
#include "commlib/Movra.h"

#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QPen>
#include <QSplitter>
#include <QString>
#include <QVector>

#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QGraphicsPathItem;
class QGraphicsPolygonItem;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolBar;
namespace scope {
class Cursor;
class GraphicsView;
class Scene;
class SpinBox;
class Thread;
class Trace;
} // namespace scope

class Scope : public QSplitter {
    Q_OBJECT
public:
    enum Axis { Horizontal = 0, Vertical = 1 };

    Scope(const ViewContext& context, const QString& projectText, QWidget* parent = nullptr);
    ~Scope() override;

    QString projectSection();
    bool isRunning();
    void start();
    void applyAcquisitionSettings();

    // Pen of the plot's markers: cosmetic, so that it stays one pixel wide.
    static QPen markerPen(const QColor& colour);

    QString valueText(int axis, int channel, double v);
    QString cursorText(int axis);

    // A capture as drawn: records with trigger position and sample period. Records of the
    // controller's stream come at a fixed number of samples apart; a longer step between two of
    // them is records lost on the way (a host too busy to read them in time).
    struct Capture {
        std::vector<DataRecord> records;
        double trigger = 0;
        double period = 0;
        bool streamed = false;
    };
    // Where a streamed capture lost records: `lost` records are missing before record `at`.
    struct Gap {
        size_t at = 0;
        int lost = 0;
    };
    // The gaps of a streamed capture from its records' times: the stream's step is the shortest
    // between two records; a step of more than one and a half of it lost records.
    static std::vector<Gap> captureGaps(const std::vector<double>& times);
    void buildTraces(const Capture& capture, int firstTrace);

    // The data line and header of a "*.Scope.csv" file for a controller.
    static QString csvHeader(Movra* controller);
    static QString csvLine(Movra* controller, const DataRecord& record, double time,
                           const std::vector<std::string>& names);
    // Times since the trigger of a capture's records, the TIME wraps counted.
    static std::vector<double> captureTimes(Movra* controller, const std::vector<DataRecord>& records,
                                            double period, double trigger);
    // Reads a "*.Scope.csv" file into the overlay (online) or the file columns (offline).
    void readFile(const QString& path);
    // The longest line a data file may hold, in characters: far above a header of every source
    // and a line of their values. A longer one (a file without line ends) is refused at once,
    // before it is read whole.
    static constexpr qint64 maxLineLength = 1 << 20;
    // Most columns a data file's header may name: a controller has some hundred sources, and
    // every column becomes an entry of each of the 16 source boxes.
    static constexpr int maxColumns = 4096;
    // What the lines of a data file keep (a number for each column, or a record) stays within
    // keptPerByte times the file's size plus keptFixed bytes: a file of this program's own holds
    // every column's value on each line, so that it keeps less than twice its size. More (a wide
    // header over short lines) is refused.
    static constexpr qint64 keptPerByte = 16;
    static constexpr qint64 keptFixed = 8 << 20;
    // Offline: the source boxes list a file's columns and keep what they showed where they can.
    void listFileColumns(const QStringList& columns, const QStringList& descriptions,
                         const QStringList& units);
    // Writes the published capture to a file; the text of a failure, empty on success.
    QString writeFile(const QString& path);
    // Renders the window onto a page of the given printer.
    void printTo(class QPrinter* printer);

    QCheckBox* derivativeBoxes[2][8] = {};
    QComboBox* sourceBoxes[2][8] = {};
    scope::SpinBox* scaleBoxes[2][9] = {};
    scope::SpinBox* offsetBoxes[2][9] = {};
    QComboBox* channelBox = nullptr;
    QComboBox* edgeBox = nullptr;
    scope::SpinBox* levelBox = nullptr;
    QComboBox* modeBox = nullptr;
    QLabel* stateLabel = nullptr;
    QPushButton* runButton = nullptr;
    QGraphicsPolygonItem* offsetMarkers[2][8] = {};
    QGraphicsPolygonItem* levelMarker = nullptr;
    QGraphicsPolygonItem* timeMarker = nullptr;
    scope::Trace* traces[16] = {};
    // For each trace, the path it showed before its current one, kept with its room: the next
    // build writes into memory already in use instead of fresh pages.
    QPainterPath sparePaths[16];
    std::vector<DataRecord> overlayRecords;
    double overlayTrigger = 0;
    double overlayPeriod = 0;
    bool overlayStreamed = false;
    // Where the live capture lost records: a band over each gap (in the time row's placement) and
    // the count under the plot; the traces break there.
    QGraphicsPathItem* gapBand = nullptr;
    QLabel* lostLabel = nullptr;
    scope::Cursor* cursors[2][2] = {};
    scope::GraphicsView* view = nullptr;
    QLabel* readoutLabel = nullptr;
    scope::Thread* thread = nullptr;
    QList<QVector<double>> zoomScales, zoomOffsets;
    int selectedChannel = 0;
    QMap<QString, QList<double>> fileColumns;
    QMap<QString, QString> fileUnits;
    QAction* autoscaleAction = nullptr;
    QAction* cursorsAction = nullptr;
    QAction* overlayAction = nullptr;
    QAction* pointsAction = nullptr;
    QTabWidget* tabs = nullptr;
    scope::Scene* scene = nullptr;

signals:
    void windowTitleUpdate(QString info);

public slots:
    void newDataSlot();
    void scaleDataSlot();
    void inputWidgetChangedSlot();
    void timeChangedSlot();
    void triggerLevelChangedSlot();
    void errorSlot(QString errorString);
    void traceHoverSlot(int channel, QPointF divisions);
    void hoverLeaveSlot();
    void traceMoveSlot(int channel, QPointF deltaDivisions);
    void traceWheelSlot(int channel, QPointF divisions, bool zoomIn);
    void traceSelectSlot(int channel);
    void zoomBoxSlot(QRectF divisions);
    void zoomLastSlot();
    void cursorMoveSlot(Scope::Axis axis, double divisions);
    void cursorsSlot(bool on);
    void overlaySlot(bool on);
    void runButtonToggledSlot(bool checked);
    void saveSlot();
    void openSlot();
    void printSlot();
    void autoscaleSlot(bool on);
    void autoscaleOffSlot();
    void sourceChangedSlot(QString source);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Movra* controller() const { return context.movra(); }
    QWidget* buildGrid(int axis, const QStringList& names);
    // The constructor's steps after the grids, in their order.
    void buildTimeRow(QWidget* verticalGrid);
    QGroupBox* buildTrigger();
    QWidget* buildPlot();
    QToolBar* buildToolBar();
    void buildThread();
    void buildScene();
    void readProject(const QString& projectText);
    QString sourceName(int axis, int channel) const;
    QString unitsOf(const QString& name) const;
    int placementRow(int channel) const;
    bool threadRunning() const;
    void setScaleQuietly(int axis, int row, double v);
    // Shows the live capture's gaps (times since the trigger, ms) as bands and their count.
    void showGaps(const std::vector<Gap>& gaps, const std::vector<double>& times);
    ViewContext context;
    bool keepOverlay = false; // a file just loaded is the overlay; do not copy the live capture
    // The title of the last start ("DR Mode", "QR Mode"; empty before any): what the dock shows
    // again once an error it showed is over.
    QString modeTitle;
};
