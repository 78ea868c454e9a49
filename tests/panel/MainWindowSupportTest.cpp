/*
 * Checks that choosing to save logs opens one support dialog at a time, as a top-level, non-modal
 * window. Asking again while that dialog is hidden shows the same one again. Once it has been
 * closed and destroyed, the next request builds a new dialog that starts on its file-choice page.
 * supportDialogs() scans all top-level widgets, so each count covers every open support dialog,
 * whoever created it.
 */
#include "MainWindowFixture.h"
#include "SupportDialog.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

class MainWindowSupport : public MainWindowFixture
{
protected:
    // Calling the slot by its name through the meta-object reaches it without it being public API
    // of the window.
    void chooseSaveLogs() { QMetaObject::invokeMethod(window.get(), "onSupport"); }

    static std::vector<SupportDialog*> supportDialogs()
    {
        std::vector<SupportDialog*> dialogs;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<SupportDialog*>(widget))
                dialogs.push_back(dialog);
        return dialogs;
    }
};

TEST_F(MainWindowSupport, OneDialogAtATimeAndAFreshOneAfterClosing)
{
    chooseSaveLogs();
    ASSERT_EQ(supportDialogs().size(), 1u);
    QPointer<SupportDialog> first = supportDialogs().front();
    EXPECT_TRUE(first->isVisible());
    // No parent means the dialog is its own window rather than a child of the main window.
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_FALSE(first->isModal());

    first->hide();
    chooseSaveLogs();
    // The second request must reuse the hidden dialog: the list still holds exactly the first
    // pointer, now visible again.
    EXPECT_EQ(supportDialogs(), std::vector<SupportDialog*>{first.data()});
    EXPECT_TRUE(first->isVisible());

    // Move the first dialog off its choice page, so that the next one can be told apart from it.
    QMetaObject::invokeMethod(first.data(), "showMessage", Q_ARG(QString, QString()),
                              Q_ARG(QString, QString()), Q_ARG(QIcon*, nullptr));
    first->close();
    // The QPointer turns null only when the dialog object is destroyed; qWaitFor keeps the event
    // loop running so that destruction after close can happen.
    ASSERT_TRUE(QTest::qWaitFor([&first] { return first.isNull(); }));

    chooseSaveLogs();
    ASSERT_EQ(supportDialogs().size(), 1u);
    SupportDialog* second = supportDialogs().front();
    // A dialog on its output-file page proves it is a new one, since the first was moved to its
    // message page.
    EXPECT_EQ(second->findChild<QStackedWidget*>(QStringLiteral("widgetStackContent"))->currentWidget(),
              second->findChild<QWidget*>(QStringLiteral("widgetSelectOutputFile")));
    second->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return supportDialogs().empty(); }));
}

} // namespace
