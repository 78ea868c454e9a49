// MainWindowFixture: a MainWindow linked to a silent loopback driver service, and readers of its widgets.
#pragma once

#include "CommandHandler.h"
#include "LoopbackDriverService.h"
#include "MainWindow.h"
#include "MessageWidget.h"
#include "QStringPrinter.h"
#include "StatusWidget.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QStackedWidget>
#include <gtest/gtest.h>
#include <memory>

// Reaches the window's private members.
class MainWindowTestAccess
{
public:
    static CommandHandler& handler(MainWindow& window) { return window.commandHandler; }
    static OperationManager& operationManager(MainWindow& window) { return window.operationManager; }
    static PopupWidgetManager& popup(MainWindow& window) { return window.popupWidgetManager; }
    static GUI& gui(MainWindow& window) { return window.gui; }
    static const QString& trayToolTip(MainWindow& window) { return window.trayToolTip; }
};

class MainWindowFixture : public ::testing::Test
{
public:
    using TypeStates =
        std::vector<std::tuple<DriverReaderStateType::Type, DriverReaderState::State, const char*>>;

protected:
    void SetUp() override { createWindow(false, false); }
    void TearDown() override { endOperations(); }

    void createWindow(bool logonScreen, bool qrCode)
    {
        endOperations();
        window.reset();
        service = std::make_unique<LoopbackDriverService>();
        window = std::make_unique<MainWindow>(logonScreen, qrCode, service->port());
        window->show();
        handler = &MainWindowTestAccess::handler(*window);
        ASSERT_TRUE(service->waitForClient());
        // Wait for the link to settle, so that only the states a test emits reach the window from now on.
        ASSERT_TRUE(
            waitUntil([this] { return handler->getState().state == CommandHandler::StateDriverConnected; }));
    }

    void emitState(CommandHandler::State link, const TypeStates& types = {})
    {
        emitWithoutDrawing(link, types);
        drawState();
    }

    void emitWithoutDrawing(CommandHandler::State link, const TypeStates& types)
    {
        CommandHandler::FullState state;
        state.state = link;
        for (const auto& [type, value, message] : types)
            state.typeStates.set(type, value, message, 0);
        emit handler->state(state);
    }

    // The window draws the latest state when the event loop next turns.
    static void drawState() { QCoreApplication::processEvents(); }

    Operation* running() const { return MainWindowTestAccess::operationManager(*window).curOp(); }

    // Ends the running operation alone: one queued behind it starts.
    void endRunning()
    {
        if (Operation* op = running()) {
            op->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Operations keep references to window members that are destroyed before the operation manager, which
    // only schedules their deletion: end them while the window is whole, so no later event loop deletes them.
    void endOperations()
    {
        if (!window)
            return;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        while (Operation* op = MainWindowTestAccess::operationManager(*window).curOp()) {
            op->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    template <typename T = QWidget>
    T* widget(const char* name) const
    {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString labelText(const char* page, const char* label) const
    {
        return widget<QWidget>(page)->findChild<QLabel*>(QLatin1String(label))->text();
    }

    QWidget* currentPage(const char* stack) const { return widget<QStackedWidget>(stack)->currentWidget(); }

    static QImage image(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }
    static QImage image(const char* resource) { return image(QIcon(QLatin1String(resource))); }

    std::unique_ptr<LoopbackDriverService> service;
    std::unique_ptr<MainWindow> window;
    CommandHandler* handler = nullptr;
};
