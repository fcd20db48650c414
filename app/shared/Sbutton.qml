import QtQuick
import Vellmoor.Shared
import QtQuick.Controls
import QtQuick.Controls.Material

// The start screen's button: a box 0.9 of the window's width holding a flat white-label button.
Rectangle {
    id: box
    property alias text: button.text
    signal pressed

    width: (Window.window ? Window.window.width : 400) * 0.9
    height: 55
    radius: 12
    color: Theme.accent

    Button {
        id: button
        objectName: box.objectName + "Button"
        anchors.fill: parent
        flat: true
        font.pixelSize: 18
        font.bold: true
        Material.foreground: Theme.accentText
        onClicked: box.pressed()
    }
}
