import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "DonatePage"
    title: "Donate"
    endDrawer: ContentPage.Never
    barColor: Theme.donateBar
    profile: ProfileGate {
    }

    Component.onCompleted: profile.load()
}
