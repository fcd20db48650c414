#pragma once
// The app's console lines by area, so that one area can be turned up or down with
// QT_LOGGING_RULES (e.g. QT_LOGGING_RULES="vellmoor.rows.debug=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)        // vellmoor.app: start-up and sign-out
Q_DECLARE_LOGGING_CATEGORY(lcNavigation) // vellmoor.navigation: unknown routes and screens, late answers
Q_DECLARE_LOGGING_CATEGORY(lcProfile)    // vellmoor.profile: the profile load and the author's name
Q_DECLARE_LOGGING_CATEGORY(lcPictures)   // vellmoor.pictures: uploads and the picture files
Q_DECLARE_LOGGING_CATEGORY(lcRecords)    // vellmoor.records: rows that cannot become records
Q_DECLARE_LOGGING_CATEGORY(lcLists)      // vellmoor.lists: live lists that could not be loaded yet
// vellmoor.rows: every delivered row, members' data included. Off unless turned on: a parish's
// member data does not belong in a console log.
Q_DECLARE_LOGGING_CATEGORY(lcRows)
Q_DECLARE_LOGGING_CATEGORY(lcDonations)  // vellmoor.donations
Q_DECLARE_LOGGING_CATEGORY(lcInventory)  // vellmoor.inventory
Q_DECLARE_LOGGING_CATEGORY(lcFunds)      // vellmoor.funds
Q_DECLARE_LOGGING_CATEGORY(lcAllocation) // vellmoor.allocation
Q_DECLARE_LOGGING_CATEGORY(lcStipends)   // vellmoor.stipends
