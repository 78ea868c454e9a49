// PopupWidgetManager: switches the main window to a popup page and back, and sets up the two popup buttons.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ApiError;
class QIcon;
class QPushButton;
class QWidget;

namespace Ui {
class MainWindow;
}

class PopupWidgetManager : public QObject
{
    Q_OBJECT

public:
    enum ButtonType
    {
        ButtonApply = 1,
        ButtonCancel = 2,
    };

    // Any other value is shown as "???".
    enum ButtonText : int
    {
        TextCustom = 0,
        TextApply = 1,
        TextCancel = 2,
        TextOk = 3,
        TextClose = 4,
        TextBack = 5,
        TextConfirm = 6,
        TextDecline = 7,
    };

    // One connection of a button's clicked(): the receiver and its slot as SLOT() spells it ("1hidePopup()").
    struct ButtonConn
    {
        ButtonConn(QObject* receiver, const char* slot);

        QObject* receiver;
        std::string slot;
    };

    // One popup option; options are told apart by their dynamic type.
    struct Opt
    {
        virtual ~Opt() = default;
    };

    struct OptButton : Opt
    {
        OptButton(ButtonType type, ButtonText text, QObject* receiver, const char* slot);
        OptButton(ButtonType type, ButtonText text, std::initializer_list<ButtonConn> conns);

        ButtonType type;
        ButtonText text;
        QString customText;
        QList<ButtonConn> conns;
    };

    // The options of one popup. Copies share the option objects.
    class Opts
    {
    public:
        Opts() = default;

        // Replaces any option of the same type and returns a copy, so that calls chain on a temporary.
        Opts addButton(ButtonType type, ButtonText text, QObject* receiver, const char* slot);
        Opts addButton(ButtonType type, ButtonText text, std::initializer_list<ButtonConn> conns);
        void removeButton(ButtonType type);
        OptButton* findButton(ButtonType type) const;

    private:
        std::vector<std::shared_ptr<Opt>> opts;
    };

    explicit PopupWidgetManager(Ui::MainWindow* ui);

    void initUi();

    void showPopup(QWidget* page, const Opts& opts);
    void showPopupMessage(QString text, QString subText, QIcon* icon, const Opts& opts);
    void showPopupApiError(QString text, const ApiError& error, QIcon* icon, const Opts& opts);
    void showPopupStatus(QString text, const Opts& opts);

    Ui::MainWindow* mainUi();

public slots:
    void hidePopup();
    // Shows target, else the page shown before the popup, else the main page.
    void hidePopup(QWidget* target);

private:
    struct PopupButton
    {
        explicit PopupButton(QPushButton* button);

        QPushButton* button;
        QList<QMetaObject::Connection> connections;
    };

    void showButton(ButtonType type, const Opts& opts);

    Ui::MainWindow* ui;
    QWidget* prevPage = nullptr;
    std::map<ButtonType, std::shared_ptr<PopupButton>> buttons;
};
