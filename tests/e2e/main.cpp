// Entry of the end-to-end tests. Each test runs as its own process (ctest), which first moves into a private
// network namespace: the control panel always dials the driver on port 8515, and a namespace gives every test
// its own loopback with that port free.
#include "E2eSession.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests))
        E2eSession::enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    // The tools run in a UTF-8 locale and take the window titles in their arguments as UTF-8, whatever the
    // locale of this process (in the C locale Qt would turn every other letter into "?").
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return RUN_ALL_TESTS();
}
