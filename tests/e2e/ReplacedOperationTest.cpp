// A configuration loading whose question box is open, replaced by an operation that the driver starts: a
// mobile device's registration request, or the reader turning "readerNotActivated". The panel lives on,
// sends nothing for the loading, and the replacing operation does its work.
#include "E2eTest.h"
#include "ProcessEnd.h"

#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

class ReplacedOperation : public E2eTest
{
protected:
    // No tray: the roads go through the window alone, and no tooltip is taken for the box.
    void SetUp() override { startDisplay(Tray::None); }

    // The driver works with cloud-sim; a file for the same server is chosen on the settings page, so the
    // question box opens. The box's window, or empty.
    QString openQuestion(const QStringList& cloudOptions)
    {
        startPeers(cloudOptions);
        if (HasFatalFailure())
            return QString();
        panel = startPanelWithStates({});
        if (!panel)
            return QString();
        const QString path = writeConfig("same-server.cfg", cloud->url());
        clickMainWindow(SettingsButton);
        if (!chooseConfigFile(path))
            return QString();
        // A message box without a title: its window carries the program's name.
        return session.topLevelWindow("TavrinManager", "TavrinManager");
    }

    // Answers "Сохранить" (the focused button) should the box still be open; the panel must live on and
    // send no "setConfig".
    void checkTheLoadingGone()
    {
        const QString box = session.topLevelWindow("TavrinManager", "TavrinManager", 0);
        if (!box.isEmpty())
            session.keysToWindow(box, {"key", "Return"});
        EXPECT_TRUE(box.isEmpty()) << "the replaced loading's question is still open";
        EXPECT_FALSE(session.waitForOutput(session.driverSimProcess(), "\"setConfig\"", 2000));
        ASSERT_FALSE(panel->waitForFinished(500))
            << howItEnded(*panel).toStdString()
            << "; its standard error: " << session.errors(panel).toStdString();
    }

    QProcess* panel = nullptr;
};

} // namespace

TEST_F(ReplacedOperation, ARegistrationRequestReplacesTheLoading)
{
    ASSERT_FALSE(openQuestion({}).isEmpty()) << "no question box";

    session.driverControl("event register Pixel 7");
    ASSERT_TRUE(showsColourOf(PopupPicture, "remote_device.png", 0.1));
    session.saveScreenshot("e2e_replaced_by_registration");
    ASSERT_NO_FATAL_FAILURE(checkTheLoadingGone());

    const QJsonObject command = answerPopup(PopupApplyButton, "registerRemoteDevice");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("accept"), true);
    EXPECT_EQ(command.value("displayName").toString(), "Pixel 7");
    EXPECT_TRUE(driverCommands("setConfig").isEmpty());
}

TEST_F(ReplacedOperation, TheReaderTurningNotActivatedReplacesTheLoading)
{
    ASSERT_FALSE(openQuestion({"--login", "account-7", "--password", "account-secret"}).isEmpty())
        << "no question box";

    session.driverControl("state reader readerNotActivated");
    const QJsonObject command = driverCommand("activateReader");
    ASSERT_FALSE(command.isEmpty()) << session.output(panel).toStdString();
    EXPECT_EQ(command.value("login").toString(), "account-7");
    EXPECT_EQ(command.value("password").toString(), "account-secret");
    ASSERT_NO_FATAL_FAILURE(checkTheLoadingGone());
}
