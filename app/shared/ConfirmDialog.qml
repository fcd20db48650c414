import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vellmoor.Shared

// A question before something that cannot simply be undone: its text, an optional warning in
// bold, Cancel and the action's own word. Drawn flat (the raised style's shadow is not painted by
// every renderer), with the title and the buttons on the one panel so that its border runs round
// the whole dialog. The parts are named after the dialog: `<objectName>Text`, `Warning`, `Cancel`
// and `Accept`.
Dialog {
    id: dialog
    property string text
    property string warning
    property string acceptText: "OK"

    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 440)
    modal: true
    background: Rectangle {
        color: Theme.background
        radius: 12
        border.color: Theme.dialogBorder
    }
    header: Label {
        text: dialog.title
        padding: 24
        bottomPadding: 0
        font.pixelSize: 18
        font.bold: true
        color: Theme.text
    }
    contentItem: Column {
        spacing: 12
        Label {
            objectName: dialog.objectName + "Text"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: dialog.text
        }
        Label {
            objectName: dialog.objectName + "Warning"
            width: parent.width
            visible: text.length > 0
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.bold: true
            color: Theme.error
            text: dialog.warning
        }
    }
    footer: RowLayout {
        spacing: 8
        Material.foreground: Theme.seed
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: dialog.objectName + "Cancel"
            text: "Cancel"
            flat: true
            Layout.bottomMargin: 8
            onClicked: dialog.reject()
        }
        Button {
            objectName: dialog.objectName + "Accept"
            text: dialog.acceptText
            flat: true
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.accept()
        }
    }
}
