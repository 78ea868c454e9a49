// The parts of the cloud request objects that need no exchange.
#include "HttpApiRequest.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpApiRequest, InitRequestDataSetsProtoVersionOne)
{
    QJsonObject body{{"protoVersion", 7}, {"once", true}};
    HttpApiRequest::initRequestData(body);
    EXPECT_EQ(body.value("protoVersion"), QJsonValue(1));
    EXPECT_EQ(body.value("once"), QJsonValue(true));
}

TEST(HttpApiRequest, DataFormatErrorIsNotARequestFailure)
{
    const HttpApiRequest::ApiErrorDataFormat error;
    EXPECT_EQ(error.message, QStringLiteral("Неверный формат данных"));
    EXPECT_FALSE(error.requestError);
}

} // namespace
