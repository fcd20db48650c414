import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "InventoryPage"
    title: "Inventory"
    endDrawer: ContentPage.Always
    profile: ProfileGate {
    }

    Component.onCompleted: profile.load()
}
