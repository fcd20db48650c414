import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls
import QtQuick.Controls.Material

// The app root: one window, one navigation stack, the message bar above everything.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Vellmoor Parish App"
    width: 1280
    height: 800
    minimumWidth: 480
    minimumHeight: 560
    // Nothing is shown before the backend client is first ready (or has failed to be, or there is
    // no server to connect to); a move to another server later keeps the window.
    property bool started: false
    visible: started

    Material.theme: Material.Light
    Material.primary: Theme.accent
    Material.accent: Theme.seed

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        visible: MyApp.status !== MyApp.Failed
        focus: true
        // A screen's late answer acts on the stack only while that screen is on top.
        onCurrentItemChanged: Navigator.currentScreen = currentItem
    }

    Loader {
        anchors.fill: parent
        active: MyApp.status === MyApp.Failed
        sourceComponent: StartupErrorPage {
            reason: MyApp.errorText
            onRetryRequested: MyApp.retry()
        }
    }

    // The drawers of the current screen, on the window's overlay rather than on the screen: a popup
    // whose screen has left the window while it still shows crashes the window's hover handling.
    // Only content screens offer drawers; another screen is null here.
    readonly property ContentPage screen: stack.currentItem as ContentPage
    Loader {
        id: memberDrawer
        active: window.screen !== null && window.screen.hasMemberDrawer
        sourceComponent: MyDrawer {
            // The drawer is made in this file's context, where `window` is; Qt 6.4's qmllint looks
            // an id up only inside the drawer's own component.
            readonly property ProfileGate profile: window.screen ? window.screen.profile : null // qmllint disable unqualified
            parent: Overlay.overlay
            fullNameController: profile ? profile.fullNameController : null
            userAvatarUrl: profile ? profile.userAvatarUrl : ""
        }
    }
    Loader {
        id: adminDrawer
        active: window.screen !== null && window.screen.hasEndDrawer
        sourceComponent: AdminDrawer {
            parent: Overlay.overlay
            administrator: window.screen !== null && window.screen.profile !== null && window.screen.profile.isAdmin // qmllint disable unqualified
        }
    }

    MessageBarOverlay {
    }

    function closeDrawers() {
        if (memberDrawer.item)
            (memberDrawer.item as Drawer).close();
        if (adminDrawer.item)
            (adminDrawer.item as Drawer).close();
    }

    function openRoute(route: string) {
        stack.push(Navigator.screenUrl(Navigator.screenForRoute(route)), {}, StackView.Immediate);
    }

    // The start screen; a connection code given on the command line for another server is offered
    // over it. Without a server, the connect screen alone.
    function openInitialRoute() {
        stack.clear(StackView.Immediate);
        if (MyApp.status === MyApp.NeedsServer) {
            openRoute("/connect");
            return;
        }
        openRoute("/start");
        if (MyApp.connectionOffered)
            openRoute("/connect");
    }

    function showStatus() {
        if (MyApp.status === MyApp.Starting)
            return;
        started = true;
        if (MyApp.status === MyApp.Ready || MyApp.status === MyApp.NeedsServer)
            openInitialRoute();
    }

    Connections {
        target: MyApp
        function onStatusChanged() {
            window.showStatus();
        }
    }

    Connections {
        target: Navigator
        function onNavigationRequested(operation, screen, properties) {
            // A drawer item replaces the screen while its drawer is still open: it closes as the
            // screen leaves.
            window.closeDrawers();
            switch (operation) {
            case Navigator.Push:
                stack.push(screen, properties);
                break;
            case Navigator.Replace:
                stack.replace(stack.currentItem, screen, properties);
                break;
            case Navigator.ClearAndOpen:
                // With its transition, not at once: the old screen (and a drawer still open on it)
                // goes away only after the drawer has closed, so no popup is destroyed while open.
                stack.replace(null, screen, properties);
                break;
            case Navigator.Pop:
                if (stack.depth > 1)
                    stack.pop();
                break;
            }
        }
    }

    Connections {
        target: Navigator
        function onDrawerRequested(drawer) {
            const loader = drawer === Navigator.MemberDrawer ? memberDrawer : adminDrawer;
            if (loader.item)
                (loader.item as Drawer).open();
        }
    }

    Component.onCompleted: showStatus()
}
