#include "QrDecoder.h"

#include "CQR_Encode.h"

#include <QProcess>
#include <QTemporaryDir>

namespace qrtest {

QImage renderSymbol(const CQR_Encode& encoder)
{
    const int n = encoder.symbolSize();
    QImage image(n + 8, n + 8, QImage::Format_Mono);
    image.fill(1);
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (encoder.modules()[x][y])
                image.setPixel(x + 4, y + 4, 0);
        }
    }
    return image;
}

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
    if (!zbar.waitForFinished(30000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return {};
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

} // namespace qrtest
