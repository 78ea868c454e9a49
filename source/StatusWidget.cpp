/*
 * Shows status text through PeerText on one label, which is resized with the widget so that it
 * always covers the widget's whole area.
 */
#include "StatusWidget.h"

#include "PeerText.h"
#include "ui_StatusWidget.h"

#include <QResizeEvent>

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::StatusWidget>())
{
    ui->setupUi(this);
}

StatusWidget::~StatusWidget() = default;

void StatusWidget::setStatus(const QString& text)
{
    PeerText::setOnLabel(*ui->labelStatusText, text);
}

void StatusWidget::resizeEvent(QResizeEvent* event)
{
    ui->labelStatusText->resize(event->size());
    QWidget::resizeEvent(event);
}
