/*
 * Holds the driver's proxy choice, compares it, reads and writes it as JSON, and reports the proxy
 * that a cloud request should use.
 */
#include "DriverSettings.h"

#include "JsonVal.h"
#include "common.h"

#include <cstring>

bool DriverSettings::operator==(const DriverSettings& other) const
{
    // Only the proxy setting takes part in the comparison.
    return this == &other || proxy == other.proxy;
}

bool DriverSettings::isNeedRestartReaders(const DriverSettings& other) const
{
    return proxy != other.proxy;
}

void DriverSettings::getEffectiveProxySettings(ClientProxySettings& out) const
{
    out.enabled = 0;
    // The proxy is enabled only when the platform check passes and a type other than Off is set;
    // otherwise the output reports Off with enabled 0.
    if (tools::isSupportWindowsWinHttp() && proxy.type != ProxySettings::Off) {
        out.enabled = 1;
        out.proxy.type = proxy.type;
    } else {
        out.proxy.type = ProxySettings::Off;
    }
}

void DriverSettings::fromJson(JsonVal& root)
{
    if (!root.isObject())
        return;
    JsonMemberIt proxyMember = root.findMember("proxy");
    if (!proxyMember.isObject())
        return;
    // A missing or non-string type gives an empty text, which matches neither name and so keeps
    // the current value.
    const char* type = proxyMember.findMember("type").getString("");
    if (std::strcmp(type, "off") == 0)
        proxy.type = ProxySettings::Off;
    else if (std::strcmp(type, "system") == 0)
        proxy.type = ProxySettings::System;
}

bool DriverSettings::fromJson(const char* text, int length)
{
    JsonDoc document;
    if (!document.parse(text, length))
        return false;
    fromJson(document);
    return true;
}

void DriverSettings::toJson(JsonVal& target) const
{
    JsonValue proxyObject(target.doc(), rapidjson::kObjectType);
    proxyObject.addMemberValue("type", std::string(proxy.type == ProxySettings::System ? "system" : "off"));
    target.addMember("proxy", std::move(proxyObject));
}

void DriverSettings::toJson(std::string& out) const
{
    JsonDoc document;
    toJson(document);
    const JsonBuffer text = document.write(true);
    out.assign(text.getString(), text.getSize());
}
