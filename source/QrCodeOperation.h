// Pairs a mobile device: fetches a mobile ticket from the cloud and shows its URL as a QR code.
#pragma once

#include "ApiError.h"
#include "Operation.h"

#include <QImage>
#include <QJsonObject>
#include <memory>

class CQR_Encode;
class CommandHandler;
class HttpClientInt;
class HttpRequest;
class PopupWidgetManager;
class SettingsManager;
struct GUI;

class QrCodeOperation : public Operation
{
    Q_OBJECT

public:
    QrCodeOperation(PopupWidgetManager& popup, GUI& gui, CommandHandler& cmdHandler, HttpClientInt& http,
                    SettingsManager& settings, bool once);
    ~QrCodeOperation() override;

    void start() override;

    // The symbol at one pixel per module with a white border of four modules, before any scaling.
    static QImage symbolImage(const CQR_Encode& encoder);

private slots:
    void onCancelQrCode();
    void onGenerateData(QJsonObject root);
    void onGenerateError(ApiError err);

private:
    // Draws the code into labelQrCode; false when the URL does not fit into any symbol.
    bool showQrCode(const QString& url);
    void cancelRequest();
    void showError(const ApiError& err);

    PopupWidgetManager& popup;
    GUI& gui;
    CommandHandler& cmdHandler;
    HttpClientInt& http;
    SettingsManager& settings;
    bool once;
    std::shared_ptr<HttpRequest> request;
};
