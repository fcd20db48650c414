import QtQuick
import Vellmoor
import QtQuick.Controls

// The frame of every content screen: the title bar and the two drawers, decided by the screen's
// profile gate as the drawer table says (member drawer or not; admin drawer never, for staff, or
// always).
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
        color: "white"
    }

    header: AppBar {
        title: page.title
        color: page.barColor
        hasDrawer: page.hasMemberDrawer
        hasEndDrawer: page.hasEndDrawer
        canGoBack: page.StackView.index > 0
        onDrawerRequested: memberDrawer.item.open()
        onEndDrawerRequested: adminDrawer.item.open()
        onBackRequested: Navigator.pop()
    }

    Loader {
        id: memberDrawer
        active: page.hasMemberDrawer
        sourceComponent: MyDrawer {
            parent: page
            fullNameController: page.profile ? page.profile.fullNameController : null
            userAvatarUrl: page.profile ? page.profile.userAvatarUrl : ""
        }
    }
    Loader {
        id: adminDrawer
        active: page.hasEndDrawer
        sourceComponent: AdminDrawer {
            parent: page
        }
    }
}
