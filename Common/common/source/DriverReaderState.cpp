/*
 * Keeps fixed tables of the driver's transport states and transport types. Each row pairs an enum
 * value with the name used in messages. Rows are found by name or by value with a linear scan that
 * returns a pointer into the static table, or null. DriverReaderTypeStates records, for each
 * transport type, the last state, message and API error code set for it. Two records compare so
 * that an absent type and a type holding the default entry count as the same.
 */
#include "DriverReaderState.h"

#include <cstring>

DriverReaderState::DriverReaderState(State state, bool isWorking, bool isError, const char* name,
                                     const char* text)
    : state(state), isWorking(isWorking), isError(isError), name(name), text(text)
{}

// The stored order is the one the driver's vocabulary grew in, not the order of the values.
const std::vector<DriverReaderState> DriverReaderState::states = {
    {none, false, false, "none", "Not working"},
    {wsClientConnecting, false, false, "wsClientConnecting", "Connecting to server"},
    {wsClientError, false, true, "wsClientError", "Not connected to server"},
    {wsServerError, false, true, "wsServerError", "Server not started"},
    {working, true, false, "working", "OK"},
    {cardExists, true, false, "cardExists", "Card inserted"},
    {readerNoConfig, false, true, "readerNoConfig", "Not configured"},
    {readerNotActivated, false, true, "readerNotActivated", "Not registered on server"},
    {discoveryError, false, true, "discoveryError", "Discovery server not started"},
};

const DriverReaderState* DriverReaderState::fromName(const char* name)
{
    return fromName(states, name);
}

// Returns the first row whose name matches, so with duplicate names later rows are never found; a
// null name matches nothing.
const DriverReaderState* DriverReaderState::fromName(const std::vector<DriverReaderState>& table,
                                                     const char* name)
{
    if (!name)
        return nullptr;
    for (const DriverReaderState& row : table) {
        if (std::strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

const DriverReaderState* DriverReaderState::fromState(State state)
{
    return fromState(states, state);
}

// Uses the same first-match rule as fromName; a value with no row gives null.
const DriverReaderState* DriverReaderState::fromState(const std::vector<DriverReaderState>& table,
                                                      State state)
{
    for (const DriverReaderState& row : table) {
        if (row.state == state)
            return &row;
    }
    return nullptr;
}

DriverReaderStateType::DriverReaderStateType(Type type, const char* name) : type(type), name(name) {}

const std::vector<DriverReaderStateType> DriverReaderStateType::types = {
    {reader, "reader"},
    {wsTransport, "wsTransport"},
    {wsServer, "wsServer"},
    {discoveryServer, "discoveryServer"},
};

const DriverReaderStateType* DriverReaderStateType::fromName(const char* name)
{
    if (!name)
        return nullptr;
    for (const DriverReaderStateType& row : types) {
        if (std::strcmp(row.name, name) == 0)
            return &row;
    }
    return nullptr;
}

const DriverReaderStateType* DriverReaderStateType::fromType(Type type)
{
    for (const DriverReaderStateType& row : types) {
        if (row.type == type)
            return &row;
    }
    return nullptr;
}

DriverReaderTypeStates::StateMessage::StateMessage(DriverReaderState::State state, const char* message,
                                                   int apiErrorCode)
    : state(state), message(message ? message : ""), apiErrorCode(apiErrorCode)
{}

// Default means state none, an empty message and error code 0.
bool DriverReaderTypeStates::StateMessage::isDefault() const
{
    return *this == StateMessage();
}

bool DriverReaderTypeStates::StateMessage::operator==(const StateMessage& other) const
{
    return state == other.state && message == other.message && apiErrorCode == other.apiErrorCode;
}

// Returns a copy, so later calls to set do not change it.
DriverReaderTypeStates::StateMessage DriverReaderTypeStates::state(DriverReaderStateType::Type type) const
{
    const auto found = m_states.find(type);
    return found == m_states.end() ? StateMessage() : found->second;
}

void DriverReaderTypeStates::set(DriverReaderStateType::Type type, DriverReaderState::State state,
                                 const char* message, int apiErrorCode)
{
    // A second set for the same type replaces the whole entry.
    m_states[type] = StateMessage(state, message, apiErrorCode);
}

bool DriverReaderTypeStates::equals(const DriverReaderTypeStates& other) const
{
    // Containment is checked both ways because containedIn only walks the entries of its first
    // map.
    return containedIn(m_states, other.m_states) && containedIn(other.m_states, m_states);
}

bool DriverReaderTypeStates::containedIn(const std::map<DriverReaderStateType::Type, StateMessage>& entries,
                                         const std::map<DriverReaderStateType::Type, StateMessage>& other)
{
    for (const auto& [type, entry] : entries) {
        const auto found = other.find(type);
        // Example: {reader: none, "", 0} against an empty map passes, since the missing entry
        // counts as default, but {wsServer: wsServerError, "x", 5} against an empty map fails.
        if (found == other.end() ? !entry.isDefault() : !(entry == found->second))
            return false;
    }
    return true;
}
