#pragma once

// The test seam of the cloud client: its parts and internal helpers, which the
// program reaches only through CloudSync's own operations.

#include "cloud/cloud_account.h"
#include "cloud/cloud_outbox_sender.h"
#include "cloud/cloud_socket.h"
#include "cloud/cloud_sync.h"
#include "cloud/cloud_transfers.h"

#include <QString>
#include <QUrl>

namespace quillora {

struct CloudSync::TestAccess {
    // The outbox as its file holds it, to seed and to read.
    static CloudOutboxSender& outbox(CloudSync& cloud) { return *cloud.m_outbox; }
    static CloudTransfers& transfers(CloudSync& cloud) { return *cloud.m_transfers; }
    static QString device_id_from_token(const QString& token) {
        return CloudAccount::device_id_from_token(token);
    }
    static QUrl socket_url(const QString& cloud_url, const QString& token) {
        return cloud_socket_url(cloud_url, token);
    }
};

} // namespace quillora
