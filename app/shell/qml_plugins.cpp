// The app's QML modules are static libraries: a program that shows the app imports each one's
// plugin, or the engine cannot find the module's types.

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VellmoorPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorSharedPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorAccountsPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorProfilePlugin)
Q_IMPORT_QML_PLUGIN(VellmoorAnnouncementsPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorDonationsPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorInventoryPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorFundsPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorAllocationPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorStipendsPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorMembersPlugin)
Q_IMPORT_QML_PLUGIN(VellmoorSettingsPlugin)
