#include "QrCodeOperation.h"

#include "ApiError.h"
#include "CQR_Encode.h"
#include "CommandHandler.h"
#include "GUI.h"
#include "HttpApiRequest.h"
#include "HttpClient.h"
#include "SettingsManager.h"
#include "ui_MainWindow.h"

#include <QImage>
#include <QJsonDocument>
#include <QPixmap>

namespace {

// Error correction M, the smallest version that holds the URL, automatic mask.
constexpr int QrLevelM = 1;
constexpr int QrSmallestVersion = 0;
constexpr int QrAutoMask = -1;
// White border around the symbol, in modules.
constexpr int QrQuietZone = 4;

} // namespace

QrCodeOperation::QrCodeOperation(PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler,
                                 HttpClientInt& http, SettingsManager& settings, bool once)
    : popup(popup), gui(gui), cmdHandler(cmdHandler), http(http), settings(settings), once(once)
{}

QrCodeOperation::~QrCodeOperation()
{
    cancelRequest();
}

void QrCodeOperation::start()
{
    popup.showPopupStatus(tr("Выполняется генерация QR-кода..."), cancelButton(SLOT(onCancelQrCode())));

    const auto& transport = cmdHandler.driverConfig().reader.transport;
    auto apiRequest = std::make_shared<HttpApiRequest>();
    apiRequest->setAddress(transport.apiAddress);
    apiRequest->setLogin(transport.login);
    apiRequest->setPassword(transport.password);
    connect(apiRequest.get(), &HttpApiRequest::apiData, this, &QrCodeOperation::onGenerateData);
    connect(apiRequest.get(), &HttpApiRequest::apiError, this, &QrCodeOperation::onGenerateError);
    request = apiRequest;

    QJsonObject body;
    HttpApiRequest::initRequestData(body);
    body["once"] = once;

    DriverSettings::ClientProxySettings proxy;
    settings.getEffectiveProxySettings(proxy);
    http.post(proxy, request, "/api/v2/driver/mobile_ticket", QJsonDocument(body).toJson());
}

void QrCodeOperation::onCancelQrCode()
{
    cancelRequest();
    popup.hidePopup();
    deleteLater();
}

void QrCodeOperation::onGenerateData(QJsonObject root)
{
    request.reset();
    const QJsonObject ticket = root.value("ticket").toObject();
    const QString url = ticket.value("ticketURL").toString();
    if (ticket.isEmpty() || url.isEmpty()) {
        showError(HttpApiRequest::ApiErrorDataFormat());
        return;
    }
    // Showing the QR page without the new code would offer the user a stale or empty picture as success.
    if (!showQrCode(url)) {
        showError(HttpApiRequest::ApiErrorDataFormat());
        return;
    }
    popup.showPopup(popup.mainUi()->widgetPopupQr, okCloseButton(popup));
}

void QrCodeOperation::onGenerateError(ApiError err)
{
    request.reset();
    showError(err);
}

QImage QrCodeOperation::symbolImage(const CQR_Encode& encoder)
{
    const int n = encoder.symbolSize();
    QImage image(n + 2 * QrQuietZone, n + 2 * QrQuietZone, QImage::Format_Mono);
    image.fill(1);
    const CQR_Encode::ModuleMatrix& modules = encoder.modules();
    // Bits cleared in the scan lines (the most significant bit is the leftmost pixel): setPixel's checks per
    // pixel cost more than the rest of the drawing for a large symbol.
    for (int y = 0; y < n; ++y) {
        uchar* line = image.scanLine(y + QrQuietZone);
        for (int x = 0; x < n; ++x) {
            if (modules[x][y]) {
                const int column = x + QrQuietZone;
                line[column / 8] &= static_cast<uchar>(~(0x80u >> (column % 8)));
            }
        }
    }
    return image;
}

bool QrCodeOperation::showQrCode(const QString& url)
{
    const QByteArray bytes = url.toUtf8();
    auto encoder = std::make_unique<CQR_Encode>();
    if (!encoder->EncodeData(QrLevelM, QrSmallestVersion, true, QrAutoMask, bytes.constData(), bytes.size()))
        return false;

    // Scaled once to the label with the nearest-pixel transformation.
    QLabel* label = popup.mainUi()->labelQrCode;
    label->setPixmap(
        QPixmap::fromImage(symbolImage(*encoder))
            .scaled(label->width(), label->height(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return true;
}

void QrCodeOperation::cancelRequest()
{
    if (request) {
        http.cancel(request);
        request.reset();
    }
}

void QrCodeOperation::showError(const ApiError& err)
{
    popup.showPopupApiError(tr("Не удалось сгенерировать QR-код"), err, gui.error.get(),
                            okCloseButton(popup));
}
