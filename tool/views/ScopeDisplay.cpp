// How captures become traces, and how the plot is scaled, panned, zoomed and measured.
#include "Scope.h"

#include "ScopeCursor.h"
#include "ScopeScene.h"
#include "ScopeSpinBox.h"
#include "ScopeThread.h"
#include "ScopeTrace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QLabel>
#include <QMutexLocker>
#include <QPainterPath>
#include <QSignalBlocker>

#include <climits>
#include <cmath>

using namespace scope;

// TIME is a counter that wraps at 65536: a value below the one before adds a whole turn. Times
// count from the first record, which lands at -trigger. With period 0.5 and trigger 1, the
// readings 65530, 65534, 2 are 0, 4 and 8 ticks on and give -1, 1, 3. Without a controller the
// result is empty, whatever the records.
std::vector<double> Scope::captureTimes(Movra* controller, const std::vector<DataRecord>& records,
                                        double period, double trigger) {
    std::vector<double> t;
    t.reserve(records.size());
    if (records.empty() || !controller)
        return t;
    double wraps = 0, prev = 0, first = 0;
    for (size_t c = 0; c < records.size(); ++c) {
        const double time = controller->sourceValue(records[c], "TIME");
        if (c == 0)
            first = time;
        else if (prev > time)
            wraps += 65536;
        prev = time;
        t.push_back((time + wraps - first) * period - trigger);
    }
    return t;
}

std::vector<Scope::Gap> Scope::captureGaps(const std::vector<double>& times) {
    std::vector<Gap> gaps;
    double step = INFINITY;
    for (size_t c = 1; c < times.size(); ++c)
        if (times[c] > times[c - 1])
            step = std::min(step, times[c] - times[c - 1]);
    if (!std::isfinite(step))
        return gaps;
    for (size_t c = 1; c < times.size(); ++c) {
        const double d = times[c] - times[c - 1];
        // Above 1.5 steps the rounded quotient is at least 2, so a gap never reports zero lost
        // records.
        if (d > 1.5 * step)
            gaps.push_back({c, int(std::min<double>(std::lround(d / step) - 1, INT_MAX))});
    }
    return gaps;
}

void Scope::newDataSlot() {
    QElapsedTimer watch;
    watch.start();
    thread->busy = true;
    {
        // The lock covers just the copying. Building the paths can take long and works on the copy
        // alone, so the mutex is free again before it starts.
        QMutexLocker lock(&thread->mutex);
        Capture live;
        live.records = thread->publishedRecords;
        live.trigger = thread->publishedTrigger;
        live.period = thread->publishedPeriod;
        live.streamed = thread->publishedStreamed;
        lock.unlock();
        buildTraces(live, 0);
    }
    thread->busy = false;
    // The interval grows with the cost of drawing: a build of 20 ms gives 300, one of 200 ms gives
    // 2100.
    thread->scanInterval = int(10 * watch.elapsed() + 100);
}

// Each band reaches from the last record before a gap to the first after it. A gap's index is at
// least 1, so the record before it exists. The x values are times, which scaleDataSlot's transform
// turns into divisions, while the heights are divisions already. Without gaps the path is empty
// and the label hidden.
void Scope::showGaps(const std::vector<Gap>& gaps, const std::vector<double>& times) {
    QPainterPath bands;
    long long lost = 0;
    for (const Gap& g : gaps) {
        bands.addRect(QRectF(QPointF(times[g.at - 1], -5), QPointF(times[g.at], 5)));
        lost += g.lost;
    }
    gapBand->setPath(bands);
    const QString count = lost == 1 ? QString("1 record lost") : QString("%1 records lost").arg(lost);
    gapBand->setToolTip(count);
    lostLabel->setText(lost ? "<font color=red>" + count + "</font>" : QString());
    lostLabel->setVisible(lost != 0);
}

// Sets a scale from the program without switching autoscale off. Taking away this one connection,
// rather than blocking the box's signals, leaves other receivers of valueChanged informed.
void Scope::setScaleQuietly(int axis, int row, double v) {
    SpinBox* box = scaleBoxes[axis][row];
    disconnect(box, &QDoubleSpinBox::valueChanged, this, &Scope::autoscaleOffSlot);
    box->setValueIfInRange(v);
    connect(box, &QDoubleSpinBox::valueChanged, this, &Scope::autoscaleOffSlot);
}

// Turns a capture into eight paths, for the live traces (firstTrace 0) or the overlay (8). Without
// a controller the points come from the file's columns instead of the capture, and just the
// overlay takes the paths; a live call then still measures the values for autoscale.
void Scope::buildTraces(const Capture& capture, int firstTrace) {
    const bool offline = controller() == nullptr;
    const QList<double> fileTimes = fileColumns.value("t");
    const size_t points = offline ? size_t(fileTimes.size()) : capture.records.size();
    std::vector<double> t;
    if (offline)
        t.assign(fileTimes.begin(), fileTimes.end());
    else
        t = captureTimes(controller(), capture.records, capture.period, capture.trigger);

    // Room for every point up front: growing a path point by point copies it again and again.
    // The paths are the traces' spare ones, which no trace shares, so clearing keeps their room.
    QPainterPath* paths = sparePaths + (firstTrace >= 8 ? 8 : 0);
    for (int i = 0; i < 8; ++i) {
        paths[i].clear();
        paths[i].reserve(int(std::min<size_t>(points, size_t(INT_MAX))));
    }
    // A streamed capture that lost records breaks its traces where they are missing: no line joins
    // the records on either side of a gap, and a derivative starts afresh after it.
    const std::vector<Gap> gaps = !offline && capture.streamed ? captureGaps(t) : std::vector<Gap>();
    double largest[8][2] = {};
    double previous[8][2] = {};
    std::string names[8][2];
    QList<double> columns[8][2];
    bool dd[8][2];
    for (int i = 0; i < 8; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            const QString n = sourceName(axis, i);
            names[i][axis] = n.toStdString();
            if (offline)
                columns[i][axis] = fileColumns.value(n);
            dd[i][axis] = derivativeBoxes[axis][i]->isChecked();
        }

    size_t start = 0;   // the first record of the unbroken run the present one belongs to
    bool alone[8] = {}; // the path ends in a point that no line has left yet
    auto nextGap = gaps.begin();
    // A gap's index is the first record after it, so the new run starts there. As the gaps are in
    // rising order, one iterator moving along with c finds them all.
    for (size_t c = 0; c < points; ++c) {
        if (nextGap != gaps.end() && nextGap->at == c) {
            start = c;
            ++nextGap;
        }
        for (int i = 0; i < 8; ++i) {
            double coord[2] = {0, 0};
            for (int axis : {Horizontal, Vertical}) {
                const std::string& name = names[i][axis];
                if (name.empty())
                    continue;
                // A file column that ends before the time column reads as 0 from there on, which
                // keeps the index valid.
                double v;
                if (name == "t")
                    v = t[c];
                else if (offline)
                    v = qsizetype(c) < columns[i][axis].size() ? columns[i][axis][qsizetype(c)] : 0;
                else
                    v = controller()->sourceValue(capture.records[c], name);
                double x = v;
                // Times are in ms, so the factor 1000 gives a rate per second: from 2 to 5 within
                // 10 ms is 300/s. The first record of a run has no predecessor to subtract; there
                // t[c - 1] would lie across the gap, or before the vector at c = 0.
                if (dd[i][axis])
                    x = c == start ? 0 : (v - previous[i][axis]) * 1000 / (t[c] - t[c - 1]);
                // A run's first record is not plotted when either axis is a derivative. Its
                // vertical value must therefore not widen the scale when the horizontal axis is
                // the derivative.
                const bool skip = c == start && (dd[i][axis] || (axis == Vertical && dd[i][Horizontal]));
                if (!skip)
                    largest[i][axis] = std::max(largest[i][axis], std::fabs(x));
                previous[i][axis] = v;
                coord[axis] = x;
            }
            // With a derivative the run's second record opens the line: after a gap at 100, record
            // 100 is left out, 101 is the move and 102 the first line.
            const bool anyDerivative = dd[i][Horizontal] || dd[i][Vertical];
            if (anyDerivative && c == start)
                continue; // no derivative without the record before
            const QPointF p(coord[Horizontal], coord[Vertical]);
            if (c == start || (anyDerivative && c == start + 1)) {
                // a move after a move takes its place, and a line to where the path stands is
                // dropped: a point alone between two gaps keeps its place by a line a hair long
                if (alone[i]) {
                    // The hair grows with x because a fixed 1e-9 would vanish in the rounding of a
                    // double: at x = 1e8 it is 0.1.
                    const QPointF at = paths[i].currentPosition();
                    paths[i].lineTo(at.x() + std::max(1e-9, std::fabs(at.x()) * 1e-9), at.y());
                }
                paths[i].moveTo(p);
                alone[i] = true;
            } else {
                paths[i].lineTo(p);
                alone[i] = false;
            }
        }
    }

    // The band and the count of lost records belong to the live capture. An overlay's gaps show
    // just as breaks in its lines.
    if (firstTrace == 0 && !offline)
        showGaps(gaps, t);

    if (firstTrace >= 8 || !offline)
        for (int i = 0; i < 8; ++i) {
            Trace* trace = traces[firstTrace + i];
            QPainterPath shown = trace->path();
            // setPath ignores a path equal to the one shown, which would leave both sharing one
            // copy; emptying first makes the trace take the new one (and skips the long compare).
            trace->setPath(QPainterPath());
            trace->setPath(paths[i]);
            paths[i] = std::move(shown); // no longer shared with the trace: next build's room
        }

    // The largest magnitude becomes the scale, so the peak lies one division from the trace's
    // zero. A source that stayed at 0 keeps its old scale, since scaleDataSlot divides by it.
    if (autoscaleAction->isChecked())
        for (int i = 0; i < 8; ++i)
            for (int axis = 0; axis < 2; ++axis)
                if (largest[i][axis] != 0)
                    setScaleQuietly(axis, i, largest[i][axis]);
}

// Places data on the plot as value / scale + offset: the value 6 at scale 2 and offset 1 lies at
// division 4. An overlay trace uses the rows of the live trace eight below it, so both stay
// comparable. cursorMoveSlot computes the inverse and must change along with this.
void Scope::scaleDataSlot() {
    for (int k = 0; k < 16; ++k) {
        const int i = k % 8, a = placementRow(i);
        const double sx = scaleBoxes[Horizontal][a]->value(), sy = scaleBoxes[Vertical][i]->value();
        traces[k]->setPlacement(QTransform(1 / sx, 0, 0, 1 / sy, offsetBoxes[Horizontal][a]->value(),
                                           offsetBoxes[Vertical][i]->value()));
    }
    // Just the time axis is scaled, by row 8; the bands' heights are in divisions already.
    gapBand->setTransform(
        QTransform(1 / scaleBoxes[Horizontal][8]->value(), 0, 0, 1, offsetBoxes[Horizontal][8]->value(), 0));
    for (int i = 0; i < 8; ++i) {
        offsetMarkers[Horizontal][i]->setPos(offsetBoxes[Horizontal][i]->value(), -5);
        offsetMarkers[Vertical][i]->setPos(-5, offsetBoxes[Vertical][i]->value());
    }
    const int ch = channelBox->currentIndex();
    // The marker uses the mapping of the chosen channel's trace, so it stands at the height where
    // that trace crosses the level. triggerLevelChangedSlot repeats the formula for a change of
    // the level alone.
    levelMarker->setPos(5, levelBox->value() / scaleBoxes[Vertical][ch]->value() +
                               offsetBoxes[Vertical][ch]->value());
    levelBox->setSingleStep(scaleBoxes[Vertical][ch]->value() / 100);
    hoverLeaveSlot();
}

void Scope::timeChangedSlot() {
    scaleDataSlot();
    // The marker stands at the offset of the time row, which is where t = 0 is drawn.
    timeMarker->setPos(offsetBoxes[Horizontal][8]->value(), 5);
    if (threadRunning())
        applyAcquisitionSettings();
}

void Scope::triggerLevelChangedSlot() {
    const int ch = channelBox->currentIndex();
    levelMarker->setPos(5, levelBox->value() / scaleBoxes[Vertical][ch]->value() +
                               offsetBoxes[Vertical][ch]->value());
    if (threadRunning())
        applyAcquisitionSettings();
}

void Scope::inputWidgetChangedSlot() {
    hoverLeaveSlot();
    // Vertical must come first: the horizontal pass reads the visibility of the vertical markers
    // that this pass has just set.
    for (int axis : {Vertical, Horizontal})
        for (int i = 0; i < 8; ++i) {
            const QString name = sourceName(axis, i);
            const bool d = derivativeBoxes[axis][i]->isChecked();
            scaleBoxes[axis][i]->setSuffix(name == "t" && !d ? QString(" ms")
                                                             : " " + unitsOf(name) + (d ? "/s" : ""));
            if (axis == Vertical) {
                const bool on = !name.isEmpty();
                offsetMarkers[Vertical][i]->setVisible(on);
                traces[i]->setVisible(on);
                traces[i + 8]->setVisible(on);
                channelBox->setItemText(i, name);
            } else {
                const bool notTime = name != "t";
                offsetMarkers[Horizontal][i]->setVisible(notTime && offsetMarkers[Vertical][i]->isVisible());
                derivativeBoxes[Horizontal][i]->setEnabled(notTime);
                scaleBoxes[Horizontal][i]->setEnabled(notTime);
                offsetBoxes[Horizontal][i]->setEnabled(notTime);
            }
        }
    // This follows the loop because the level takes over the suffix that the loop gave the
    // channel's scale.
    const int ch = channelBox->currentIndex();
    levelBox->setSuffix(scaleBoxes[Vertical][ch]->suffix());
    for (QGraphicsPolygonItem* m : {levelMarker, timeMarker}) {
        m->setPen(markerPen(traceColor(ch)));
        m->setBrush(traceColor(ch));
    }
    // A change of source touches live traces and overlay alike, so both are built anew. Placing
    // them comes after, as autoscale may have changed scales during the builds.
    newDataSlot();
    Capture overlay;
    overlay.records = overlayRecords;
    overlay.trigger = overlayTrigger;
    overlay.period = overlayPeriod;
    overlay.streamed = overlayStreamed;
    buildTraces(overlay, 8);
    scaleDataSlot();
    if (threadRunning())
        applyAcquisitionSettings();
}

void Scope::autoscaleSlot(bool on) {
    if (!on)
        return;
    // The zero lines are spread one division apart, from 3 for channel 0 down to -4 for channel 7.
    // The scales follow from newDataSlot, through buildTraces.
    for (int i = 0; i < 8; ++i) {
        offsetBoxes[Horizontal][i]->setValueIfInRange(0);
        offsetBoxes[Vertical][i]->setValueIfInRange(3 - i);
    }
    newDataSlot();
    // The first visible trace over time that has more than one point sets the time axis. Live
    // traces come first, so an overlay decides just when none of them qualifies.
    for (int k = 0; k < 16; ++k) {
        const Trace* tr = traces[k];
        if (!tr->isVisible() || tr->path().elementCount() <= 1 || sourceName(Horizontal, k % 8) != "t")
            continue;
        const QPainterPath& p = tr->path();
        // The trace is fitted to the ten divisions and centred. From -20 to 80 the scale becomes
        // 10 and the offset -3, which puts the ends at -5 and 5. The offset uses the scale read
        // back from its box, so it fits the value really in force.
        const double b = p.elementAt(0).x, c = p.elementAt(p.elementCount() - 1).x;
        if (c > b)
            scaleBoxes[Horizontal][8]->setValueIfInRange((c - b) / 10);
        offsetBoxes[Horizontal][8]->setValueIfInRange(-0.5 * (c + b) / scaleBoxes[Horizontal][8]->value());
        break;
    }
}

void Scope::autoscaleOffSlot() {
    autoscaleAction->setChecked(false);
}

void Scope::overlaySlot(bool on) {
    // readFile fills the overlay itself and then checks the action. Without this return the slot
    // would replace the file's records by the thread's.
    if (keepOverlay)
        return;
    if (on) {
        // The capture moves to the overlay: clearing the published one keeps it from being drawn
        // twice. The lock has to end with this block, because inputWidgetChangedSlot leads to
        // newDataSlot, which locks the same mutex.
        QMutexLocker lock(&thread->mutex);
        overlayRecords = thread->publishedRecords;
        overlayTrigger = thread->publishedTrigger;
        overlayPeriod = thread->publishedPeriod;
        overlayStreamed = thread->publishedStreamed;
        thread->publishedRecords.clear();
    } else {
        overlayRecords.clear();
    }
    inputWidgetChangedSlot();
}

// Stretches the rectangle, given in divisions, over the whole plot, after saving all scales and
// offsets for zoomLastSlot. For 0 to 5, scale 4 and offset 1 become 2 and -3: the value 0 moves
// from 1 to -3 and the value 16 stays at 5. The rectangle needs a width and a height, as both are
// divisors.
void Scope::zoomBoxSlot(QRectF r) {
    QVector<double> scales, offsets;
    for (int axis = 0; axis < 2; ++axis)
        for (int row = 0; row < 9; ++row) {
            scales << scaleBoxes[axis][row]->value();
            offsets << offsetBoxes[axis][row]->value();
        }
    zoomScales << scales;
    zoomOffsets << offsets;
    for (int axis : {Vertical, Horizontal}) {
        const double lo = axis == Vertical ? r.top() : r.left();
        const double hi = lo + (axis == Vertical ? r.height() : r.width());
        const double span = hi - lo;
        for (int row = 0; row < 9; ++row) {
            scaleBoxes[axis][row]->setValueIfInRange(scaleBoxes[axis][row]->value() * span / 10);
            offsetBoxes[axis][row]->setValueIfInRange((offsetBoxes[axis][row]->value() - lo) * 10 / span - 5);
        }
    }
}

void Scope::zoomLastSlot() {
    if (zoomScales.isEmpty())
        return;
    // Scales and offsets are pushed and taken in pairs, so both stacks have equal length. The
    // index axis * 9 + row must match the order in which zoomBoxSlot stored the values.
    const QVector<double> scales = zoomScales.takeLast(), offsets = zoomOffsets.takeLast();
    for (int axis = 0; axis < 2; ++axis)
        for (int row = 0; row < 9; ++row) {
            scaleBoxes[axis][row]->setValueIfInRange(scales[axis * 9 + row]);
            offsetBoxes[axis][row]->setValueIfInRange(offsets[axis * 9 + row]);
        }
}

// Channel -1 moves the whole plot, another value one trace; d is in divisions, like the offsets.
void Scope::traceMoveSlot(int channel, QPointF d) {
    auto shift = [](SpinBox* box, double by) { box->setValueIfInRange(box->value() + by); };
    if (channel == -1) {
        for (int i = 0; i < 8; ++i)
            for (int axis : {Horizontal, Vertical}) {
                SpinBox* box = offsetBoxes[axis][i];
                const bool last = i == 7 && axis == Vertical;
                // Moving everything changes 17 boxes. Blocking all but the last vertical one here
                // spares the receivers a run for each box; a blocker on nullptr does nothing.
                const QSignalBlocker block(last ? nullptr : box);
                shift(box, axis == Horizontal ? d.x() : d.y());
            }
        shift(offsetBoxes[Horizontal][8], d.x());
        return;
    }
    shift(offsetBoxes[Vertical][channel], d.y());
    shift(offsetBoxes[Horizontal][channel], d.x());
    // Traces drawn over time share the offset in row 8, so dragging one sideways takes the others
    // over time along.
    if (sourceName(Horizontal, channel) == "t")
        shift(offsetBoxes[Horizontal][8], d.x());
}

// Halves or doubles the scales while the value under the pointer stays in place. With the pointer
// at 2, offset 0 and scale 4, zooming in gives scale 2 and offset -2, and division 2 still reads
// 8. Channel -1 includes row 8, the time.
void Scope::traceWheelSlot(int channel, QPointF p, bool zoomIn) {
    const int from = channel == -1 ? 0 : channel, to = channel == -1 ? 8 : channel;
    for (int row = from; row <= to; ++row)
        for (int axis : {Vertical, Horizontal}) {
            SpinBox* scale = scaleBoxes[axis][row];
            SpinBox* offset = offsetBoxes[axis][row];
            const double g = scale->value();
            scale->setValueIfInRange(zoomIn ? g * 0.5 : g * 2);
            // Read back because the box may not have taken the new scale; with h equal to g the
            // offset then stays as it was.
            const double h = scale->value();
            const double at = axis == Vertical ? p.y() : p.x();
            offset->setValueIfInRange(at + (offset->value() - at) * g / h);
        }
}

void Scope::traceSelectSlot(int channel) {
    selectedChannel = channel;
    // Width 0 makes the pen cosmetic, one pixel wide at any zoom; width 1 would cover a whole
    // division.
    QPen pen(traceColor(channel), 0, Qt::DotLine);
    for (auto& axis : cursors)
        for (Cursor* c : axis)
            c->setPen(pen);
}

void Scope::cursorsSlot(bool on) {
    for (auto& axis : cursors)
        for (Cursor* c : axis)
            c->setVisible(on);
    hoverLeaveSlot();
}

// The decimals follow the scale: 0.05 gives 3, 50 gives 1, and 1000 or more gives none. A fraction
// of zeros alone is cut, so 2.00 reads 2 while 2.50 stays. cursorText reads the number back up to
// the first blank.
QString Scope::valueText(int axis, int channel, double v) {
    const SpinBox* box = scaleBoxes[axis][channel];
    int decimals = std::max(0, 2 - int(std::trunc(std::log10(box->value()))));
    if (box->suffix() == " Boolean")
        decimals = 0;
    QString s = QString::number(v, 'f', decimals);
    if (decimals > 0) {
        const qsizetype dot = s.indexOf('.');
        if (dot >= 0 && QStringView(s).mid(dot + 1).count(QLatin1Char('0')) == s.size() - dot - 1)
            s.truncate(dot);
    }
    return s + " " + box->suffix();
}

// The distance of the two cursors in divisions times the scale; the offset cancels out. The font
// tag stays open so that cursorMoveSlot can add its value in the same colour.
QString Scope::cursorText(int axis) {
    const QString name = sourceName(axis, selectedChannel);
    const int ci = name == "t" ? 8 : selectedChannel;
    QString suffix;
    double d;
    if (axis == Vertical) {
        d = std::fabs(scaleBoxes[Vertical][selectedChannel]->value() *
                      (cursors[Vertical][0]->pos().y() - cursors[Vertical][1]->pos().y()));
    } else {
        d = std::fabs(scaleBoxes[Horizontal][ci]->value() *
                      (cursors[Horizontal][0]->pos().x() - cursors[Horizontal][1]->pos().x()));
        // The rate comes from the number as shown, so that the two agree: cursors at 2 and -1 with
        // 10 ms per division read 30 ms and 33.3 Hz.
        if (name == "t") {
            // A difference that shows as 0 has no rate to show.
            const double shown = valueText(Horizontal, 8, d).split(' ').value(0).toDouble();
            if (shown != 0 && std::isfinite(1000 / shown))
                suffix = QString(", 1/dt = %1 Hz").arg(1000 / shown, 0, 'f', 1);
        }
    }
    // Time is written as the time row writes it: its unit and the decimals its scale calls for.
    const int row = axis == Horizontal ? ci : selectedChannel;
    return "<font color=" + traceColor(ci).name() + ">" +
           QString("d%1 = %2").arg(name, valueText(axis, row, d)) + suffix;
}

void Scope::cursorMoveSlot(Scope::Axis axis, double position) {
    int row = selectedChannel;
    if (axis == Horizontal && sourceName(Horizontal, selectedChannel) == "t")
        row = 8;
    // The inverse of scaleDataSlot's placement: division 4 at offset 1 and scale 2 reads 6.
    const double value = (position - offsetBoxes[axis][row]->value()) * scaleBoxes[axis][row]->value();
    const QString text = cursorText(axis) +
                         QString(", %1 = %2")
                             .arg((derivativeBoxes[axis][selectedChannel]->isChecked() ? "d/dt" : "") +
                                      sourceBoxes[axis][selectedChannel]->currentText(),
                                  valueText(axis, row, value)) +
                         "</font>";
    readoutLabel->setText(text);
    setToolTip(text);
}

// The point arrives in data units, so its coordinates are written without applying scale or
// offset; the scale boxes supply just decimals and units.
void Scope::traceHoverSlot(int channel, QPointF p) {
    QString text;
    for (int axis : {Vertical, Horizontal}) {
        const QString shown = sourceBoxes[axis][channel]->currentText();
        text += "<font color=" + traceColor(shown == "t" ? 8 : channel).name() + ">" +
                (axis == Horizontal ? ", " : "") +
                (derivativeBoxes[axis][channel]->isChecked() ? "d/dt" : "") + shown + " = " +
                valueText(axis, axis == Vertical ? channel : placementRow(channel),
                          axis == Vertical ? p.y() : p.x()) +
                "</font>";
    }
    readoutLabel->setText(text);
    setToolTip(text);
}

// Restores the resting readout: the channels' names, between the two cursor differences when the
// cursors show. It also runs after each change of scale, since those differences depend on the
// scales.
void Scope::hoverLeaveSlot() {
    setToolTip(QString());
    readoutLabel->clear();
    // One cursor answers for all four, as cursorsSlot switches them together.
    const bool shown = cursors[0][0]->isVisible();
    QString text;
    if (shown)
        text += cursorText(Vertical) + " ";
    for (int i = 0; i < 8; ++i) {
        const QString v = sourceName(Vertical, i), h = sourceName(Horizontal, i);
        if (v.isEmpty() || v == "t")
            continue;
        const QString tag = "<font color=" + traceColor(i).name() + ">";
        text += tag + (derivativeBoxes[Vertical][i]->isChecked() ? "d/dt" : "") + v + "</font> ";
        if (h != "t")
            text += tag + (derivativeBoxes[Horizontal][i]->isChecked() ? "d/dt" : "") + h + "</font> ";
    }
    if (shown)
        text += cursorText(Horizontal);
    readoutLabel->setText(text);
    // The label keeps at least the width of the resting text, so a shorter hover text does not
    // make it narrower.
    readoutLabel->setMinimumWidth(0);
    readoutLabel->setMinimumWidth(readoutLabel->sizeHint().width());
}
