// A test suite whose servers present a certificate for localhost, from a throwaway authority that this
// process alone trusts for the suite's run.
#pragma once

#include "TestPki.h"

#include <gtest/gtest.h>

#include <memory>

class LocalhostTlsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = std::make_unique<TestPki>();
        localhost = pki->MakeLeaf("localhost", {"DNS:localhost", "IP:127.0.0.1"});
        pki->Trust();
    }
    static void TearDownTestSuite() { pki.reset(); }

    inline static std::unique_ptr<TestPki> pki;
    inline static TestPki::Leaf localhost;
};
