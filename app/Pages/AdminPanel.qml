import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "AdminPanel"
    title: "Admin Panel"
    endDrawer: ContentPage.WhenPermitted
    profile: ProfileGate {
    }

    Component.onCompleted: profile.load()
}
