import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "FundsPage"
    title: "Church Funds"
    endDrawer: ContentPage.WhenPermitted
    profile: ProfileGate {
        readsAdmin: true
        failureStyle: ProfileGate.FailedToFetchProfile
    }

    Component.onCompleted: profile.load()
}
