/*
 * Writes the image to a temporary PNG, enlarged by scale with nearest-pixel scaling so that module
 * edges stay sharp, and returns what zbarimg prints for it.
 */
#include "QrDecoder.h"

#include <QProcess>
#include <QTemporaryDir>

namespace qrtest {

QByteArray decode(const QImage& image, int scale)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath("code.png");
    const QImage scaled = image.convertToFormat(QImage::Format_RGB32)
                              .scaled(image.width() * scale, image.height() * scale, Qt::IgnoreAspectRatio,
                                      Qt::FastTransformation);
    if (!scaled.save(path, "PNG"))
        return {};
    QProcess zbar;
    zbar.start("zbarimg", {"--nodbus", "--raw", "-q", path});
    // Decoding takes what the machine's load makes of it: ctest's per-test timeout is the bound.
    if (!zbar.waitForFinished(-1) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return {};
    QByteArray out = zbar.readAllStandardOutput();
    // zbarimg ends its output with a newline.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

} // namespace qrtest
