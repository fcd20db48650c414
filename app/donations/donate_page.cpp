/*
 * Chooses the donation picture: a readable file named by the environment variable wins, and the
 * built-in resource is used otherwise.
 */
#include "donate_page.h"

#include "logging.h"
#include "parish_data.h"

#include <QDebug>
#include <QFileInfo>

using namespace Qt::StringLiterals;

DonatePageState::DonatePageState(QObject *parent) : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent)
{
    profile()->setColumns({Column::fullName, Column::avatarUrl});
}

QUrl DonatePageState::qrSource()
{
    const QString configured = qEnvironmentVariable("VELLMOOR_DONATION_QR_IMAGE");
    // An unset variable reads as an empty string, so unset and empty both go to the built-in
    // picture without a warning.
    if (!configured.isEmpty()) {
        const QFileInfo file(configured);
        if (file.isFile() && file.isReadable())
            return QUrl::fromLocalFile(file.absoluteFilePath());
        qCWarning(lcDonations).noquote()
            << u"VELLMOOR_DONATION_QR_IMAGE names no readable picture, showing the built-in code: "_s +
                   configured;
    }
    return QUrl(u"qrc:/Vellmoor/assets/sampleqr.jpg"_s);
}

void DonatePageState::open()
{
    profile()->load();
}
