import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls

// The window's message bar: shows what MessageBar holds, floating above the bottom edge (or, for
// the plain kind, along it). A click closes it early. A popup on the window's overlay, stacked
// above the drawers and dialogs there, so a message is never dimmed or covered by one; it takes
// no focus and no input outside its own rectangle.
Popup {
    id: overlay

    readonly property bool floating: MessageBar.kind === MessageBar.Floating

    objectName: "messageBarPopup"
    parent: Overlay.overlay
    z: 1000
    visible: MessageBar.showing
    modal: false
    dim: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: floating ? 12 : 0
    width: parent ? parent.width - 2 * x : 0
    y: parent ? parent.height - height - (floating ? 12 : 0) : 0
    padding: 0
    background: null
    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 150
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: 150
        }
    }

    // Content, not `contentItem`: the controls make that one late (deferred), which an id in it undoes.
    Rectangle {
        id: bar
        objectName: "messageBar"
        anchors.fill: parent
        readonly property string message: MessageBar.text
        implicitHeight: text.implicitHeight + 28
        radius: overlay.floating ? 6 : 0
        color: Theme.snackBar

        Text {
            id: text
            objectName: "messageBarText"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            width: parent.width - 32
            text: MessageBar.text
            color: Theme.onDark
            wrapMode: Text.Wrap
            font.pixelSize: overlay.floating ? 25 : MessageBar.emphasised ? 22 : 14
            font.bold: !overlay.floating && MessageBar.emphasised
            horizontalAlignment: overlay.floating || MessageBar.emphasised ? Text.AlignHCenter : Text.AlignLeft
        }
        MouseArea {
            anchors.fill: parent
            // Not while fading out: a closing bar must not swallow clicks meant for the screen.
            enabled: MessageBar.showing
            onClicked: MessageBar.dismiss()
        }
    }
}
