// The JSON lines that cloud-sim writes to standard output, one per event.
#pragma once

#include "SimMessage.h"

#include <QHostAddress>

namespace SimLog {

void listening(const QHostAddress& address, quint16 port, const QString& scheme, const QString& url);
void request(const SimRequest& request);

} // namespace SimLog
