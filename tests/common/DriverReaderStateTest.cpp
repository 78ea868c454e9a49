/*
 * Checks the driver reader state tables: looking up a state or a state type by its exact name or
 * by its value, the flags and text of some rows, and lookups over a caller's own table. It also
 * checks DriverReaderTypeStates, a map per state type whose missing entries read as state none, an
 * empty message and error code zero. The equality cases show that an entry holding only those
 * defaults counts the same as a missing one.
 */
#include "DriverReaderState.h"

#include <gtest/gtest.h>

namespace {

struct StateNameCase
{
    const char* name;
    int value; // -1: no row
};

void PrintTo(const StateNameCase& c, std::ostream* out)
{
    // The null case is printed by hand because a null pointer cannot be streamed as a C string.
    if (c.name)
        *out << '"' << c.name << '"';
    else
        *out << "null";
}

class StateFromNameTest : public testing::TestWithParam<StateNameCase>
{};

TEST_P(StateFromNameTest, FindsExactNameOnly)
{
    const StateNameCase& c = GetParam();
    const DriverReaderState* row = DriverReaderState::fromName(c.name);
    // Names are matched case-sensitively and without trimming, and an empty or null name finds
    // nothing.
    if (c.value < 0) {
        EXPECT_EQ(row, nullptr);
    } else {
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->state, c.value);
        EXPECT_STREQ(row->name, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, StateFromNameTest,
                         testing::Values(StateNameCase{"none", 0}, StateNameCase{"working", 1},
                                         StateNameCase{"readerNoConfig", 2},
                                         StateNameCase{"readerNotActivated", 3},
                                         StateNameCase{"wsClientConnecting", 4},
                                         StateNameCase{"wsClientError", 5}, StateNameCase{"wsServerError", 6},
                                         StateNameCase{"cardExists", 7}, StateNameCase{"discoveryError", 8},
                                         StateNameCase{"Working", -1}, StateNameCase{"", -1},
                                         StateNameCase{"working ", -1}, StateNameCase{nullptr, -1}));

TEST(DriverReaderState, TableHoldsEveryValueOnceWithItsFlagsAndText)
{
    ASSERT_EQ(DriverReaderState::states.size(), 9u);
    // So a lookup by value cannot index the table by value: index 1 holds value 4.
    EXPECT_STREQ(DriverReaderState::states[1].name, "wsClientConnecting"); // stored order, not value order
    for (int value = 0; value <= 8; ++value) {
        const DriverReaderState* row =
            DriverReaderState::fromState(static_cast<DriverReaderState::State>(value));
        ASSERT_NE(row, nullptr) << value;
        // Each value's row must be the same row that its name finds.
        EXPECT_EQ(row, DriverReaderState::fromName(row->name));
    }
    const DriverReaderState* card = DriverReaderState::fromState(DriverReaderState::cardExists);
    // A card in the reader counts as working and not as an error.
    EXPECT_TRUE(card->isWorking);
    EXPECT_FALSE(card->isError);
    EXPECT_STREQ(card->text, "Card inserted");
    const DriverReaderState* notActivated = DriverReaderState::fromName("readerNotActivated");
    EXPECT_FALSE(notActivated->isWorking);
    EXPECT_TRUE(notActivated->isError);
    EXPECT_STREQ(notActivated->text, "Not registered on server");
    // One past the largest value finds no row.
    EXPECT_EQ(DriverReaderState::fromState(static_cast<DriverReaderState::State>(9)), nullptr);
}

TEST(DriverReaderState, SearchesTheGivenTable)
{
    const std::vector<DriverReaderState> table = {
        {DriverReaderState::working, true, false, "custom", "Custom"}};
    // The two-argument forms search only the given table. A name from the built-in table is not
    // found there, and the returned pointer points into the given vector.
    EXPECT_EQ(DriverReaderState::fromName(table, "working"), nullptr);
    ASSERT_NE(DriverReaderState::fromName(table, "custom"), nullptr);
    EXPECT_EQ(DriverReaderState::fromState(table, DriverReaderState::working), &table[0]);
}

TEST(DriverReaderStateType, FindsExactNameOnly)
{
    // The array is indexed by type value, 0 to 3.
    const char* names[] = {"reader", "wsTransport", "wsServer", "discoveryServer"};
    for (int value = 0; value < 4; ++value) {
        const DriverReaderStateType* row = DriverReaderStateType::fromName(names[value]);
        ASSERT_NE(row, nullptr) << names[value];
        EXPECT_EQ(row->type, value);
        EXPECT_EQ(DriverReaderStateType::fromType(row->type), row);
    }
    // Type names are also case-sensitive and untrimmed, and a state name is not a type name.
    for (const char* other : {"wstransport", "WsTransport", "wsTransport ", "", "working"})
        EXPECT_EQ(DriverReaderStateType::fromName(other), nullptr) << other;
    EXPECT_EQ(DriverReaderStateType::fromName(nullptr), nullptr);
}

TEST(DriverReaderTypeStates, MissingEntryReadsAsDefault)
{
    // A map with no entries still answers for every type.
    const DriverReaderTypeStates empty;
    const DriverReaderTypeStates::StateMessage entry = empty.state(DriverReaderStateType::wsTransport);
    EXPECT_EQ(entry.state, DriverReaderState::none);
    EXPECT_EQ(entry.message, "");
    EXPECT_EQ(entry.apiErrorCode, 0);
}

TEST(DriverReaderTypeStates, SetStoresAndReplaces)
{
    DriverReaderTypeStates states;
    // A null message is stored as an empty one.
    states.set(DriverReaderStateType::reader, DriverReaderState::readerNotActivated, nullptr, 7);
    EXPECT_EQ(states.state(DriverReaderStateType::reader).message, "");
    EXPECT_EQ(states.state(DriverReaderStateType::reader).apiErrorCode, 7);

    // A second set for the same type replaces all three fields, and the other types stay at their
    // defaults.
    states.set(DriverReaderStateType::reader, DriverReaderState::working, "ok", 0);
    const DriverReaderTypeStates::StateMessage entry = states.state(DriverReaderStateType::reader);
    EXPECT_EQ(entry.state, DriverReaderState::working);
    EXPECT_EQ(entry.message, "ok");
    EXPECT_EQ(entry.apiErrorCode, 0);
    EXPECT_EQ(states.state(DriverReaderStateType::wsServer).state, DriverReaderState::none);
}

struct EqualsCase
{
    const char* label;
    DriverReaderTypeStates left;
    DriverReaderTypeStates right;
    bool equal;
};

// Builds a map by calling set once per tuple, in order, so a type listed twice keeps its last
// entry.
DriverReaderTypeStates make(
    std::initializer_list<std::tuple<DriverReaderStateType::Type, DriverReaderState::State, const char*, int>>
        entries)
{
    DriverReaderTypeStates states;
    for (const auto& [type, state, message, code] : entries)
        states.set(type, state, message, code);
    return states;
}

TEST(DriverReaderTypeStates, EqualsTreatsMissingAsDefaultAndIsSymmetric)
{
    using T = DriverReaderStateType;
    using S = DriverReaderState;
    const EqualsCase cases[] = {
        {"empty maps", {}, {}, true},
        {"default entry vs empty", make({{T::wsTransport, S::none, "", 0}}), {}, true},
        {"message vs empty", make({{T::wsTransport, S::none, "x", 0}}), {}, false},
        {"state vs empty", make({{T::reader, S::working, "", 0}}), {}, false},
        {"same entries", make({{T::reader, S::working, "a", 1}, {T::wsServer, S::wsServerError, "b", 2}}),
         make({{T::wsServer, S::wsServerError, "b", 2}, {T::reader, S::working, "a", 1}}), true},
        {"error code only", make({{T::reader, S::readerNotActivated, "m", 1}}),
         make({{T::reader, S::readerNotActivated, "m", 2}}), false},
        {"message only", make({{T::reader, S::working, "m", 0}}), make({{T::reader, S::working, "n", 0}}),
         false},
        {"state only", make({{T::reader, S::working, "", 0}}), make({{T::reader, S::cardExists, "", 0}}),
         false},
        {"defaults on both sides of different types", make({{T::reader, S::none, "", 0}}),
         make({{T::discoveryServer, S::none, nullptr, 0}}), true},
    };
    // Each case is checked in both directions, because a missing entry must count as default on
    // whichever side it lies.
    for (const EqualsCase& c : cases) {
        EXPECT_EQ(c.left.equals(c.right), c.equal) << c.label;
        EXPECT_EQ(c.right.equals(c.left), c.equal) << c.label << " (swapped)";
    }
}

} // namespace
