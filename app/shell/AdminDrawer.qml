import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls

// The staff drawer at the right: inventory, records, allocation, stipends and funds; for
// administrators also the members.
Drawer {
    id: drawer
    // The signed-in user holds the administrator role, as the current screen's profile says.
    property bool administrator: false
    // Every entry; those marked `administrators` are for administrators alone.
    readonly property var entries: [{
            "name": "drawerInventory",
            "title": "Inventory",
            "icon": "inventory",
            "route": "/inventory"
        }, {
            "name": "drawerRecords",
            "title": "Records",
            "icon": "history",
            "route": "/records"
        }, {
            "name": "drawerAllocation",
            "title": "Resource Allocation",
            "icon": "wallet",
            "route": "/allocate"
        }, {
            "name": "drawerStipends",
            "title": "Stipends",
            "icon": "coin",
            "route": "/stipends"
        }, {
            "name": "drawerFunds",
            "title": "Church Funds",
            "icon": "inventory",
            "route": "/funds"
        }, {
            "name": "drawerMembers",
            "title": "Members",
            "icon": "person",
            "route": "/members",
            "administrators": true
        }, {
            "name": "drawerAdminSettings",
            "title": "Settings",
            "icon": "settings",
            "route": "/settings"
        }]

    objectName: "adminDrawer"
    edge: Qt.RightEdge
    width: 250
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

    ListView {
        anchors.fill: parent
        topMargin: 8
        // One model for everyone: entries for administrators alone are hidden from anyone else
        // (a model rebuilt when the flag arrives would remake rows while they are being made).
        model: drawer.entries
        delegate: DrawerItem {
            required property var modelData
            width: ListView.view.width
            visible: !modelData.administrators || drawer.administrator
            height: visible ? implicitHeight : 0
            objectName: modelData.name
            title: modelData.title
            icon: modelData.icon
            route: modelData.route
            onActivated: Navigator.clearAndOpenNamed(route)
        }
    }
}
