import QtQuick
import Vellmoor.Shared
import QtQuick.Controls

// The wide action button: the accent-filled box runs the action wherever it is clicked.
AbstractButton {
    id: button
    property color labelColor: "white"
    implicitHeight: 40
    implicitWidth: 200
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 10
        color: button.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.seed
    }
    contentItem: Text {
        text: button.text
        color: button.labelColor
        font.pixelSize: 16
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
