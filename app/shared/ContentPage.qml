import QtQuick
import Vellmoor.Shared
import QtQuick.Controls

// The frame of every content screen: the title bar, and which of the window's two drawers it offers,
// decided by the screen's profile gate as the drawer table says (member drawer or not; admin drawer
// never, for staff, or always). The window holds the drawers and shows them for the current screen.
Page {
    id: page
    enum EndDrawer {
        Never,
        WhenPermitted,
        Always
    }

    property ProfileGate profile: null
    property bool hasMemberDrawer: true
    property int endDrawer: ContentPage.WhenPermitted
    property color barColor: Theme.accent
    readonly property bool hasEndDrawer: endDrawer === ContentPage.Always || (endDrawer === ContentPage.WhenPermitted && profile !== null && profile.permissionGranted)

    background: Rectangle {
        color: Theme.background
    }

    header: AppBar {
        title: page.title
        color: page.barColor
        hasDrawer: page.hasMemberDrawer
        hasEndDrawer: page.hasEndDrawer
        canGoBack: page.StackView.index > 0
        onDrawerRequested: Navigator.openDrawer(Navigator.MemberDrawer)
        onEndDrawerRequested: Navigator.openDrawer(Navigator.AdminDrawer)
        onBackRequested: Navigator.pop()
    }
}
