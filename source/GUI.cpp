#include "GUI.h"

// Q_INIT_RESOURCE must be used outside of any namespace.
static void initPanelResources()
{
    Q_INIT_RESOURCE(resources);
}

void GUI::initResources()
{
    initPanelResources();
}

void GUI::load()
{
    initResources();
    app = std::make_shared<QIcon>(":/images/app.png");
    state_card = std::make_shared<QIcon>(":/images/state_card.png");
    state_gray = std::make_shared<QIcon>(":/images/state_gray.png");
    ok = std::make_shared<QIcon>(":/images/ok.png");
    error = std::make_shared<QIcon>(":/images/error.png");
    warning = std::make_shared<QIcon>(":/images/warning.png");
    transport_cloud = std::make_shared<QIcon>(":/images/transport_cloud.png");
    transport_server = std::make_shared<QIcon>(":/images/transport_server.png");
}
