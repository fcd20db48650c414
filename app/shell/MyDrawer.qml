import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls

// The member drawer at the left: who is signed in, and the screens every member uses.
Drawer {
    id: drawer
    property TextHolder fullNameController
    property string userAvatarUrl
    readonly property bool hasAvatar: userAvatarUrl.length > 0

    objectName: "memberDrawer"
    edge: Qt.LeftEdge
    width: 225
    height: parent ? parent.height : 0
    interactive: opened
    // A plain panel: the style's own background relies on a shadow effect that the software
    // renderer leaves out, which made the drawer see-through there.
    background: Rectangle {
        color: Theme.background
        Rectangle {
            width: 1
            height: parent.height
            anchors.right: drawer.edge === Qt.LeftEdge ? parent.right : undefined
            anchors.left: drawer.edge === Qt.RightEdge ? parent.left : undefined
            color: Theme.drawerEdge
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        Column {
            id: column
            width: parent.width
            topPadding: 24

            Item {
                width: parent.width
                height: 70
                NetworkPicture {
                    objectName: "drawerAvatar"
                    anchors.centerIn: parent
                    visible: drawer.hasAvatar
                    width: 70
                    height: 70
                    circle: true
                    address: drawer.userAvatarUrl
                }
                AppIcon {
                    objectName: "drawerAvatarPlaceholder"
                    anchors.centerIn: parent
                    visible: !drawer.hasAvatar
                    name: "person"
                    size: 70
                    color: Theme.drawerAvatarIcon
                }
            }
            Item {
                width: 1
                height: 10
            }
            TextField {
                objectName: "drawerFullName"
                visible: drawer.hasAvatar
                width: parent.width - 16
                anchors.horizontalCenter: parent.horizontalCenter
                readOnly: true
                horizontalAlignment: TextInput.AlignHCenter
                text: drawer.fullNameController ? drawer.fullNameController.text : ""
                background: null
            }
            Label {
                objectName: "drawerFullNamePlaceholder"
                visible: !drawer.hasAvatar
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Fullname"
                font.bold: true
                font.pixelSize: 16
            }
            Item {
                width: 1
                height: 16
            }

            DrawerItem {
                objectName: "drawerLogout"
                title: "Logout"
                icon: "exit"
                route: "/"
                onActivated: MyApp.logOut()
            }
            DrawerItem {
                objectName: "drawerProfile"
                title: "Profile Page"
                icon: "account_circle"
                route: "/profile"
                onActivated: Navigator.clearAndOpenNamed(route)
            }
            DrawerItem {
                objectName: "drawerHome"
                title: "Home Page"
                icon: "home"
                route: "/home"
                onActivated: Navigator.clearAndOpenNamed(route)
            }
            DrawerItem {
                objectName: "drawerDonate"
                title: "Donate to Church"
                icon: "heart"
                route: "/donate"
                onActivated: Navigator.clearAndOpenNamed(route)
            }
            DrawerItem {
                objectName: "drawerSettings"
                title: "Settings"
                icon: "settings"
                route: "/settings"
                onActivated: Navigator.clearAndOpenNamed(route)
            }
        }
    }
}
