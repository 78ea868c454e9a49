// PeerText: shows a text that may come from the driver or the cloud in a label: as plain text, and cut to
// what the window can show.
#pragma once

#include <QString>

class QLabel;

class PeerText
{
public:
    // About fifteen lines of the popup's text column at the window's font: a longer text never fits the
    // 533 x 362 window, and laying out megabytes of it would block the event loop for seconds.
    static constexpr int MaxShownLength = 1000;

    // The text itself, or its start with an ellipsis when it is longer than MaxShownLength.
    static QString shown(const QString& text);
    // Sets the label to plain text (markup is shown literally, never rendered) and to the shown text.
    static void setOnLabel(QLabel& label, const QString& text);
};
