/*
 * Cuts long peer texts and sets them on labels as plain text.
 */
#include "PeerText.h"

#include <QLabel>

QString PeerText::shown(const QString& text)
{
    if (text.size() <= MaxShownLength)
        return text;
    // A 1500-character text keeps 999 characters plus the ellipsis; if the last kept one is a high
    // surrogate, 998 are kept.
    int kept = MaxShownLength - 1;
    // Never keep half of a surrogate pair.
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + QChar(0x2026);
}

void PeerText::setOnLabel(QLabel& label, const QString& text)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(shown(text));
}
