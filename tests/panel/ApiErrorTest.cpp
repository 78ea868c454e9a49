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

} // namespace
