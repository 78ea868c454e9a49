/*
 * Drives the support-log dialog only through its widgets, which are looked up by object name, and
 * through the modal file dialog that each choice opens. The fixture loads the GUI resources,
 * builds the dialog with them and shows it. Each test then walks the stacked pages: choosing the
 * output file, the progress page once Next is clicked, and the message page the writer leads to.
 * Answers to the file dialog are registered before the click that opens it.
 */
#include "SupportDialog.h"
#include "GUI.h"
#include "ModalAnswer.h"
#include "Screenshot.h"
#include "SupportArchiveFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <limits>

namespace {

// Answers the save-file dialog that the next click opens: chooses `path`, or cancels when it is empty.
void answerFileDialog(QObject* context, const QString& path)
{
    whenModalOpens<QFileDialog>(context, [path](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Выбор файла"));
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Фалы архива (*.zip)")});
        chooseFile(dialog, path);
    });
}

class SupportDialogTest : public testing::Test
{
protected:
    // The comma expression makes gui.load() run before the dialog is built from gui. This works
    // because gui and folders are declared before dialog, so they are constructed first.
    SupportDialogTest() : dialog((gui.load(), gui), nullptr) { dialog.show(); }

    // A missing widget is recorded as a non-fatal failure naming it. The null pointer is still
    // returned to the caller.
    template <typename T>
    T* child(const char* name)
    {
        T* widget = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QWidget* currentPage() { return child<QStackedWidget>("widgetStackContent")->currentWidget(); }
    QPushButton* next() { return child<QPushButton>("buttonNext"); }
    QPushButton* cancel() { return child<QPushButton>("buttonCancel"); }

    // The answer has to be registered before the click, because the click is what opens the modal
    // file dialog.
    void chooseFile(const QString& path)
    {
        answerFileDialog(&dialog, path);
        QTest::mouseClick(child<QPushButton>("buttonSelectOutputFile"), Qt::LeftButton);
    }

    // The page comes once the writer's save is done, which takes what the machine makes of it: no bound of
    // the test's own, ctest's per-test timeout is the bound.
    bool waitForMessagePage()
    {
        return QTest::qWaitFor([this] { return currentPage() == child<QWidget>("widgetMessage"); },
                               std::numeric_limits<int>::max());
    }

    // On the message page Next is hidden, and Cancel stays enabled with its caption changed, so it
    // is the one way out.
    void expectMessagePage(const QString& message, const QString& subMessage)
    {
        EXPECT_EQ(child<QLabel>("labelMessageText")->text().toStdString(), message.toStdString());
        EXPECT_EQ(child<QLabel>("labelMessageSubText")->text().toStdString(), subMessage.toStdString());
        EXPECT_TRUE(child<QLabel>("labelMessageIcon")->isVisible());
        EXPECT_FALSE(next()->isVisible());
        EXPECT_TRUE(cancel()->isEnabled());
        EXPECT_EQ(cancel()->text(), QStringLiteral("Закрыть"));
    }

    GUI gui;
    SupportFolders folders;
    SupportDialog dialog;
};

// Equal minimum and maximum sizes keep the dialog at a fixed size. The only title-bar button is
// the close button.
TEST_F(SupportDialogTest, OpensOnTheFileChoice)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Сохранение логов"));
    EXPECT_EQ(dialog.size(), QSize(411, 309));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                         Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(currentPage(), child<QWidget>("widgetSelectOutputFile"));
    EXPECT_FALSE(next()->isEnabled());
    EXPECT_EQ(next()->text(), QStringLiteral("Далее >"));
    EXPECT_EQ(cancel()->text(), QStringLiteral("Отмена"));
    EXPECT_TRUE(child<QLineEdit>("editOutputFile")->isReadOnly());
    saveScreenshot(dialog, QStringLiteral("support-choose-file"));
}

// An empty path cancels the file dialog, and a cancelled choice leaves the edit and the Next
// button as they were. Of two accepted choices, only the second shows in the edit.
TEST_F(SupportDialogTest, CancelledChoiceChangesNothingAndTheLastChoiceCounts)
{
    chooseFile(QString());
    EXPECT_FALSE(next()->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("editOutputFile")->text().isEmpty());

    chooseFile(folders.out() + QStringLiteral("/first.zip"));
    const QString second = folders.out() + QStringLiteral("/second.zip");
    chooseFile(second);
    EXPECT_TRUE(next()->isEnabled());
    EXPECT_EQ(child<QLineEdit>("editOutputFile")->text().toStdString(), second.toStdString());
    chooseFile(QString());
    EXPECT_EQ(child<QLineEdit>("editOutputFile")->text().toStdString(), second.toStdString());
}

// The spy is attached before anything happens, so any close during the write would be counted.
TEST_F(SupportDialogTest, WritesTheArchiveWithoutClosingAndShowsSuccess)
{
    QSignalSpy finished(&dialog, &QDialog::finished);
    chooseFile(folders.output());
    QTest::mouseClick(next(), Qt::LeftButton);

    // The writer reports through the event loop, so the progress page stays up as long as no events are
    // processed here, however fast the writer is.
    EXPECT_EQ(currentPage(), child<QWidget>("widgetProcessing"));
    EXPECT_FALSE(next()->isEnabled());
    EXPECT_FALSE(cancel()->isEnabled());
    // Escape and close() are both tried while the writer runs. Neither hides the dialog or emits
    // finished.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);
    QDir().mkpath(QStringLiteral("screenshots"));
    dialog.grab().save(QStringLiteral("screenshots/support-writing.png"));

    ASSERT_TRUE(waitForMessagePage());
    expectMessagePage(QStringLiteral("Логи успешно сохранены"), QString());
    // The archive's first entry is info.txt.
    EXPECT_EQ(entryNames(readArchive(folders.output())).front(), QStringLiteral("info.txt"));
    saveScreenshot(dialog, QStringLiteral("support-success"));

    QTest::mouseClick(cancel(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

// The output is placed under a folder that the fixture does not create, so the writer cannot
// create the file. The message then names that full path.
TEST_F(SupportDialogTest, ShowsTheWritersFailureAndOnlyCloses)
{
    const QString output = folders.out() + QStringLiteral("/missing/OrvantaLogs.zip");
    chooseFile(output);
    QTest::mouseClick(next(), Qt::LeftButton);
    ASSERT_TRUE(waitForMessagePage());
    expectMessagePage(QStringLiteral("Не удалось создать файл"),
                      QStringLiteral("Не удалось создать файл: ") + output);
    EXPECT_EQ(child<QLabel>("labelMessageIcon")->pixmap(Qt::ReturnByValue).toImage(),
              gui.error->pixmap(QSize(50, 50)).toImage());
    saveScreenshot(dialog, QStringLiteral("support-failure"));

    // The spy starts only after the message page is up, so it counts just the close that Escape
    // causes.
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

// showMessage is called by name through the meta-object, which needs it to be invokable. A null
// icon pointer hides the icon label.
TEST_F(SupportDialogTest, MessageWithoutIconHidesTheIcon)
{
    QMetaObject::invokeMethod(&dialog, "showMessage", Q_ARG(QString, QStringLiteral("Текст")),
                              Q_ARG(QString, QStringLiteral("Подробности")), Q_ARG(QIcon*, nullptr));
    EXPECT_EQ(currentPage(), child<QWidget>("widgetMessage"));
    EXPECT_FALSE(child<QLabel>("labelMessageIcon")->isVisible());
    EXPECT_EQ(child<QLabel>("labelMessageText")->text(), QStringLiteral("Текст"));
}

// On the first page Escape closes the dialog and emits finished exactly once.
TEST_F(SupportDialogTest, EscapeClosesWhileChoosing)
{
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

} // namespace
