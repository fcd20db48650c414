import QtQuick
import Vellmoor.Shared
import QtQuick.Controls

// A prompt with a link under it; only the link does something, and nothing while disabled.
Column {
    id: line
    property alias prompt: promptLabel.text
    property alias linkText: link.text
    signal linkActivated

    spacing: 2
    Label {
        id: promptLabel
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 14
    }
    Label {
        id: link
        objectName: line.objectName + "Link"
        anchors.horizontalCenter: parent.horizontalCenter
        color: line.enabled ? Theme.accent : Theme.disabledText
        font.pixelSize: 15
        font.bold: true
        font.underline: linkArea.containsMouse || link.activeFocus
        activeFocusOnTab: true
        Keys.onReturnPressed: line.linkActivated()
        Keys.onSpacePressed: line.linkActivated()
        MouseArea {
            id: linkArea
            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: line.linkActivated()
        }
    }
}
