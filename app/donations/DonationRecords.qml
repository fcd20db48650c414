import QtQuick
import Vellmoor.Shared
import Vellmoor.Donations

// "Funds History": the title bar and the drawers, nothing below.
ContentPage {
    id: page
    objectName: "DonationRecords"
    title: "Funds History"
    endDrawer: ContentPage.WhenPermitted
    profile: ProfileGate {
    }

    Component.onCompleted: profile.load()
}
