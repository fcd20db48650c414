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

    // A drawer item replaces this screen while its drawer is still open: close the drawers as the
    // screen leaves. They live on the window's overlay rather than on the screen, because a popup
    // whose screen has left the window while it still shows crashes the window's hover handling.
    StackView.onDeactivating: {
        if (memberDrawer.item)
            memberDrawer.item.close()
        if (adminDrawer.item)
            adminDrawer.item.close()
    }

    Loader {
        id: memberDrawer
        active: page.hasMemberDrawer
        sourceComponent: MyDrawer {
            parent: Overlay.overlay
            fullNameController: page.profile ? page.profile.fullNameController : null
            userAvatarUrl: page.profile ? page.profile.userAvatarUrl : ""
        }
    }
    Loader {
        id: adminDrawer
        active: page.hasEndDrawer
        sourceComponent: AdminDrawer {
            parent: Overlay.overlay
        }
    }
}
