import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the app when the backend client could not be set up, with the reason.
Page {
    id: page
    property string reason
    signal retryRequested

    background: Rectangle {
        color: Theme.background
    }
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 16
        AppIcon {
            name: "warning"
            size: 56
            color: Theme.error
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: qsTr("The app cannot start")
            font.pixelSize: 24
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "startupError"
            text: page.reason
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        MyButton {
            objectName: "retryButton"
            text: "Retry"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 200
            onClicked: page.retryRequested()
        }
    }
}
