// Drawing the QR code: what the QR-code operation does with an encoded symbol (the one-pixel-per-module
// image, converted to a pixmap and scaled once to the 290 x 290 label with the nearest-pixel transformation),
// against two baselines measured in the same run: painting every module at the label's size, and the same
// one-pixel image scaled with the smooth transformation. The encoding itself is not timed. Offscreen platform
// (raster pixmaps); microseconds per drawing, the best of five rounds of 200; the whole table once per run.
#include "CQR_Encode.h"
#include "QrCodeOperation.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr int LabelSize = 290;

QPixmap drawScaled(const CQR_Encode& encoder, Qt::TransformationMode mode)
{
    return QPixmap::fromImage(QrCodeOperation::symbolImage(encoder))
        .scaled(LabelSize, LabelSize, Qt::IgnoreAspectRatio, mode);
}

QPixmap paintModules(const CQR_Encode& encoder)
{
    const int n = encoder.symbolSize();
    const double module = static_cast<double>(LabelSize) / (n + 8);
    QPixmap pixmap(LabelSize, LabelSize);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (encoder.modules()[x][y])
                painter.fillRect(QRectF((x + 4) * module, (y + 4) * module, module, module), Qt::black);
        }
    }
    return pixmap;
}

// Microseconds per call, the best of five rounds.
double measure(const std::function<void()>& work, int calls)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            work();
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
        best = std::min(best, spent.count() / calls);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // bench_qrcode [RUNS]
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int run = 1; run <= runs; ++run) {
        std::printf("run %d\n%-24s %8s %14s %14s %14s %10s %10s\n", run, "ticket URL", "modules", "drawn us",
                    "smooth us", "painted us", "smooth/x", "painted/x");
        // Real ticket URLs are about 70 bytes long; the longer ones show how the drawings grow.
        for (const int length : {70, 300, 1200}) {
            const std::string url = "https://cloud.example.test/m/" + std::string(length - 29, 'k');
            CQR_Encode encoder;
            if (!encoder.EncodeData(1, 0, true, -1, url.data(), static_cast<int>(url.size())))
                return 1;
            const int calls = 200;
            const double drawn = measure([&] { drawScaled(encoder, Qt::FastTransformation); }, calls);
            const double smooth = measure([&] { drawScaled(encoder, Qt::SmoothTransformation); }, calls);
            const double painted = measure([&] { paintModules(encoder); }, calls);
            std::printf("%-24s %8d %14.1f %14.1f %14.1f %10.2f %10.2f\n",
                        (std::to_string(length) + " bytes").c_str(), encoder.symbolSize(), drawn, smooth,
                        painted, smooth / drawn, painted / drawn);
        }
    }
    return 0;
}
