/*
 * Tests how PopupWidgetManager moves the general stack to its popup page and back, and how it
 * builds the Apply and Cancel buttons from Opts. Each test gets a fresh form from FormFixture with
 * initUi already run, and a SlotRecorder whose first() and second() slots add their names to calls
 * in order. A show remembers the general page that was current before the popup opened, and a
 * plain hidePopup returns there once. The Opts cases check that each show rebuilds the buttons
 * from scratch, calls their connections in list order and reaches no receiver that has been
 * destroyed.
 */
#include "PopupWidgetManager.h"
#include "ApiError.h"
#include "FormFixture.h"
#include "SlotRecorder.h"

#include <QLabel>
#include <QPointer>

using Opts = PopupWidgetManager::Opts;

class PopupWidgetManagerTest : public FormFixture
{
protected:
    // The base fixture's ui is built before manager, which keeps a pointer to it, so initUi can
    // set up the popup pages here.
    PopupWidgetManagerTest() { manager.initUi(); }

    // The popup itself is one page of this stack (widgetGeneralPopup), so this shows whether a
    // popup is open.
    QWidget* general() const { return ui.widgetStackGeneral->currentWidget(); }

    PopupWidgetManager manager{&ui};
    SlotRecorder recorder;
};

TEST_F(PopupWidgetManagerTest, ShowRemembersTheFirstPageAndHideReturnsToIt)
{
    // Settings is current when the first popup opens, so Settings is the page to remember.
    ui.widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
    manager.showPopupStatus("Ждите", Opts());
    EXPECT_EQ(general(), ui.widgetGeneralPopup);
    EXPECT_EQ(ui.widgetStackPopup->currentWidget(), ui.widgetPopupStatus);

    // A second show while the popup is open only switches the inner stack; the remembered page
    // stays Settings, as the hide below shows.
    manager.showPopupMessage("Готово", "", nullptr, Opts());
    EXPECT_EQ(ui.widgetStackPopup->currentWidget(), ui.widgetPopupMessage);

    manager.hidePopup();
    EXPECT_EQ(general(), ui.widgetGeneralSettings);

    // Nothing remembered any more: the main page.
    ui.widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
    // The first hide cleared the remembered page, so a later hide does not return to Settings
    // again.
    manager.hidePopup();
    EXPECT_EQ(general(), ui.widgetGeneralMain);
}

TEST_F(PopupWidgetManagerTest, HideToATargetForgetsTheRememberedPage)
{
    ui.widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
    manager.showPopup(ui.widgetPopupQr, Opts());
    // An explicit target wins over the remembered Settings page and clears it; the next show then
    // remembers Main, so the plain hide returns to Main, not Settings.
    manager.hidePopup(ui.widgetGeneralMain);
    EXPECT_EQ(general(), ui.widgetGeneralMain);
    manager.showPopup(ui.widgetPopupQr, Opts());
    manager.hidePopup();
    EXPECT_EQ(general(), ui.widgetGeneralMain);
}

TEST_F(PopupWidgetManagerTest, Captions)
{
    // Pairs each ButtonText value with the caption the Cancel button gets; TextCustom without
    // customText gives an empty caption, and 8 and -1, outside the named values, give the
    // placeholder.
    const std::pair<int, QString> cases[] = {
        {PopupWidgetManager::TextApply, "Применить"},
        {PopupWidgetManager::TextCancel, "Отмена"},
        {PopupWidgetManager::TextOk, "OK"},
        {PopupWidgetManager::TextClose, "Закрыть"},
        {PopupWidgetManager::TextBack, "Назад"},
        {PopupWidgetManager::TextConfirm, "Подтвердить"},
        {PopupWidgetManager::TextDecline, "Отклонить"},
        {PopupWidgetManager::TextCustom, ""},
        {8, "???"},
        {-1, "???"},
    };
    for (const auto& [text, caption] : cases) {
        // Each round shows the same popup page again, so this also checks that the caption is set
        // anew on every show.
        manager.showPopup(ui.widgetPopupQr,
                          Opts().addButton(PopupWidgetManager::ButtonCancel,
                                           static_cast<PopupWidgetManager::ButtonText>(text), &recorder,
                                           SLOT(first())));
        // Streaming the value names the failing case in the report.
        EXPECT_EQ(ui.buttonPopupCancel->text(), caption) << text;
    }
}

TEST_F(PopupWidgetManagerTest, CustomCaption)
{
    Opts opts = Opts().addButton(PopupWidgetManager::ButtonApply, PopupWidgetManager::TextCustom, &recorder,
                                 SLOT(first()));
    // findButton gives the stored option, so setting customText after addButton changes what
    // showPopup reads.
    opts.findButton(PopupWidgetManager::ButtonApply)->customText = "Своя";
    manager.showPopup(ui.widgetPopupQr, opts);
    EXPECT_EQ(ui.buttonPopupApply->text(), "Своя");
}

TEST_F(PopupWidgetManagerTest, ButtonsAreRebuiltOnEveryShow)
{
    // isVisible is false under a hidden window, so the window must be shown for the buttons' own
    // visibility to count.
    window.show();
    // Apply gets two connections, and one click must call them in list order: second, then first.
    manager.showPopup(ui.widgetPopupQr,
                      Opts()
                          .addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextDecline,
                                     &recorder, SLOT(first()))
                          .addButton(PopupWidgetManager::ButtonApply, PopupWidgetManager::TextConfirm,
                                     {{&recorder, SLOT(second())}, {&recorder, SLOT(first())}}));
    EXPECT_TRUE(ui.buttonPopupApply->isVisible());
    EXPECT_TRUE(ui.buttonPopupCancel->isVisible());
    ui.buttonPopupApply->click();
    EXPECT_EQ(recorder.calls, QStringList({"second", "first"}));

    recorder.calls.clear();
    // A show with only Cancel must hide Apply and drop every connection of the earlier show.
    manager.showPopup(ui.widgetPopupQr,
                      Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk,
                                       &recorder, SLOT(second())));
    EXPECT_FALSE(ui.buttonPopupApply->isVisible());
    EXPECT_EQ(ui.buttonPopupCancel->text(), "OK");
    // click() still emits clicked on a hidden button, so the recorded calls prove that the old
    // Apply connections are gone.
    ui.buttonPopupApply->click();
    ui.buttonPopupCancel->click();
    EXPECT_EQ(recorder.calls, QStringList({"second"}));

    // With empty Opts both buttons are hidden.
    manager.showPopup(ui.widgetPopupQr, Opts());
    EXPECT_FALSE(ui.buttonPopupApply->isVisible());
    EXPECT_FALSE(ui.buttonPopupCancel->isVisible());
}

TEST_F(PopupWidgetManagerTest, OkCloseHidesThePopupFirst)
{
    // Allocated on the heap so that deleteLater can destroy it; the QPointer becomes null when
    // that happens.
    auto* operation = new SlotRecorder;
    QPointer<SlotRecorder> watch(operation);
    ui.widgetStackGeneral->setCurrentWidget(ui.widgetGeneralSettings);
    // Cancel's connections run in order: hidePopup first returns to Settings, then deleteLater
    // schedules the receiver's deletion.
    manager.showPopupMessage(
        "Ошибка", "", nullptr,
        Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk,
                         {{&manager, SLOT(hidePopup())}, {operation, SLOT(deleteLater())}}));
    ui.buttonPopupCancel->click();
    EXPECT_EQ(general(), ui.widgetGeneralSettings);
    // deleteLater only posts an event; delivering the pending DeferredDelete events destroys
    // operation here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());

    // The next show skips the handle whose receiver is gone and drops the other: a click calls nothing.
    manager.showPopup(ui.widgetPopupQr, Opts());
    EXPECT_TRUE(ui.buttonPopupCancel->isHidden());
    ui.buttonPopupCancel->click();
    // With no connection left, the click does not hide the popup, so the general stack stays on
    // the popup page.
    EXPECT_EQ(general(), ui.widgetGeneralPopup);
}

TEST_F(PopupWidgetManagerTest, ClickAfterTheReceiverIsDeletedCallsNothing)
{
    auto receiver = std::make_unique<SlotRecorder>();
    manager.showPopup(ui.widgetPopupQr,
                      Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk,
                                       receiver.get(), SLOT(first())));
    // Qt removes the connections of a destroyed QObject, so the click below reaches nothing.
    receiver.reset();
    ui.buttonPopupCancel->click();
    manager.showPopup(ui.widgetPopupQr,
                      Opts().addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk,
                                       &recorder, SLOT(first())));
    ui.buttonPopupCancel->click();
    // One call only: the destroyed receiver's slot was not reached, and the first show's
    // connection did not survive into the second.
    EXPECT_EQ(recorder.calls, QStringList({"first"}));
}

TEST(PopupOpts, AddButtonReplacesAndAppends)
{
    SlotRecorder recorder;
    Opts opts = Opts()
                    .addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextCancel, &recorder,
                               SLOT(first()))
                    .addButton(PopupWidgetManager::ButtonApply, PopupWidgetManager::TextApply, &recorder,
                               SLOT(first()));
    // The copy is taken before opts changes, so the checks below show what the two share.
    Opts copy = opts;
    // Adding a role that is already there replaces its entry rather than adding a second one: the
    // new text and a single connection.
    opts.addButton(PopupWidgetManager::ButtonCancel, PopupWidgetManager::TextOk, &recorder, SLOT(second()));
    const auto* cancel = opts.findButton(PopupWidgetManager::ButtonCancel);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text, PopupWidgetManager::TextOk);
    ASSERT_EQ(cancel->conns.size(), 1);
    // SLOT() puts a code digit before the signature, so the stored slot is "1second()".
    EXPECT_EQ(cancel->conns.front().slot, "1second()");
    // The copy kept its own list but shares the option objects.
    EXPECT_EQ(copy.findButton(PopupWidgetManager::ButtonCancel)->text, PopupWidgetManager::TextCancel);
    EXPECT_EQ(copy.findButton(PopupWidgetManager::ButtonApply),
              opts.findButton(PopupWidgetManager::ButtonApply));

    opts.removeButton(PopupWidgetManager::ButtonApply);
    EXPECT_EQ(opts.findButton(PopupWidgetManager::ButtonApply), nullptr);
    // Removing an absent role again is harmless and leaves the other buttons in place.
    opts.removeButton(PopupWidgetManager::ButtonApply);
    EXPECT_NE(opts.findButton(PopupWidgetManager::ButtonCancel), nullptr);
}
