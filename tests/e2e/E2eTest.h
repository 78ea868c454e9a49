// E2eTest: the set-up that every end-to-end road shares: the session's display (with a tray unless a road
// brings its own), the simulated driver, optionally cloud-sim over HTTPS, and what the roads read back.
#pragma once

#include "CloudSim.h"
#include "E2eSession.h"

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class E2eTest : public ::testing::Test
{
protected:
    static const QString WindowTitle;
    // The state line of every state change that reached the window with the driver's states known.
    static const QString StateKnown;

    enum class Tray
    {
        None,
        Running
    };

    // Skips with the reason where the session cannot run; starts the display, and the tray when asked.
    void startDisplay(Tray tray);
    // The same, then driver-sim with its default configuration.
    void startDisplayAndDriverSim(Tray tray);
    // cloud-sim over HTTPS, and driver-sim with a configuration whose API address is cloud-sim's.
    void startPeers(const QStringList& cloudOptions, const QStringList& driverOptions = {});
    // Writes a driver configuration for that API address into the session's folder; its path.
    QString writeConfig(const QString& name, const QString& apiAddress);

    // Starts the control panel and waits until the driver's states reached its window.
    QProcess* startPanelWithStates(const QStringList& arguments);
    // The commands of that name that driver-sim logged so far, in order.
    QList<QJsonObject> driverCommands(const QString& cmd);
    // The first command of that name that driver-sim logged, waiting for it; empty when none came (a
    // driver-sim that ends first fails the test).
    QJsonObject driverCommand(const QString& cmd, int timeoutMs = 15000);
    // Waits until the panel has reported that tooltip (the window title, ". " and the text, or the title
    // alone for an empty text) as its last one; a panel that ends first fails the test.
    bool waitForToolTip(QProcess* panel, const QString& text, int timeoutMs = 15000);

    // The main window's id; the test fails when it is not visible.
    QString mainWindow();
    // Places in the main window (no window manager, so no frame), from the form's geometry: the page, the
    // picture of the transport's page, the settings button, the popup's picture and its two buttons, and the
    // settings page's configuration button under its title.
    static const QRect MainPage;
    static const QRect TransportPicture;
    static const QRect SettingsButton;
    static const QRect PopupPicture;
    static const QRect PopupApplyButton;
    static const QRect PopupCancelButton;
    static const QRect SetConfigButton;

    // Clicks the centre of a widget given by its rectangle in the main window.
    void clickMainWindow(const QRect& widget);
    // On the settings page: types the path into the configuration file chooser and confirms it.
    ::testing::AssertionResult chooseConfigFile(const QString& path);
    // Once the registration question is drawn, clicks a popup button; the command that driver-sim then
    // receives, or empty.
    QJsonObject answerPopup(const QRect& button, const QString& cmd);
    // Waits until the window's picture holds; the last picture taken stays in `lastCapture`.
    bool waitForPicture(const QString& windowId, const std::function<bool(const QImage&)>& holds,
                        int timeoutMs = 10000);

    // Waits until the main window shows the main colour of an image resource over that share of the region.
    ::testing::AssertionResult showsColourOf(const QRect& region, const QString& imageName, double share);

    // The share of the region's pixels that are close to the colour.
    static double colourShare(const QImage& image, const QRect& region, const QColor& colour);
    // The colour that most of an image resource's opaque pixels have (e.g. "state_err.png").
    static QColor dominantColour(const QString& imageName);
    // Of the five tray icons, the name of the one whose colour the image shows most.
    static QString trayIconShown(const QImage& image);

    E2eSession session;
    std::unique_ptr<CloudSim> cloud;
    QImage lastCapture;
};
