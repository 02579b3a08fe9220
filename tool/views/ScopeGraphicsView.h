// The Scope's plot view: always shows the 10 x 10 division screen with a 0.1 division margin,
// y pointing up.
#pragma once

#include <QGraphicsView>

namespace scope {

class GraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    explicit GraphicsView(QGraphicsScene* scene, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace scope
