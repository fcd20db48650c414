import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls

// The window's message bar: shows what MessageBar holds, floating above the bottom edge (or, for
// the plain kind, along it). A click closes it early.
Item {
    id: overlay
    anchors.fill: parent
    z: 1000

    readonly property bool floating: MessageBar.kind === MessageBar.Floating

    Rectangle {
        id: bar
        objectName: "messageBar"
        readonly property string message: MessageBar.text
        visible: opacity > 0
        opacity: MessageBar.showing ? 1 : 0
        Behavior on opacity  {
            NumberAnimation {
                duration: 150
            }
        }
        x: overlay.floating ? 12 : 0
        width: overlay.width - 2 * x
        y: overlay.height - height - (overlay.floating ? 12 : 0)
        height: text.implicitHeight + (overlay.floating ? 28 : 28)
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
