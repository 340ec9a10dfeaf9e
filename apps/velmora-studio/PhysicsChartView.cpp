#include "apps/velmora-studio/PhysicsChartView.h"
#include <QLabel>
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
    delete charts_;
    data_ = data;
    charts_ = apps::newPhysicsChartWidget(data_, this);
    layout_->addWidget(charts_, 1);
    placeholder_->hide();
}

void PhysicsChartView::clear(const QString& text)
{
    delete charts_;
    charts_ = nullptr;
    data_ = apps::PhysicsPlotData();
    placeholder_->setText(text);
    placeholder_->show();
}

QString PhysicsChartView::text() const { return placeholder_->text(); }

}  // namespace vlm::studio
