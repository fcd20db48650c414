import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "AllocationPage"
    title: "Allocation"
    endDrawer: ContentPage.WhenPermitted
    profile: ProfileGate {
    }

    Component.onCompleted: profile.load()
}
