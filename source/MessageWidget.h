// MessageWidget: an optional icon beside a message line and a sub-message; also presents an ApiError.
#pragma once

#include <QWidget>
#include <memory>

class ApiError;
class QIcon;
class QLabel;

namespace Ui {
class MessageWidget;
}

class MessageWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MessageWidget(QWidget* parent = nullptr);
    ~MessageWidget() override;

    // A null icon hides the icon label.
    void setMessage(const QString& message, const QString& subMessage, QIcon* icon);
    void setApiError(const QString& message, const ApiError& error, QIcon* icon);

    // Fills a message line, a sub-message and an icon label laid out as this widget's are (the support
    // dialog's message page has the same three labels); a null icon hides the icon label.
    static void showOnLabels(QLabel& text, QLabel& subText, QLabel& iconLabel, const QString& message,
                             const QString& subMessage, QIcon* icon);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::MessageWidget> ui;
};
