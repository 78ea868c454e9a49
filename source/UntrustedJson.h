// Parsing of JSON text from outside the control panel: the driver, the cloud, a file the user chose.
#pragma once

#include <QByteArray>
#include <QJsonDocument>

// What text may reach Qt's parser besides having no member that Qt would lose memory on.
enum class JsonGrammar
{
    // JSON alone (RFC 8259; a leading byte order mark is skipped, as Qt does).
    Strict,
    // What Qt's parser reads, which is laxer than JSON: raw control characters in strings, any character
    // after a backslash, numbers such as "1." and ".5". Whether such text is read at all is Qt's verdict.
    AsQtReads,
};

// Qt 5.15's JSON parser loses the memory of every non-empty object or array that a later member of the same
// name replaces, so text that a peer controls could grow the control panel without end. This parses such
// text with Qt only when it follows the grammar and no member holding a non-empty object or array is
// followed by a member of the same name in its object. Any other text gives a null document, as text that
// Qt cannot parse does.
QJsonDocument parseUntrustedJson(const QByteArray& text, JsonGrammar grammar);
