// Throwaway certificate authority and server certificates made at test time, trusted only by this process.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TestPki
{
public:
    struct Leaf
    {
        std::string certFile;
        std::string keyFile;
    };

    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // validFrom and validTo are offsets from now in seconds.
    Leaf MakeLeaf(const std::string& name, const std::vector<std::string>& altNames, long validFrom = -3600,
                  long validTo = 86400);

    // Points OpenSSL's default verify paths of this process at this authority alone.
    void Trust() const;

    const std::string& Dir() const { return dir; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::string dir;
};
