/*
 * Checks CommandHandler::loadDriverConfig against a configuration file from the test data
 * directory and a table of small JSON shapes. Each table case first loads an accepted
 * configuration into the same DriverConfig and then loads the case. This shows that a rejection
 * clears flags set by an earlier success. DiagnosticCapture, created between the two loads,
 * collects the diagnostics of the second call, which are compared with the one expected line. A
 * last test shows which strings a rejected load leaves in the struct.
 */
#include "CommandHandler.h"
#include "DiagnosticCapture.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Malformed JSON gives a null document whose object() is empty, so a typo in a case reaches
// loadDriverConfig as an empty object rather than failing here.
QJsonObject objectFrom(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(LoadDriverConfig, AcceptsAFileAndNormalisesItsAddresses)
{
    // TEST_DATA_DIR is joined to the path by literal concatenation, so the build must define it as
    // a string literal.
    QFile file(TEST_DATA_DIR "/driverlink/reader.cfg");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    CommandHandler::DriverConfig cfg;
    // Asserted rather than expected: the field checks below mean nothing for a rejected file.
    ASSERT_TRUE(CommandHandler::loadDriverConfig(obj, cfg));
    EXPECT_TRUE(cfg.valid);
    EXPECT_TRUE(cfg.reader.transport.valid);
    EXPECT_EQ(cfg.reader.transport.address, "wss://transport.orvanta.example/ws");
    EXPECT_EQ(cfg.reader.transport.apiAddress, "https://cloud.orvanta.example");
    EXPECT_EQ(cfg.reader.transport.login, "Driver-7");
    // The password keeps its trailing slash: only the addresses are normalised.
    EXPECT_EQ(cfg.reader.transport.password, "S3cret/");
}

// `name` becomes the gtest parameter name, so it must hold only letters, digits or underscores;
// `line` is ignored for accepted cases.
struct ConfigCase
{
    const char* name;
    const char* json;
    bool accepted;
    const char* line; // diagnostic line of a rejection
};

// Lets gtest print the case name in failure messages instead of the struct's raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoadDriverConfigCaseTest : public ::testing::TestWithParam<ConfigCase>
{};

TEST_P(LoadDriverConfigCaseTest, ChecksTheShape)
{
    // Starts from an accepted configuration: a rejection must clear both flags.
    CommandHandler::DriverConfig cfg;
    // The smallest accepted shape: one reader whose transport has a non-empty apiAddress; address,
    // login and password may all be absent.
    QJsonObject valid = objectFrom(R"({"readers": [{"transport": {"apiAddress": "https://a"}}]})");
    ASSERT_TRUE(CommandHandler::loadDriverConfig(valid, cfg));

    // Created after the first load, so only the diagnostics of the load under test are captured.
    DiagnosticCapture diagnostics;
    QJsonObject obj = objectFrom(GetParam().json);
    EXPECT_EQ(CommandHandler::loadDriverConfig(obj, cfg), GetParam().accepted);
    EXPECT_EQ(cfg.valid, GetParam().accepted);
    EXPECT_EQ(cfg.reader.transport.valid, GetParam().accepted);
    // An accepted load must print nothing, and a rejection must print exactly one line.
    if (GetParam().accepted)
        EXPECT_TRUE(diagnostics.lines().isEmpty());
    else
        EXPECT_EQ(diagnostics.lines(), QStringList{GetParam().line});
}

// Exact diagnostic texts. One text covers several shapes: no readers, two readers and a readers
// value that is not an array all report the size line.
const char* const ReadersSize = "loadDriverConfig e readers.size() != 1";
const char* const ReaderEmpty = "loadDriverConfig e reader.isEmpty()";
const char* const TransportEmpty = "loadDriverConfig e transport.isEmpty()";
const char* const ApiAddressEmpty = "loadDriverConfig e apiAddress.isEmpty()";
const char* const AddressEmpty = "loadDriverConfig e address.isEmpty()";

// The cases follow the order of the checks: reader count, reader object, transport object,
// apiAddress, address. "///" normalises to an empty apiAddress and the number 5 reads as empty.
// Login plus password requires an address, while either one alone is accepted.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LoadDriverConfigCaseTest,
    ::testing::Values(
        ConfigCase{"TwoReaders", R"({"readers": [{"transport": {"apiAddress": "a"}}, {}]})", false,
                   ReadersSize},
        ConfigCase{"NoReaders", R"({"readers": []})", false, ReadersSize},
        ConfigCase{"ReadersNotAnArray", R"({"readers": {"transport": {"apiAddress": "a"}}})", false,
                   ReadersSize},
        ConfigCase{"ReaderNotAnObject", R"({"readers": ["reader"]})", false, ReaderEmpty},
        ConfigCase{"EmptyReader", R"({"readers": [{}]})", false, ReaderEmpty},
        ConfigCase{"TransportNotAnObject", R"({"readers": [{"transport": "ws"}]})", false, TransportEmpty},
        ConfigCase{"OnlySlashes", R"({"readers": [{"transport": {"apiAddress": "///"}}]})", false,
                   ApiAddressEmpty},
        ConfigCase{"ApiAddressNotAString", R"({"readers": [{"transport": {"apiAddress": 5}}]})", false,
                   ApiAddressEmpty},
        ConfigCase{"AccountWithoutAddress",
                   R"({"readers": [{"transport": {"apiAddress": "a", "login": "l", "password": "p"}}]})",
                   false, AddressEmpty},
        ConfigCase{"LoginWithoutPassword",
                   R"({"readers": [{"transport": {"apiAddress": "a", "login": "l"}}]})", true, ""},
        ConfigCase{"PasswordWithoutLogin",
                   R"({"readers": [{"transport": {"apiAddress": "a", "password": "p"}}]})", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadDriverConfig, RejectedConfigurationKeepsItsStrings)
{
    CommandHandler::DriverConfig cfg;
    // apiAddress is normalised and login is stored before the address array causes the rejection.
    // The non-string address is stored as an empty string.
    QJsonObject obj = objectFrom(
        R"({"readers": [{"transport": {"apiAddress": "HTTPS://A/", "login": "l", "password": "p", "address": []}}]})");
    EXPECT_FALSE(CommandHandler::loadDriverConfig(obj, cfg));
    EXPECT_EQ(cfg.reader.transport.apiAddress, "https://a");
    EXPECT_EQ(cfg.reader.transport.login, "l");
    EXPECT_EQ(cfg.reader.transport.address, "");
}

} // namespace
