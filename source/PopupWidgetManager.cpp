/*
 * Implements the popup options as a list of shared option objects holding at most one button per
 * type. It also implements the manager that puts a page on the popup stack, shows the general
 * popup page, and wires the Apply and Cancel buttons to the receivers the options name. showPopup
 * remembers the page it covered so that hidePopup can return there. initUi must run before any
 * popup is shown, because until then no button is known and showButton does nothing.
 */
#include "PopupWidgetManager.h"

#include "ApiError.h"
#include "ui_MainWindow.h"

#include <algorithm>

PopupWidgetManager::ButtonConn::ButtonConn(QObject* receiver, const char* slot)
    : receiver(receiver), slot(slot)
{}

PopupWidgetManager::OptButton::OptButton(ButtonType type, ButtonText text, QObject* receiver,
                                         const char* slot)
    : OptButton(type, text, {ButtonConn(receiver, slot)})
{}

PopupWidgetManager::OptButton::OptButton(ButtonType type, ButtonText text,
                                         std::initializer_list<ButtonConn> conns)
    : type(type), text(text), conns(conns)
{}

PopupWidgetManager::Opts PopupWidgetManager::Opts::addButton(ButtonType type, ButtonText text,
                                                             QObject* receiver, const char* slot)
{
    // Dropping the old option first keeps one button per type, since findButton returns only the
    // first match and would hide a newer duplicate.
    removeButton(type);
    opts.push_back(std::make_shared<OptButton>(type, text, receiver, slot));
    return *this;
}

PopupWidgetManager::Opts PopupWidgetManager::Opts::addButton(ButtonType type, ButtonText text,
                                                             std::initializer_list<ButtonConn> conns)
{
    removeButton(type);
    opts.push_back(std::make_shared<OptButton>(type, text, conns));
    return *this;
}

void PopupWidgetManager::Opts::removeButton(ButtonType type)
{
    const auto it = std::find_if(opts.begin(), opts.end(), [type](const std::shared_ptr<Opt>& opt) {
        // Only button options carry a type, so options of other kinds are passed over.
        const auto* button = dynamic_cast<const OptButton*>(opt.get());
        return button && button->type == type;
    });
    if (it != opts.end())
        opts.erase(it);
}

PopupWidgetManager::OptButton* PopupWidgetManager::Opts::findButton(ButtonType type) const
{
    for (const auto& opt : opts) {
        auto* button = dynamic_cast<OptButton*>(opt.get());
        if (button && button->type == type)
            return button;
    }
    return nullptr;
}

PopupWidgetManager::PopupButton::PopupButton(QPushButton* button) : button(button) {}

PopupWidgetManager::PopupWidgetManager(Ui::MainWindow* ui) : ui(ui) {}

void PopupWidgetManager::initUi()
{
    // Only these two buttons exist, and showButton skips any type without an entry here.
    buttons[ButtonApply] = std::make_shared<PopupButton>(ui->buttonPopupApply);
    buttons[ButtonCancel] = std::make_shared<PopupButton>(ui->buttonPopupCancel);
}

void PopupWidgetManager::showPopup(QWidget* page, const Opts& opts)
{
    QWidget* current = ui->widgetStackGeneral->currentWidget();
    // A popup shown over a popup keeps the page from before the first one, so hidePopup still
    // returns there.
    if (current && current != ui->widgetGeneralPopup)
        prevPage = current;
    ui->widgetStackPopup->setCurrentWidget(page);
    ui->widgetStackGeneral->setCurrentWidget(ui->widgetGeneralPopup);
    // Both buttons are set every time, and a button the options lack is hidden, so none stays
    // visible or wired from an earlier popup.
    showButton(ButtonApply, opts);
    showButton(ButtonCancel, opts);
}

void PopupWidgetManager::showPopupMessage(QString text, QString subText, QIcon* icon, const Opts& opts)
{
    ui->widgetPopupMessage->setMessage(text, subText, icon);
    showPopup(ui->widgetPopupMessage, opts);
}

void PopupWidgetManager::showPopupApiError(QString text, const ApiError& error, QIcon* icon, const Opts& opts)
{
    ui->widgetPopupMessage->setApiError(text, error, icon);
    showPopup(ui->widgetPopupMessage, opts);
}

void PopupWidgetManager::showPopupStatus(QString text, const Opts& opts)
{
    ui->widgetPopupStatus->setStatus(text);
    showPopup(ui->widgetPopupStatus, opts);
}

Ui::MainWindow* PopupWidgetManager::mainUi()
{
    return ui;
}

void PopupWidgetManager::hidePopup()
{
    hidePopup(nullptr);
}

void PopupWidgetManager::hidePopup(QWidget* target)
{
    QWidget* destination = target ? target : prevPage ? prevPage : ui->widgetGeneralMain;
    ui->widgetStackGeneral->setCurrentWidget(destination);
    // Cleared so that a later hide with no showPopup in between goes to the main page, not to a
    // stale one.
    prevPage = nullptr;
}

void PopupWidgetManager::showButton(ButtonType type, const Opts& opts)
{
    const auto entry = buttons.find(type);
    if (entry == buttons.end())
        return;
    PopupButton& popupButton = *entry->second;

    // The previous popup's connections are cut first; otherwise a click would also reach the
    // receivers of every earlier popup shown on this button.
    for (const QMetaObject::Connection& connection : popupButton.connections)
        if (connection)
            QObject::disconnect(connection);
    popupButton.connections.clear();

    const OptButton* opt = opts.findButton(type);
    if (!opt) {
        popupButton.button->hide();
        return;
    }

    switch (opt->text) {
    case TextCustom:
        popupButton.button->setText(opt->customText);
        break;
    case TextApply:
        popupButton.button->setText(tr("Применить"));
        break;
    case TextCancel:
        popupButton.button->setText(tr("Отмена"));
        break;
    case TextOk:
        popupButton.button->setText(tr("OK"));
        break;
    case TextClose:
        popupButton.button->setText(tr("Закрыть"));
        break;
    case TextBack:
        popupButton.button->setText(tr("Назад"));
        break;
    case TextConfirm:
        popupButton.button->setText(tr("Подтвердить"));
        break;
    case TextDecline:
        popupButton.button->setText(tr("Отклонить"));
        break;
    default:
        popupButton.button->setText(tr("???"));
        break;
    }

    for (const ButtonConn& conn : opt->conns)
        popupButton.connections.append(QObject::connect(popupButton.button, "2clicked()", conn.receiver,
                                                        conn.slot.c_str(), Qt::AutoConnection));
    popupButton.button->show();
}
