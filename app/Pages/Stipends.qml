import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "Stipends"
    title: "Stipends"
    endDrawer: ContentPage.Always
    profile: ProfileGate {
        failureStyle: ProfileGate.ConsoleOnly
    }

    Component.onCompleted: profile.load()
}
