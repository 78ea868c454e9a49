// StatusWidget: one centred progress text, shown as a page of the main window's stacks.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class StatusWidget;
}

class StatusWidget : public QWidget
{
    Q_OBJECT

public:
    explicit StatusWidget(QWidget* parent = nullptr);
    ~StatusWidget() override;

    void setStatus(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::StatusWidget> ui;
};
