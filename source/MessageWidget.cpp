/*
 * Fills the form's message line, sub-message and icon label, passing every text through PeerText
 * so that it shows as cut plain text. setApiError builds the sub-message from an ApiError before
 * showing it, and resizeEvent stretches the text column to the widget's right edge.
 */
#include "MessageWidget.h"

#include "ApiError.h"
#include "PeerText.h"
#include "ui_MessageWidget.h"

#include <QIcon>
#include <QLabel>
#include <QResizeEvent>

MessageWidget::MessageWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::MessageWidget>())
{
    ui->setupUi(this);
}

MessageWidget::~MessageWidget() = default;

void MessageWidget::setMessage(const QString& message, const QString& subMessage, QIcon* icon)
{
    showOnLabels(*ui->labelMessageText, *ui->labelMessageSubText, *ui->labelMessageIcon, message, subMessage,
                 icon);
}

void MessageWidget::showOnLabels(QLabel& text, QLabel& subText, QLabel& iconLabel, const QString& message,
                                 const QString& subMessage, QIcon* icon)
{
    // Error texts of the driver and the cloud arrive here.
    PeerText::setOnLabel(text, message);
    PeerText::setOnLabel(subText, subMessage);
    if (icon) {
        // The icon is rendered once, at the label's size at this moment.
        iconLabel.setPixmap(icon->pixmap(iconLabel.size(), QIcon::Normal, QIcon::Off));
        iconLabel.show();
    } else {
        iconLabel.hide();
    }
}

void MessageWidget::setApiError(const QString& message, const ApiError& error, QIcon* icon)
{
    QString subMessage;
    // A request error puts a fixed line before the error's own message, and its trailing newline
    // starts that message on the next line.
    if (error.requestError)
        subMessage = tr("Ошибка выполнения запроса\n");
    subMessage += error.message;
    setMessage(message, subMessage, icon);
}

void MessageWidget::resizeEvent(QResizeEvent* event)
{
    // The text column ends at the widget's right edge; the icon stays where the form put it.
    QWidget* column = ui->verticalLayoutWidgetMessage;
    // For example, a widget 400 wide with the column at x = 60 gives a column 340 wide, at the
    // same height.
    column->resize(event->size().width() - column->x(), column->height());
    QWidget::resizeEvent(event);
}
