import QtQuick
import Vellmoor.Shared
import QtQuick.Controls
import QtQuick.Layouts

// A screen's title bar: the member drawer's button at the left (or the way back when the screen
// has no drawer and lies over another), the title, and the admin drawer's button at the right.
ToolBar {
    id: bar
    property string title
    property color color: Theme.accent
    property bool hasDrawer: false
    property bool hasEndDrawer: false
    property bool canGoBack: false
    signal drawerRequested
    signal endDrawerRequested
    signal backRequested

    implicitHeight: Theme.appBarHeight
    background: Rectangle {
        color: bar.color
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 8
        ToolButton {
            objectName: "menuButton"
            visible: bar.hasDrawer
            Accessible.name: qsTr("Open navigation menu")
            contentItem: AppIcon {
                name: "menu"
                color: Theme.accentText
            }
            onClicked: bar.drawerRequested()
        }
        ToolButton {
            objectName: "backButton"
            visible: !bar.hasDrawer && bar.canGoBack
            Accessible.name: qsTr("Back")
            contentItem: AppIcon {
                name: "back"
                color: Theme.accentText
            }
            onClicked: bar.backRequested()
        }
        Label {
            objectName: "title"
            text: bar.title
            color: Theme.accentText
            font.pixelSize: 22
            elide: Label.ElideRight
            Layout.fillWidth: true
            Layout.leftMargin: (bar.hasDrawer || bar.canGoBack) ? 0 : 12
        }
        ToolButton {
            objectName: "endMenuButton"
            visible: bar.hasEndDrawer
            Accessible.name: qsTr("Open staff menu")
            contentItem: AppIcon {
                name: "menu"
                color: Theme.accentText
            }
            onClicked: bar.endDrawerRequested()
        }
    }
}
