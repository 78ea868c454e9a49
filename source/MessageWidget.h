// MessageWidget: an optional icon beside a large message line and a smaller sub-message; also presents an
// ApiError.
#pragma once

#include <QWidget>
#include <memory>

class ApiError;
class QIcon;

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::MessageWidget> ui;
};
