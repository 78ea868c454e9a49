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

// Of the members of one name in an object, Qt 5.15's JSON parser keeps one and loses the memory of every
// non-empty object or array that the others held, so text that a peer controls could grow the control panel
// without end. Which member it keeps depends on the object's size and order, and it takes names for the same
// more often than JSON does (names that share a NUL, a lone surrogate and U+FFFD). This parses such text with
// Qt only when it follows the grammar and no name that Qt may take for another one's is held by a member
// whose value is a non-empty object or array. Any other text gives a null document, as text that Qt cannot
// parse does.
QJsonDocument parseUntrustedJson(const QByteArray& text, JsonGrammar grammar);
