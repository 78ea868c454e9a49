#include "MessageWidget.h"

#include "ApiError.h"
#include "ui_MessageWidget.h"

#include <QIcon>
#include <QResizeEvent>

MessageWidget::MessageWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::MessageWidget>())
{
    ui->setupUi(this);
}

MessageWidget::~MessageWidget() = default;

void MessageWidget::setMessage(const QString& message, const QString& subMessage, QIcon* icon)
{
    ui->labelMessageText->setText(message);
    ui->labelMessageSubText->setText(subMessage);
    if (icon) {
        ui->labelMessageIcon->setPixmap(
            icon->pixmap(ui->labelMessageIcon->size(), QIcon::Normal, QIcon::Off));
        ui->labelMessageIcon->show();
    } else {
        ui->labelMessageIcon->hide();
    }
}

void MessageWidget::setApiError(const QString& message, const ApiError& error, QIcon* icon)
{
    QString subMessage;
    if (error.requestError)
        subMessage = tr("Ошибка выполнения запроса\n");
    subMessage += error.message;
    setMessage(message, subMessage, icon);
}

void MessageWidget::resizeEvent(QResizeEvent* event)
{
    // The text column ends at the widget's right edge; the icon stays where the form put it.
    QWidget* column = ui->verticalLayoutWidgetMessage;
    column->resize(event->size().width() - column->x(), column->height());
    QWidget::resizeEvent(event);
}
