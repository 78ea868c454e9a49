/*
 * Checks MessageWidget and StatusWidget on their own. The tests cover the placeholder texts they
 * show before any call, how a null icon hides the icon label, how setApiError builds the sub-text
 * from an ApiError, and the geometry set when a resize event arrives. Labels are looked up by
 * object name, so renaming them in the form breaks these tests.
 */
#include "MessageWidget.h"
#include "ApiError.h"
#include "GUI.h"
#include "StatusWidget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>
#include <gtest/gtest.h>

namespace {

// Returns nullptr when no such child exists; the tests dereference the result directly.
QLabel* label(QWidget& widget, const char* name)
{
    return widget.findChild<QLabel*>(QLatin1String(name));
}

} // namespace

TEST(MessageWidget, ShowsPlaceholdersUntilFirstCall)
{
    MessageWidget message;
    StatusWidget status;
    EXPECT_EQ(label(message, "labelMessageText")->text(), "message");
    EXPECT_EQ(label(message, "labelMessageSubText")->text(), "sub message");
    EXPECT_EQ(label(message, "labelMessageIcon")->text(), "message icon");
    EXPECT_EQ(label(status, "labelStatusText")->text(), "status");
}

TEST(MessageWidget, NullIconHidesTheIconAndALaterIconShowsIt)
{
    GUI gui;
    // Loading the GUI provides the icons, such as gui.ok, that the second call passes in.
    gui.load();
    MessageWidget widget;
    // Shown first, because isVisible() is true only when the label and all its ancestors are
    // shown.
    widget.show();
    QLabel* icon = label(widget, "labelMessageIcon");

    widget.setMessage("Текст", "Подробности", nullptr);
    EXPECT_EQ(label(widget, "labelMessageText")->text(), "Текст");
    EXPECT_EQ(label(widget, "labelMessageSubText")->text(), "Подробности");
    EXPECT_FALSE(icon->isVisible());

    widget.setMessage("a", "b", gui.ok.get());
    EXPECT_TRUE(icon->isVisible());
    ASSERT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
    // The icon is expected to be drawn at the label's current size.
    EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), gui.ok->pixmap(icon->size()).toImage());
}

TEST(MessageWidget, ApiErrorSubMessage)
{
    struct Case
    {
        ApiError error;
        QString subMessage;
    };
    ApiError requestFailed(true);
    requestFailed.message = "Connection refused";
    // Four cases: a text-only error shows its text as is; a failed request shows a fixed line, a
    // newline and its message; an empty message still leaves the newline; a default error leaves
    // the sub-text empty.
    const Case cases[] = {
        {ApiError(QStringLiteral("Статус: занято")), "Статус: занято"},
        {requestFailed, "Ошибка выполнения запроса\nConnection refused"},
        {ApiError(true), "Ошибка выполнения запроса\n"},
        {ApiError(), ""},
    };
    for (const Case& c : cases) {
        MessageWidget widget;
        widget.setApiError("Ошибка", c.error, nullptr);
        EXPECT_EQ(label(widget, "labelMessageText")->text(), "Ошибка");
        EXPECT_EQ(label(widget, "labelMessageSubText")->text(), c.subMessage);
    }
}

TEST(MessageWidget, TextColumnFollowsTheWidthAndTheStatusLabelCoversTheWidget)
{
    MessageWidget message;
    message.resize(600, 300);
    // sendEvent delivers the resize at once, with 370x260 as the old size. The text column then
    // starts at x 80 and takes the rest of the width, 600 - 80 = 520, at a height of 260.
    QResizeEvent messageResize(QSize(600, 300), QSize(370, 260));
    QCoreApplication::sendEvent(&message, &messageResize);
    const QWidget* column = message.findChild<QWidget*>("verticalLayoutWidgetMessage");
    EXPECT_EQ(column->geometry(), QRect(80, 0, 520, 260));
    EXPECT_EQ(label(message, "labelMessageIcon")->geometry(), QRect(0, 0, 50, 50));

    StatusWidget status;
    status.resize(500, 290);
    QResizeEvent statusResize(QSize(500, 290), QSize(370, 260));
    QCoreApplication::sendEvent(&status, &statusResize);
    // The status label covers the whole 500x290 widget.
    EXPECT_EQ(label(status, "labelStatusText")->geometry(), QRect(0, 0, 500, 290));
}
