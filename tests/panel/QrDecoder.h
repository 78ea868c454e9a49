// Test helper: reads a QR code back with a real decoder (zbarimg of zbar-tools) from a rendered image.
#pragma once

#include <QImage>
#include <QString>

namespace qrtest {

// Scales the image so that a module spans several pixels, saves it as PNG and runs zbarimg on it.
// Returns the decoded bytes, or an empty array when nothing was found.
QByteArray decode(const QImage& image, int scale = 8);

} // namespace qrtest
