#include "apps/velmora-studio/PhysicsChartView.h"
#include "apps/velmora-studio/ZmpChartView.h"
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <QVBoxLayout>

namespace vlm::studio {

PhysicsChartView::PhysicsChartView(QWidget* parent) : QWidget(parent)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QLabel;
    placeholder_->setObjectName(QStringLiteral("physicsChartText"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    layout_->addWidget(placeholder_);
    clear(tr("No physics check yet: turn on Motion ▸ Check physics (or start with --physics) "
             "and generate."));
}

void PhysicsChartView::setData(const apps::PhysicsPlotData& data)
{
    clear(QString());
    data_ = data;
    charts_ = apps::newPhysicsChartWidget(data_, this);
    layout_->addWidget(charts_, 1);
    placeholder_->hide();
    // A cursor in each chart, on its own axes, out of the legend.
    for (QChartView* view : charts_->findChildren<QChartView*>()) {
        Panel p;
        p.view = view;
        p.chart = view->chart();
        p.cursor = new QLineSeries;
        p.cursor->setPen(QPen(QColor(0x40, 0x40, 0x40), 1.0));
        p.chart->addSeries(p.cursor);
        for (QAbstractAxis* axis : p.chart->axes()) p.cursor->attachAxis(axis);
        for (QLegendMarker* marker : p.chart->legend()->markers(p.cursor)) marker->setVisible(false);
        view->viewport()->installEventFilter(this);
        panels_.push_back(p);
    }
    placeCursor();
}

void PhysicsChartView::clear(const QString& text)
{
    panels_.clear();
    delete charts_;
    charts_ = nullptr;
    data_ = apps::PhysicsPlotData();
    placeholder_->setText(text);
    placeholder_->show();
}

QString PhysicsChartView::text() const { return placeholder_->text(); }

void PhysicsChartView::setCursorTime(double seconds)
{
    cursorTime_ = seconds;
    placeCursor();
}

void PhysicsChartView::placeCursor()
{
    for (Panel& p : panels_) {
        const QList<QAbstractAxis*> values = p.chart->axes(Qt::Vertical);
        const auto* axis = values.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(values.first());
        if (!axis) continue;
        p.cursor->replace({QPointF(cursorTime_, axis->min()), QPointF(cursorTime_, axis->max())});
    }
}

bool PhysicsChartView::eventFilter(QObject* watched, QEvent* event)
{
    double t = 0.0;
    for (Panel& p : panels_) {
        if (chartTimeAt(watched, event, p.view, p.chart, p.cursor, &t)) {
            setCursorTime(t);
            emit timeRequested(cursorTime_);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vlm::studio
