import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "ProfilePage"
    title: "Profile Page"
    endDrawer: ContentPage.Never
    profile: ProfileGate {
    }

    Component.onCompleted: profile.load()
}
