/*
 * Checks ApiError, a message plus a requestError flag: the default, bool and text constructors, a
 * round trip through QVariant, and construction from an HTTP request error, which in every case
 * here sets the flag.
 */
#include "ApiError.h"

#include <QVariant>
#include <gtest/gtest.h>

namespace {

TEST(ApiError, ConstructorsSetMessageAndKind)
{
    EXPECT_EQ(ApiError().message, QString());
    EXPECT_FALSE(ApiError().requestError);

    const ApiError failed(true);
    EXPECT_TRUE(failed.message.isEmpty());
    EXPECT_TRUE(failed.requestError);

    const ApiError reported(QStringLiteral("Неверный формат данных"));
    EXPECT_EQ(reported.message, QStringLiteral("Неверный формат данных"));
    EXPECT_FALSE(reported.requestError);
}

TEST(ApiError, TravelsInsideQVariant)
{
    const QVariant value = QVariant::fromValue(ApiError(QStringLiteral("text")));
    const ApiError copy = value.value<ApiError>();
    EXPECT_EQ(copy.message, QStringLiteral("text"));
    EXPECT_FALSE(copy.requestError);
}

TEST(ApiError, FromHttpErrorPrefersMessageThenStatus)
{
    struct Case
    {
        int code;
        QString message;
        QString expected;
    };
    // The message wins when present; otherwise a nonzero code gives its number, as 503 gives "HTTP
    // status code: 503", and code 0 with no message gives the unknown-error text.
    const Case cases[] = {
        {503, "", "HTTP status code: 503"},
        {500, "Unable to connect. Connection refused", "Unable to connect. Connection refused"},
        {0, "Read timeout expired", "Read timeout expired"},
        {0, "", QStringLiteral("Неизвестная ошибка")},
    };
    for (const Case& c : cases) {
        const ApiError error(HttpRequest::Error(c.code, c.message));
        EXPECT_EQ(error.message, c.expected) << c.code;
        EXPECT_TRUE(error.requestError) << c.code;
    }
}

} // namespace
