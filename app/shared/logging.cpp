/*
 * Defines the logging categories that the header declares, one per area of the app.
 */
#include "logging.h"

// Without a level argument a category starts with debug output on; lcRows passes QtInfoMsg, so its
// debug lines stay off.
Q_LOGGING_CATEGORY(lcApp, "vellmoor.app")
Q_LOGGING_CATEGORY(lcNavigation, "vellmoor.navigation")
Q_LOGGING_CATEGORY(lcProfile, "vellmoor.profile")
Q_LOGGING_CATEGORY(lcPictures, "vellmoor.pictures")
Q_LOGGING_CATEGORY(lcRecords, "vellmoor.records")
Q_LOGGING_CATEGORY(lcLists, "vellmoor.lists")
Q_LOGGING_CATEGORY(lcRows, "vellmoor.rows", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDonations, "vellmoor.donations")
Q_LOGGING_CATEGORY(lcInventory, "vellmoor.inventory")
Q_LOGGING_CATEGORY(lcFunds, "vellmoor.funds")
Q_LOGGING_CATEGORY(lcAllocation, "vellmoor.allocation")
Q_LOGGING_CATEGORY(lcStipends, "vellmoor.stipends")
