/*
 * Checks the Ui::MainWindow form on its own through FormFixture, which provides the form `ui` and
 * its `window`. It checks the starting page of each stacked widget and the page order in every
 * stack. It also checks the form's size, title and button states, and the setup of the settings
 * button, the proxy radios, the transport list and the image labels. These are the form's own
 * defaults; MainWindow changes several of them, such as the title and the main page, once it runs.
 */
#include "FormFixture.h"

#include <QAbstractItemView>

using MainWindowForm = FormFixture;

TEST_F(MainWindowForm, InitialPagesAndStates)
{
    EXPECT_EQ(ui.widgetStackGeneral->currentWidget(), ui.widgetGeneralMain);
    EXPECT_EQ(ui.widgetStackMain->currentWidget(), ui.widgetContentTransport);
    EXPECT_EQ(ui.widgetStackTransport->currentWidget(), ui.widgetContentTransportWsClient);
    EXPECT_EQ(ui.widgetStackWsClient->currentWidget(), ui.widgetWsClientNorm);
    EXPECT_EQ(ui.widgetStackWsServer->currentWidget(), ui.widgetWsServerNone);
    EXPECT_EQ(ui.widgetStackPopup->currentWidget(), ui.widgetPopupRegisterRemoteDevice);
    // The form's own title; MainWindow replaces it, as the command tests show.
    EXPECT_EQ(window.windowTitle(), "MainWindow");
    EXPECT_EQ(window.size(), QSize(533, 362));
    // Only the state page's configuration button starts enabled; the other two wait for a change.
    EXPECT_FALSE(ui.buttonSetConfig->isEnabled());
    EXPECT_FALSE(ui.buttonSettingsApply->isEnabled());
    EXPECT_TRUE(ui.buttonStateSetConfig->isEnabled());
    // No proxy radio starts checked.
    EXPECT_FALSE(ui.radioProxyOff->isChecked());
    EXPECT_FALSE(ui.radioProxySystem->isChecked());
}

TEST_F(MainWindowForm, PageOrderOfTheStacks)
{
    // Each page list gives the stack's pages in index order.
    const std::vector<std::pair<QStackedWidget*, std::vector<QWidget*>>> stacks = {
        {ui.widgetStackGeneral, {ui.widgetGeneralMain, ui.widgetGeneralSettings, ui.widgetGeneralPopup}},
        {ui.widgetStackMain,
         {ui.widgetContentTransport, ui.widgetDriverNotConfigured, ui.widgetDriverNotActivated,
          ui.widgetMainMessage, ui.widgetMainStatus}},
        {ui.widgetStackTransport,
         {ui.widgetContentTransportNone, ui.widgetContentTransportWsClient,
          ui.widgetContentTransportWsServer}},
        {ui.widgetStackWsClient, {ui.widgetWsClientNone, ui.widgetWsClientMessage, ui.widgetWsClientNorm}},
        {ui.widgetStackWsServer, {ui.widgetWsServerNone, ui.widgetWsServerMessage, ui.widgetWsServerNorm}},
        {ui.widgetStackPopup,
         {ui.widgetPopupMessage, ui.widgetPopupStatus, ui.widgetPopupQr, ui.widgetPopupRegisterRemoteDevice}},
    };
    for (const auto& [stack, pages] : stacks) {
        // The count is asserted first so that the index loop never reads past the listed pages.
        ASSERT_EQ(stack->count(), static_cast<int>(pages.size())) << stack->objectName().toStdString();
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(stack->widget(static_cast<int>(i)), pages[i]) << stack->objectName().toStdString();
    }
}

TEST(MainWindowFormName, AWindowThatHasANameKeepsIt)
{
    QMainWindow window;
    window.setObjectName("named");
    Ui::MainWindow ui;
    // setupUi sets its own object name only when the window has none.
    ui.setupUi(&window);
    EXPECT_EQ(window.objectName(), "named");
}

TEST_F(MainWindowForm, SettingsButtonShowsOnlyItsIcon)
{
    EXPECT_TRUE(ui.buttonSettings->text().isEmpty());
    EXPECT_FALSE(ui.buttonSettings->icon().isNull());
    EXPECT_EQ(ui.buttonSettings->toolTip(), "Настройки");
}

TEST_F(MainWindowForm, ProxyRadiosAreStackedAndExclusive)
{
    EXPECT_EQ(ui.radioProxyOff->text(), "Без прокси");
    // Off sits above System.
    EXPECT_LT(ui.radioProxyOff->y(), ui.radioProxySystem->y());
    ui.radioProxyOff->setChecked(true);
    // The radios are auto-exclusive, so checking System unchecks Off.
    ui.radioProxySystem->setChecked(true);
    EXPECT_FALSE(ui.radioProxyOff->isChecked());
}

TEST_F(MainWindowForm, TransportListNeverEditsNorScrollsSideways)
{
    EXPECT_EQ(ui.listViewTransports->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(ui.listViewTransports->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(ui.listViewTransports->wordWrap());
    EXPECT_EQ(ui.listViewTransports->iconSize(), QSize(32, 32));
}

TEST_F(MainWindowForm, ImagesAreLoadedFromTheResources)
{
    // The three labels must each show a 120 by 120 resource image, scaled to fit.
    for (QLabel* label : {ui.labe_4, ui.labe_5, ui.label_16}) {
        ASSERT_FALSE(label->pixmap(Qt::ReturnByValue).isNull()) << label->objectName().toStdString();
        EXPECT_EQ(label->pixmap(Qt::ReturnByValue).size(), QSize(120, 120))
            << label->objectName().toStdString();
        EXPECT_TRUE(label->hasScaledContents());
    }
    // AutoText lets Qt choose plain or rich text from the content.
    EXPECT_EQ(ui.labelRRDSubMessage->textFormat(), Qt::AutoText);
}
