// The driver's transport types and transport states by name, and the last reported state of each type.
#pragma once

#include <map>
#include <string>
#include <vector>

// One row of the table of transport states that the driver reports.
class DriverReaderState
{
public:
    enum State : int
    {
        none = 0,
        working = 1,
        readerNoConfig = 2,
        readerNotActivated = 3,
        wsClientConnecting = 4,
        wsClientError = 5,
        wsServerError = 6,
        cardExists = 7,
        discoveryError = 8,
    };

    DriverReaderState(State state, bool isWorking, bool isError, const char* name, const char* text);

    // The row whose name equals `name` byte for byte, or null.
    static const DriverReaderState* fromName(const char* name);
    static const DriverReaderState* fromName(const std::vector<DriverReaderState>& table, const char* name);
    static const DriverReaderState* fromState(State state);
    static const DriverReaderState* fromState(const std::vector<DriverReaderState>& table, State state);

    static const std::vector<DriverReaderState> states;

    State state;
    bool isWorking;
    bool isError;
    const char* name; // as used in the driver's messages
    const char* text; // English description
};

// One row of the table of the driver's transport types.
class DriverReaderStateType
{
public:
    enum Type : int
    {
        reader = 0,
        wsTransport = 1,
        wsServer = 2,
        discoveryServer = 3,
    };

    DriverReaderStateType(Type type, const char* name);

    static const DriverReaderStateType* fromName(const char* name);
    static const DriverReaderStateType* fromType(Type type);

    static const std::vector<DriverReaderStateType> types;

    Type type;
    const char* name;
};

// The state, message and error code of each transport type, as last reported by the driver.
class DriverReaderTypeStates
{
public:
    struct StateMessage
    {
        StateMessage() = default;
        // A null message gives an empty one.
        StateMessage(DriverReaderState::State state, const char* message, int apiErrorCode);

        bool isDefault() const;
        bool operator==(const StateMessage& other) const;

        DriverReaderState::State state = DriverReaderState::none;
        std::string message; // UTF-8
        int apiErrorCode = 0;
    };

    // The entry of the type, or a default entry (none, empty message, 0) when there is none.
    StateMessage state(DriverReaderStateType::Type type) const;
    void set(DriverReaderStateType::Type type, DriverReaderState::State state, const char* message,
             int apiErrorCode);
    // A missing entry counts as the default entry, so a map of defaults equals the empty map.
    bool equals(const DriverReaderTypeStates& other) const;

private:
    static bool containedIn(const std::map<DriverReaderStateType::Type, StateMessage>& entries,
                            const std::map<DriverReaderStateType::Type, StateMessage>& other);

    std::map<DriverReaderStateType::Type, StateMessage> m_states;
};
