import QtQuick
import Vellmoor.Shared

// The wide action button: the accent-filled box runs the action wherever it is clicked.
FlatButton {
    id: button
    implicitHeight: 40
    implicitWidth: 200
    // The box fills the button edge to edge.
    topInset: 0
    bottomInset: 0
    padding: 0
    horizontalPadding: 0
    radius: 10
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: button.text
        color: button.labelColor
        font.pixelSize: 16
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
