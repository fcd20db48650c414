import QtQuick
import Vellmoor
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
    // Nothing is shown before the backend client is ready (or has failed to be).
    visible: MyApp.status !== MyApp.Starting

    Material.theme: Material.Light
    Material.primary: Theme.accent
    Material.accent: Theme.seed

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        visible: MyApp.status === MyApp.Ready
        focus: true
    }

    Loader {
        anchors.fill: parent
        active: MyApp.status === MyApp.Failed
        sourceComponent: StartupErrorPage {
            reason: MyApp.errorText
            onRetryRequested: MyApp.retry()
        }
    }

    MessageBarOverlay {
    }

    function openInitialRoute() {
        stack.clear(StackView.Immediate);
        stack.push(Navigator.screenUrl(Navigator.screenForRoute("/start")), {}, StackView.Immediate);
    }

    Connections {
        target: MyApp
        function onStatusChanged() {
            if (MyApp.status === MyApp.Ready)
                window.openInitialRoute();
        }
    }

    Connections {
        target: Navigator
        function onNavigationRequested(operation, screen, properties) {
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

    Component.onCompleted: {
        if (MyApp.status === MyApp.Ready)
            openInitialRoute();
    }
}
