// The driver's own settings (today the proxy choice for its cloud connections) and their JSON form.
#pragma once

#include <cstdint>
#include <string>

class JsonVal;

class DriverSettings
{
public:
    struct ProxySettings
    {
        enum Type : int32_t
        {
            Off = 0,    // JSON "off": no proxy
            System = 1, // JSON "system": the system's proxy settings
        };

        bool operator==(const ProxySettings& other) const { return type == other.type; }
        bool operator!=(const ProxySettings& other) const { return !(*this == other); }

        Type type = Off;
    };

    // The proxy that a cloud request is to use.
    struct ClientProxySettings
    {
        int32_t enabled = 0;
        ProxySettings proxy;
    };

    bool operator==(const DriverSettings& other) const;
    bool operator!=(const DriverSettings& other) const { return !(*this == other); }
    bool isNeedRestartReaders(const DriverSettings& other) const;
    void getEffectiveProxySettings(ClientProxySettings& out) const;

    // Unknown or missing values leave the settings as they are.
    void fromJson(JsonVal& root);
    // False when the text is not JSON; then nothing changes.
    bool fromJson(const char* text, int length);
    // Adds the "proxy" member; a target that is not an object becomes an empty object first.
    void toJson(JsonVal& target) const;
    // The indented JSON text, four spaces per level, without a final line feed.
    void toJson(std::string& out) const;

    ProxySettings proxy;
};
