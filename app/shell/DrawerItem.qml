import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls
import QtQuick.Layouts

// One drawer row: icon and bold title, a divider under it. A click clears the navigation stack
// and opens the route (the drawer goes away with its screen).
Column {
    id: item
    property string title
    property string icon
    property string route
    signal activated

    width: parent ? parent.width : 200
    ItemDelegate {
        objectName: item.objectName
        width: item.width
        height: 52
        leftPadding: 12
        rightPadding: 8
        Accessible.name: item.title
        contentItem: RowLayout {
            spacing: 16
            AppIcon {
                name: item.icon
                color: Theme.drawerIcon
            }
            Label {
                text: item.title
                font.bold: true
                font.pixelSize: 14
                Layout.fillWidth: true
                elide: Label.ElideRight
            }
        }
        onClicked: item.activated()
    }
    Rectangle {
        width: item.width
        height: 1
        color: Theme.drawerDivider
    }
}
