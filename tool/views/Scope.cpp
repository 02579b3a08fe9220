/*
 * Builds the oscilloscope window from its channel grids, trigger group, plot and tool bar, and
 * joins them to the acquisition worker. The controls themselves hold the settings:
 * applyAcquisitionSettings reads them and passes them to the worker, projectSection writes them
 * out as text, and readProject sets them again from such text. The worker's state, data and errors
 * come back as signals to labels and slots. In the two-axis arrays, rows 0 to 7 are the channels
 * and row 8 is time. Construction follows a fixed order, because later steps connect to or change
 * what earlier ones created. Acquisition follows both the run button and the window's visibility,
 * so a checked button on a hidden window waits for the next show.
 */
#include "Scope.h"

#include "ScopeSourceBox.h"
#include "commlib/ObjectLiteral.h"

#include "ScopeCursor.h"
#include "ScopeGraphicsView.h"
#include "ScopeScene.h"
#include "ScopeSpinBox.h"
#include "ScopeThread.h"
#include "ScopeTrace.h"
#include "WheelGuard.h"
#include "tool/common/ToolIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRubberBand>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextStream>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

using namespace scope;

namespace {

// One entry for each vertical channel, in row order: "_TPA" at index 2 is the default of channel
// 3. buildGrid passes them through selectSource, so a default that the controller does not list
// still gets an item.
const char* const defaultVerticalSources[8] = {"_RPA", "", "_TPA", "", "_TEA", "", "_TTA", ""};

// The font tag is left open, so the colour holds to the end of the text it is put before. Index 8
// is the colour of the time row, after the eight channels.
QString colourTag(int index) {
    return "<font color=" + traceColor(index).name() + ">";
}

// The result is more than a word in tooltips: readProject uses it as the key of the axis's list in
// the project text. It must stay equal to the keys that projectSection writes.
QString axisName(int axis) {
    return axis == Scope::Vertical ? "Vertical" : "Horizontal";
}

QString stepHelp() {
    return "<p>COARSE: mouse wheel or arrow keys<p>FINE: Ctrl + mouse wheel or Page Up/Down keys";
}

// Selects the item whose data is the name, adding one when the box has none.
void selectSource(QComboBox* box, const QString& name) {
    // The search goes by item data because the visible text also carries the source's description.
    int i = box->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Text and data of the added item are both the bare name. sourceName therefore returns it like
    // any listed source, and projectSection writes it back even when the controller does not know
    // it.
    if (i < 0) {
        box->addItem(name, name);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

} // namespace

QPen Scope::markerPen(const QColor& colour) {
    // One pixel wide at any zoom: a pen in scene units would be a division wide and bury the
    // small triangles and the traces under them.
    QPen pen(colour, 0);
    pen.setCosmetic(true);
    return pen;
}

namespace {

QPixmap colourSquare(int index) {
    QPixmap p(10, 10);
    p.fill(traceColor(index));
    return p;
}

} // namespace

// The order of the steps matters. The grids come before the time row that is added to one of them,
// the plot before the tool bar and the scene's items, and the worker before the project is read,
// since restoring values runs the connected slots.
Scope::Scope(const ViewContext& viewContext, const QString& projectText, QWidget* parent)
    : QSplitter(parent), context(viewContext) {
    // Without a controller the list stays empty, and buildGrid relies on that: it asks the
    // controller for descriptions only while it goes through these names.
    QStringList names;
    if (controller())
        for (const std::string& n : controller()->sources())
            names << QString::fromStdString(n);

    QWidget* grids[2];
    grids[Horizontal] = buildGrid(Horizontal, names);
    grids[Vertical] = buildGrid(Vertical, names);

    buildTimeRow(grids[Vertical]);

    QGroupBox* triggerBox = buildTrigger();

    // Vertical must stay at index 0 and Horizontal at 1, because readProject selects the tabs by
    // number.
    tabs = new QTabWidget;
    tabs->addTab(grids[Vertical], "&Vertical");
    tabs->addTab(grids[Horizontal], "&Horizontal");
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(tabs);
    leftLayout->addWidget(triggerBox);
    leftLayout->addStretch();

    // The plot comes first because buildToolBar connects the Points action to the scene that
    // buildPlot creates.
    QWidget* right = buildPlot();
    QToolBar* toolBar = buildToolBar();

    // The controls scroll where the dock is lower than they are tall, so that the Scope docked below
    // the editors leaves the window room on a 1024x768 screen.
    auto* leftScroll = new QScrollArea;
    leftScroll->setObjectName("scopeControls");
    leftScroll->setWidget(left);
    leftScroll->setWidgetResizable(true);
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setMinimumHeight(120);
    // the wheel over the controls scrolls them; it changes only the one clicked first
    WheelGuard::install(left);
    addWidget(leftScroll);
    addWidget(right);
    addWidget(toolBar);
    // Pane 1 is the plot, in the order of the three addWidget calls above; it takes the width
    // gained when the window grows.
    setStretchFactor(1, 1);

    buildScene();
    traceSelectSlot(0);
    // Called directly because the Cursors action starts unchecked: setting it to unchecked again
    // would emit no signal, and the slot would not run for the off state.
    cursorsSlot(false);

    buildThread();

    autoscaleSlot(true);
    readProject(projectText);
    // A control set to the value it already has emits no signal, so a project equal to the
    // defaults would run no slot. These two calls bring the rest in line with the controls in
    // either case.
    inputWidgetChangedSlot();
    timeChangedSlot();
}

// The time row, under the vertical channels.
void Scope::buildTimeRow(QWidget* verticalGrid) {
    // The cast is unchecked: it relies on buildGrid giving its page a QGridLayout. Row 9 is free
    // there, since row 0 holds the headings and channel i sits in row i + 1.
    auto* vgrid = static_cast<QGridLayout*>(verticalGrid->layout());
    auto* tLabel = new QLabel(colourTag(8) + "t");
    tLabel->setToolTip(colourTag(8) + "t is time in true milliseconds");
    vgrid->addWidget(tLabel, 9, 2);
    // Although shown on the vertical page, the time boxes belong to the Horizontal axis at index
    // 8. The constructor argument of SpinBox is 0 for scales and 1 for offsets and the trigger
    // level throughout.
    scaleBoxes[Horizontal][8] = new SpinBox(0);
    scaleBoxes[Horizontal][8]->setValue(100);
    scaleBoxes[Horizontal][8]->setSuffix(" ms");
    scaleBoxes[Horizontal][8]->setToolTip(colourTag(8) + "Horizontal time Scale" + stepHelp());
    vgrid->addWidget(scaleBoxes[Horizontal][8], 9, 3);
    offsetBoxes[Horizontal][8] = new SpinBox(1);
    offsetBoxes[Horizontal][8]->setToolTip(colourTag(8) + "Horizontal time Offset" + stepHelp());
    vgrid->addWidget(offsetBoxes[Horizontal][8], 9, 4);
    // Connected after the initial 100 ms is set, so that this value does not call timeChangedSlot
    // while the trigger controls are still null.
    for (SpinBox* b : {scaleBoxes[Horizontal][8], offsetBoxes[Horizontal][8]})
        connect(b, &QDoubleSpinBox::valueChanged, this, &Scope::timeChangedSlot);
    // kept for the zoom arithmetic over rows 0-8; not splitter panes
    scaleBoxes[Vertical][8] = new SpinBox(0, verticalGrid);
    offsetBoxes[Vertical][8] = new SpinBox(1, verticalGrid);
    scaleBoxes[Vertical][8]->hide();
    offsetBoxes[Vertical][8]->hide();
}

// The trigger group: channel, edge, level, mode, state and the start button.
QGroupBox* Scope::buildTrigger() {
    auto* triggerBox = new QGroupBox("Trigger");
    auto* tg = new QGridLayout(triggerBox);
    tg->setColumnStretch(1, 1);
    tg->setColumnStretch(5, 1);
    auto label = [](const QString& text) {
        auto* l = new QLabel(text);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    tg->addWidget(label("Channel"), 0, 0);
    channelBox = new ScopeSourceBox; // its items become the channels' source names
    // Items stand in channel order, and the current index is what applyAcquisitionSettings and
    // projectSection use. The texts may change later, but the order may not.
    for (int i = 0; i < 8; ++i)
        channelBox->addItem(QIcon(colourSquare(i)), QString::number(i + 1));
    channelBox->setToolTip("The channel on which the trigger condition is evaluated");
    tg->addWidget(channelBox, 0, 1);
    tg->addWidget(label("Edge"), 0, 2);
    edgeBox = new QComboBox;
    // The item texts are data as well as labels: "/" is compared in applyAcquisitionSettings and
    // projectSection, and readProject finds the saved edge by its text.
    edgeBox->addItem("/");
    edgeBox->setItemData(0, "Rising edge", Qt::ToolTipRole);
    edgeBox->addItem("\\");
    edgeBox->setItemData(1, "Falling edge", Qt::ToolTipRole);
    edgeBox->setToolTip("Rising / or falling \\ edge trigger condition");
    tg->addWidget(edgeBox, 0, 3);
    tg->addWidget(label("Level"), 0, 4);
    levelBox = new SpinBox(1);
    levelBox->setToolTip("The value at which the trigger condition is met");
    tg->addWidget(levelBox, 0, 5);
    tg->addWidget(label("Mode"), 1, 0);
    modeBox = new QComboBox;
    // The position of a mode is passed to the worker as a number (Auto 0, Repeat 1, Single 2),
    // while the project text keeps its name. Reordering the items would change what the worker is
    // told.
    modeBox->addItem("Auto");
    modeBox->setItemData(0,
                         "Displays data with or without triggers.  If horizontal Scale < 100 ms/div, goes "
                         "through ARMING, READY, possibly TRIGGERED, and back to ARMING.  If horizontal "
                         "Scale >= 100 ms/div, results in SCAN mode.",
                         Qt::ToolTipRole);
    modeBox->addItem("Repeat");
    modeBox->setItemData(1,
                         "Displays data only after triggers repeatedly.  Goes through ARMING, READY, "
                         "TRIGGERED, and back to ARMING.",
                         Qt::ToolTipRole);
    modeBox->addItem("Single");
    modeBox->setItemData(2,
                         "Displays data only after a single trigger and stops.  Goes through ARMING, READY, "
                         "TRIGGERED, and STOP.",
                         Qt::ToolTipRole);
    modeBox->setToolTip("Data aquisition mode");
    tg->addWidget(modeBox, 1, 1);
    stateLabel = new QLabel("<font color=red>STOP</font>");
    stateLabel->setAlignment(Qt::AlignCenter);
    stateLabel->setToolTip("Data acquisition state:\n"
                           "STOP:  no data is being acquired\n"
                           "ARMING: pretrigger data is being acquired to fill the screen left of the "
                           "horizontal offset\n"
                           "READY:  waiting for trigger\n"
                           "TRIGGERED:  post trigger data is being acquired to fill the screen right of "
                           "the horizontal offset\n"
                           "SCAN:  Mode is Auto and horizontal scale is >= 100 ms/div.  Displays data "
                           "continuously (without triggers).");
    tg->addWidget(stateLabel, 1, 2, 1, 3);
    runButton = new QPushButton("Start");
    runButton->setCheckable(true);
    runButton->setToolTip("Starts and stops data acquisition");
    tg->addWidget(runButton, 1, 5);
    // The connections come after the boxes are filled, because adding the first item to an empty
    // combo box already changes its index and would run the slots on a half-built window.
    connect(channelBox, &QComboBox::currentIndexChanged, this, &Scope::inputWidgetChangedSlot);
    connect(edgeBox, &QComboBox::currentIndexChanged, this, &Scope::timeChangedSlot);
    connect(levelBox, &QDoubleSpinBox::valueChanged, this, &Scope::triggerLevelChangedSlot);
    connect(modeBox, &QComboBox::currentIndexChanged, this, &Scope::timeChangedSlot);
    connect(runButton, &QPushButton::toggled, this, &Scope::runButtonToggledSlot);
    return triggerBox;
}

// The plot and the readout under it.
QWidget* Scope::buildPlot() {
    scene = new Scene(this);
    connect(scene, &Scene::mouseMove, this, &Scope::traceMoveSlot);
    connect(scene, &Scene::wheel, this, &Scope::traceWheelSlot);
    connect(scene, &Scene::zoomBox, this, &Scope::zoomBoxSlot);
    connect(scene, &Scene::zoomLast, this, &Scope::zoomLastSlot);
    view = new GraphicsView(scene);
    view->viewport()->setCursor(Qt::OpenHandCursor);
    // The band needs the view as its parent, so it can be made only once the view exists; the
    // scene just gets a pointer to it.
    scene->rubberBand = new QRubberBand(QRubberBand::Rectangle, view);
    readoutLabel = new QLabel;
    readoutLabel->setAlignment(Qt::AlignHCenter);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    lostLabel = new QLabel;
    lostLabel->setAlignment(Qt::AlignHCenter);
    lostLabel->setToolTip("Data records of the controller that did not reach this program in time; "
                          "the traces break where they are missing");
    // A hidden label takes no room in the layout, so the plot keeps the full height until there is
    // a loss to report.
    lostLabel->hide();
    rightLayout->addWidget(view);
    rightLayout->addWidget(lostLabel);
    rightLayout->addWidget(readoutLabel);
    return right;
}

// The vertical tool bar right of the plot.
QToolBar* Scope::buildToolBar() {
    auto* toolBar = new QToolBar;
    toolBar->setOrientation(Qt::Vertical);
    autoscaleAction = toolBar->addAction(toolIcon("zoom-fit-best"), "Autoscale");
    autoscaleAction->setCheckable(true);
    connect(autoscaleAction, &QAction::toggled, this, &Scope::autoscaleSlot);
    cursorsAction = toolBar->addAction(toolIcon("crosshairs"), "Cursors");
    cursorsAction->setCheckable(true);
    connect(cursorsAction, &QAction::toggled, this, &Scope::cursorsSlot);
    overlayAction = toolBar->addAction(toolIcon("office-chart-line-stacked"), "Overlay");
    overlayAction->setCheckable(true);
    // Overlay here and Save below are enabled or disabled once, by whether a controller exists
    // when the window is built.
    overlayAction->setEnabled(controller() != nullptr);
    connect(overlayAction, &QAction::toggled, this, &Scope::overlaySlot);
    pointsAction = toolBar->addAction(toolIcon("office-chart-scatter"), "Points");
    pointsAction->setCheckable(true);
    connect(pointsAction, &QAction::toggled, scene, &Scene::pointsSlot);
    toolBar->addSeparator();
    connect(toolBar->addAction(toolIcon("document-open"), "Open..."), &QAction::triggered, this,
            &Scope::openSlot);
    QAction* save = toolBar->addAction(toolIcon("document-save"), "Save...");
    save->setEnabled(controller() != nullptr);
    connect(save, &QAction::triggered, this, &Scope::saveSlot);
    connect(toolBar->addAction(toolIcon("document-print"), "Print..."), &QAction::triggered, this,
            &Scope::printSlot);
    // The limit keeps the splitter from widening the bar beyond its icons. It must follow the last
    // action, since the size hint grows with the contents.
    toolBar->setMaximumWidth(toolBar->sizeHint().width());
    return toolBar;
}

// The acquisition worker, reporting to the window.
void Scope::buildThread() {
    // Qt's automatic connections queue a signal that is emitted on another thread, so the slots
    // connected here run in the window's thread and may touch widgets.
    thread = new Thread(context, this);
    connect(thread, &Thread::stateChanged, stateLabel, &QLabel::setText);
    connect(thread, &Thread::newData, this, &Scope::newDataSlot);
    // The value carried by singleDone sets the button. When it is false, the button's toggled
    // signal runs runButtonToggledSlot, which stops the worker just as a click on Stop does.
    connect(thread, &Thread::singleDone, runButton, &QPushButton::setChecked);
    connect(thread, &Thread::errorSignal, this, &Scope::errorSlot);
}

Scope::~Scope() {
    // the worker reads nothing of the window, but it must be gone before the controller is
    if (thread)
        thread->stopAndWait();
}

// Makes the page of one axis and fills that axis's entries in the box arrays. Both pages have the
// same layout; they differ in the first source item, the default sources and the tooltips.
QWidget* Scope::buildGrid(int axis, const QStringList& names) {
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    g->setColumnStretch(2, 2);
    g->setColumnStretch(3, 1);
    // Row 9 takes the spare height, which keeps the channel rows together at the top. On the
    // vertical page buildTimeRow later fills this row.
    g->setRowStretch(9, 1);
    g->addWidget(new QLabel("d/dt"), 0, 1);
    g->addWidget(new QLabel("Source"), 0, 2);
    g->addWidget(new QLabel("Scale (/div)"), 0, 3);
    g->addWidget(new QLabel("Offset (div)"), 0, 4);
    // This item must stay first on the horizontal page: placementRow takes index 0 to mean that
    // the channel is drawn against time.
    const QString first = axis == Horizontal ? "t" : "";
    for (int i = 0; i < 8; ++i) {
        const QString ch = QString::number(i + 1), ax = axisName(axis);
        auto* square = new QLabel;
        square->setPixmap(colourSquare(i));
        g->addWidget(square, i + 1, 0);

        auto* d = new QCheckBox;
        d->setToolTip(colourTag(i) + "Channel " + ch + " " + ax + " Derivative");
        connect(d, &QCheckBox::toggled, this, &Scope::inputWidgetChangedSlot);
        g->addWidget(d, i + 1, 1);
        derivativeBoxes[axis][i] = d;

        auto* s = new ScopeSourceBox;
        s->addItem(first, first);
        // The text shows name and description, but the data is the bare name, by which sourceName,
        // selectSource and sourceChangedSlot work.
        for (const QString& n : names)
            s->addItem(n + " " + QString::fromStdString(controller()->source("Description", n.toStdString())),
                       n);
        // The default is selected before the signal is connected, so that inputWidgetChangedSlot
        // does not run while later rows are still null.
        if (axis == Vertical)
            selectSource(s, defaultVerticalSources[i]);
        s->setToolTip(colourTag(i) + "Channel " + ch + " " + ax + " Source<p>Home key turns off");
        connect(s, &QComboBox::currentIndexChanged, this, &Scope::inputWidgetChangedSlot);
        g->addWidget(s, i + 1, 2);
        sourceBoxes[axis][i] = s;

        auto* sc = new SpinBox(0);
        sc->setToolTip(colourTag(i) + "Channel " + ch + " " + ax + " Scale" + stepHelp());
        // A change of scale redraws and also ends autoscaling, in this order, as Qt calls slots in
        // the order of their connection. An offset box, below, is connected to the redraw alone.
        connect(sc, &QDoubleSpinBox::valueChanged, this, &Scope::scaleDataSlot);
        connect(sc, &QDoubleSpinBox::valueChanged, this, &Scope::autoscaleOffSlot);
        g->addWidget(sc, i + 1, 3);
        scaleBoxes[axis][i] = sc;

        auto* of = new SpinBox(1);
        of->setToolTip(colourTag(i) + "Channel " + ch + " " + ax + " Offset" + stepHelp());
        connect(of, &QDoubleSpinBox::valueChanged, this, &Scope::scaleDataSlot);
        g->addWidget(of, i + 1, 4);
        offsetBoxes[axis][i] = of;
    }
    return page;
}

// One scene unit is one division, and the plot runs from -5 to 5 both ways, so 11 lines in each
// direction bound 10 divisions. Lines, markers and the gap band accept no mouse buttons, which
// lets a press pass through to what lies beneath.
void Scope::buildScene() {
    QPen grid(Qt::lightGray, 0, Qt::DotLine);
    for (int k = -5; k <= 5; ++k) {
        for (QGraphicsLineItem* l : {scene->addLine(k, -5, k, 5, grid), scene->addLine(-5, k, 5, k, grid)})
            l->setAcceptedMouseButtons(Qt::NoButton);
    }
    // Each shape has its tip at (0, 0), so setting an item's position puts the tip exactly on the
    // value it marks.
    auto marker = [&](const QPolygonF& shape, int colour, const QString& tip) {
        auto* m = scene->addPolygon(shape, markerPen(traceColor(colour)), QBrush(traceColor(colour)));
        m->setAcceptedMouseButtons(Qt::NoButton);
        m->setToolTip(tip);
        return m;
    };
    for (int i = 0; i < 8; ++i) {
        const QString ch = QString::number(i + 1);
        // The four kinds of marker extend to different sides of the tip: horizontal offsets toward
        // negative y, time toward positive y, vertical offsets toward negative x and the level
        // toward positive x. Markers of different kinds at one point therefore do not cover each
        // other.
        offsetMarkers[Horizontal][i] = marker(QPolygonF({{0, 0}, {0.05, -0.08}, {-0.05, -0.08}}), i,
                                              colourTag(i) + "Channel " + ch + " Horizontal Offset");
        offsetMarkers[Vertical][i] = marker(QPolygonF({{0, 0}, {-0.08, 0.05}, {-0.08, -0.05}}), i,
                                            colourTag(i) + "Channel " + ch + " Vertical Offset");
    }
    // under the traces, over the grid; placed along the time row like a trace of time
    gapBand = scene->addPath(QPainterPath(), Qt::NoPen, QBrush(QColor(0, 0, 0, 40)));
    gapBand->setAcceptedMouseButtons(Qt::NoButton);
    gapBand->setZValue(0.5);
    levelMarker = marker(QPolygonF({{0, 0}, {0.08, 0.05}, {0.08, -0.05}}), 0, "Trigger Level");
    timeMarker = marker(QPolygonF({{0, 0}, {0.05, 0.08}, {-0.05, 0.08}}), 0, colourTag(8) + "t Offset");

    for (int k = 0; k < 16; ++k) {
        auto* t = new Trace(k);
        // Two traces share each channel's colour: traces 3 and 11 both get colour 3.
        QPen pen(traceColor(k % 8), 0);
        pen.setCosmetic(true);
        t->setPen(pen);
        // Traces 0 to 7 lie above 8 to 15. With the grid at 0, the gap band at 0.5 and the cursors
        // at 3, these values fix the whole stacking order.
        t->setZValue(k < 8 ? 2 : 1);
        scene->addItem(t);
        connect(t, &Trace::hoverMove, this, &Scope::traceHoverSlot);
        connect(t, &Trace::hoverLeave, this, &Scope::hoverLeaveSlot);
        connect(t, &Trace::mouseMove, this, &Scope::traceMoveSlot);
        connect(t, &Trace::wheel, this, &Scope::traceWheelSlot);
        connect(t, &Trace::mousePress, this, &Scope::traceSelectSlot);
        traces[k] = t;
    }
    for (int axis = 0; axis < 2; ++axis)
        for (int k = 0; k < 2; ++k) {
            // Each axis gets a pair of cursors, starting one division either side of the centre.
            // The scene owns every item added to it, so the arrays only point to them and must not
            // delete them.
            auto* c = new Cursor(axis);
            c->setZValue(3);
            c->setPos(axis == Horizontal ? QPointF(k ? 1 : -1, 0) : QPointF(0, k ? 1 : -1));
            scene->addItem(c);
            connect(c, &Cursor::hoverLeave, this, &Scope::hoverLeaveSlot);
            connect(c, &Cursor::mouseMove, this, &Scope::cursorMoveSlot);
            cursors[axis][k] = c;
        }
}

// Restores the controls from the project text. Values are set through the widgets, so the
// connected slots run as they change, and scene, traces and worker must already exist.
void Scope::readProject(const QString& projectText) {
    const ObjectLiteral literal(projectText);
    const LiteralValue& scope = literal.root().get(u"Scope");
    // Values are taken as a script would convert them: a flag reads as set only when it is true
    // (or the text "true"), a number from its text too.
    auto text = [&](const LiteralValue& v) { return v.text(); };
    auto number = [&](const LiteralValue& v) { return v.toNumber(); };

    if (text(scope.get(u"Tab")) == "Horizontal")
        tabs->setCurrentIndex(1);
    else
        tabs->setCurrentIndex(0);
    for (int axis : {Vertical, Horizontal}) {
        const LiteralValue& list = scope.get(axisName(axis));
        // Rows beyond those the window has are ignored: at most 8 vertical ones, and 9 horizontal
        // ones because of the time row.
        const int n = int(std::min<qsizetype>(list.size(), axis == Vertical ? 8 : 9));
        for (int r = 0; r < n; ++r) {
            const LiteralValue& row = list.at(r);
            // The last horizontal row is the time row, which has only Scale and Offset. With all 9
            // rows, r = 0 to 7 are read in full and r = 8 sets just the time boxes.
            const bool full = axis == Vertical || r < n - 1;
            if (full && r < 8) {
                // A row without a Source keeps the channel's source.
                if (row.get(u"Source").isString())
                    selectSource(sourceBoxes[axis][r], row.get(u"Source").string());
                derivativeBoxes[axis][r]->setChecked(text(row.get(u"Derivative")) == "true");
            }
            scaleBoxes[axis][r]->setValueIfInRange(number(row.get(u"Scale")));
            offsetBoxes[axis][r]->setValueIfInRange(number(row.get(u"Offset")));
        }
    }
    // The saved channel counts from 0. With the box's 8 items, a value such as 9 or -1 leaves the
    // selection as it is.
    const int ch = scope.get(u"Channel").toInt();
    if (ch >= 0 && ch < channelBox->count())
        channelBox->setCurrentIndex(ch);
    // findText gives -1 for a text the box does not hold, and the current edge then stays; the
    // mode below is treated likewise.
    const int edge = edgeBox->findText(text(scope.get(u"Edge")));
    if (edge >= 0)
        edgeBox->setCurrentIndex(edge);
    levelBox->setValueIfInRange(number(scope.get(u"Level")));
    const int mode = modeBox->findText(text(scope.get(u"Mode")));
    if (mode >= 0)
        modeBox->setCurrentIndex(mode);
    // Checking the button here does not start the worker yet, since the window is not visible
    // during construction; showEvent starts it. With no controller, or one without sources, there
    // is nothing to acquire and the button is disabled.
    if (controller() && !controller()->sources().empty()) {
        if (text(scope.get(u"Start")) == "true")
            runButton->setChecked(true);
    } else {
        runButton->setEnabled(false);
    }
    // Autoscale is on unless the project says "false", whereas the three flags below are off
    // unless it says "true".
    autoscaleAction->setChecked(text(scope.get(u"Autoscale")) != "false");
    cursorsAction->setChecked(text(scope.get(u"Cursors")) == "true");
    overlayAction->setChecked(text(scope.get(u"Overlay")) == "true");
    pointsAction->setChecked(text(scope.get(u"Points")) == "true");
}

// Writes the section in the form readProject expects. Rows carry no channel number, so their order
// alone tells which channel they belong to.
QString Scope::projectSection() {
    QString out;
    // A QTextStream formats numbers in the C locale by default, so decimals are written with a
    // point whatever the system's language.
    QTextStream s(&out);
    auto row = [&](int axis, int i) {
        s << "         {Derivative: " << (derivativeBoxes[axis][i]->isChecked() ? "true" : "false")
          << ", Source: " << quoted(sourceName(axis, i)) << ", Scale: " << scaleBoxes[axis][i]->value()
          << ", Offset: " << offsetBoxes[axis][i]->value() << "},\n";
    };
    auto flag = [](const QAction* a) { return a->isChecked() ? "true" : "false"; };
    s << "   Scope:\n   {\n";
    // The tab's text contains the shortcut mark, as in "&Horizontal"; it is removed because
    // readProject compares with the plain word.
    s << "      Tab: " << quoted(tabs->tabText(tabs->currentIndex()).remove('&')) << ",\n";
    s << "      Vertical:\n      [\n";
    for (int i = 0; i < 8; ++i)
        row(Vertical, i);
    s << "      ],\n      Horizontal:\n      [\n";
    for (int i = 0; i < 8; ++i)
        row(Horizontal, i);
    // The ninth horizontal row is time. It has no Source or Derivative, and readProject treats the
    // last row accordingly.
    s << "         {Scale: " << scaleBoxes[Horizontal][8]->value()
      << ", Offset: " << offsetBoxes[Horizontal][8]->value() << "},\n";
    s << "      ],\n";
    s << "      Channel: " << channelBox->currentIndex() << ","
      << " Edge: " << quoted(edgeBox->currentText() == "/" ? "/" : "\\") << ","
      << " Level: " << levelBox->value() << ","
      << " Mode: " << quoted(modeBox->currentText()) << ","
      << " Start: " << (runButton->isChecked() ? "true" : "false") << ",\n";
    s << "      Autoscale: " << flag(autoscaleAction) << ","
      << " Cursors: " << flag(cursorsAction) << ","
      << " Overlay: " << flag(overlayAction) << ","
      << " Points: " << flag(pointsAction) << "\n";
    s << "   }";
    s.flush();
    return out;
}

// Tells what the user has asked for, not what the worker does: it stays true while the window is
// hidden and the worker stopped. threadRunning asks the worker itself.
bool Scope::isRunning() {
    return runButton->isChecked();
}

// Goes through the button, so the toggled signal does the same work as a click; a second call
// while it is checked does nothing.
void Scope::start() {
    if (!runButton->isChecked())
        runButton->toggle();
}

bool Scope::threadRunning() const {
    return thread && thread->isRunning();
}

void Scope::applyAcquisitionSettings() {
    // Only a shown window acquires: the shell stops the thread by hiding the dock before it
    // replaces the controller, which would not reach a thread started while hidden.
    if (!controller() || !thread || !isVisible())
        return;
    // Source and derivative of the trigger come from the vertical row of the chosen channel, so a
    // change in that row alters the trigger too.
    const int ch = channelBox->currentIndex();
    const double timeScale = scaleBoxes[Horizontal][8]->value();
    // The second argument is the time from the left edge of the plot to the trigger. The edge lies
    // at -5 divisions, so at 100 ms/div an offset of 0 gives 500 ms, an offset of 2 gives 700 ms
    // and one of -5 gives 0.
    thread->configure(timeScale, timeScale * (offsetBoxes[Horizontal][8]->value() + 5),
                      sourceName(Vertical, ch), edgeBox->currentText() == "/", levelBox->value(),
                      modeBox->currentIndex(), derivativeBoxes[Vertical][ch]->isChecked());
    modeTitle = thread->usesDirectRecords() ? "DR Mode" : "QR Mode";
    emit windowTitleUpdate(modeTitle);
}

// While the window is hidden, checking the button changes little more than its text, as
// applyAcquisitionSettings returns early. Unchecking blocks until the worker has stopped.
void Scope::runButtonToggledSlot(bool checked) {
    runButton->setText(checked ? "Stop" : "Start");
    if (checked) {
        applyAcquisitionSettings();
    } else {
        thread->stopAndWait();
        stateLabel->setText("<font color=red>STOP</font>");
    }
}

// Only the first word of the message counts. "1151 ..." becomes "Timeout Error", another number
// such as "1003 ..." becomes "Error 1003", and a word that is no number is shown after "Error" as
// it is. modeTitle is left alone, so the normal title can be shown again.
void Scope::errorSlot(QString errorString) {
    const QString first = errorString.trimmed().split(' ').value(0);
    bool ok = false;
    const int code = first.toInt(&ok);
    emit windowTitleUpdate(ok && code == 1151 ? QString("Timeout Error") : "Error " + first);
}

// Renews the source's description in all 16 boxes that list it. Only the item text changes, so
// selection and data stay valid; no index signal is emitted either, which is why
// inputWidgetChangedSlot is called at the end.
void Scope::sourceChangedSlot(QString name) {
    if (!controller())
        return;
    const QString text =
        name + " " + QString::fromStdString(controller()->source("Description", name.toStdString()));
    for (int axis = 0; axis < 2; ++axis)
        for (int i = 0; i < 8; ++i) {
            const int k =
                sourceBoxes[axis][i]->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (k >= 0)
                sourceBoxes[axis][i]->setItemText(k, text);
        }
    inputWidgetChangedSlot();
}

// Passes focus given to the window itself on to the first vertical source box, so that the
// keyboard reaches a control.
void Scope::focusInEvent(QFocusEvent*) {
    sourceBoxes[Vertical][0]->setFocus();
}

// Spontaneous events come from the window system, as when a minimized window is restored, and are
// ignored here and in hideEvent, so minimizing does not interrupt acquisition. Qt marks the widget
// visible before it sends this event, so the check in applyAcquisitionSettings passes.
void Scope::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    if (!event->spontaneous() && runButton->isChecked())
        applyAcquisitionSettings();
}

// The button stays checked while the worker stops, and that is how showEvent knows to resume.
void Scope::hideEvent(QHideEvent* event) {
    QSplitter::hideEvent(event);
    if (!event->spontaneous())
        thread->stopAndWait();
}

QString Scope::sourceName(int axis, int channel) const {
    return sourceBoxes[axis][channel]->currentData().toString();
}

// With a controller the units come from it; otherwise from the units kept for a loaded file, where
// an unknown name gives an empty string.
QString Scope::unitsOf(const QString& name) const {
    if (controller())
        return QString::fromStdString(controller()->source("Units", name.toStdString()));
    return fileUnits.value(name);
}

// Gives the row of the horizontal scale and offset boxes that place a channel. Channel index 2
// drawn against "t" uses the shared time row 8; drawn against another source it uses its own row
// 2.
int Scope::placementRow(int channel) const {
    return sourceBoxes[Horizontal][channel]->currentIndex() == 0 ? 8 : channel;
}
